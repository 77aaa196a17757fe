// Helper processes (servers, relays, other clients) end with the test process however it ends:
// a time-out's kill, a crash. The kernel kills such a child when the thread that started it
// ends, so a helper is started by the thread that waits for it (a test's own thread, not a
// short-lived one).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace jevtest {

// Called in a child between fork and exec (or instead of exec), with the parent's id read before
// the fork. Only system calls, so it is safe in a fork of a threaded process.
inline void die_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that ended before the line above sends nothing: the child is an orphan already.
    if (::getppid() != parent) ::_exit(127);
}

}  // namespace jevtest
