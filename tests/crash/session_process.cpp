/*
 * Forks a child, runs the session program in it and carries its standard output back through a
 * pipe. Bytes from the pipe collect in buffer_, from which read_line hands out whole lines.
 * running and wait_exit both reap the child and share status_, where a value of 0 or more means it
 * has been reaped.
 */
#include "tests/crash/session_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/die_with_parent.h"

namespace jevtest {

SessionProcess::~SessionProcess() {
    if (pid > 0 && running()) kill_now();
    if (out_ >= 0) ::close(out_);
}

bool SessionProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    // Both ends close at exec; the copy dup2 puts on descriptor 1 lacks that flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string program = std::string(JEV_BINARY_DIR) + "/tests/jev_client_session";
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into words, so words must not grow from here on.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Taken before the fork, as getpid in the child would give the child's own id.
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        jevtest::die_with_parent(parent);
        ::dup2(fds[1], 1);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
    return true;
}

bool SessionProcess::read_line(std::string& line, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Lines already buffered are returned even after the time is up or the pipe has closed.
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        if (out_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, and the deadline check above
        // decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            continue;
        }
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

bool SessionProcess::running() {
    if (pid <= 0 || status_ >= 0) return false;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) != pid) return true;
    // Kept because a child can be reaped only once; death by SIGKILL (9) gives 137.
    status_ = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    return false;
}

void SessionProcess::kill_now() {
    // Also reaps a child that has already ended, so the signal cannot reach a reused pid.
    if (!running()) return;
    ::kill(pid, SIGKILL);
    wait_exit();
}

int SessionProcess::wait_exit() {
    if (pid <= 0) return -1;
    if (status_ < 0) {
        int st = 0;
        if (::waitpid(pid, &st, 0) == pid) status_ = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    }
    return status_;
}

}  // namespace jevtest
