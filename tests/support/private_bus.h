// A dbus-daemon of the test's own (the session configuration: no service it could start), in the
// foreground so that it ends with the test however the test ends.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process_posix.h"
#include "tests/support/test_support.h"

namespace jevtest {

class PrivateBus {
public:
    PrivateBus() {
        namespace pf = quarn::platform;
        // Its socket goes in the test's own temporary folder: one killed with its test leaves
        // the socket file behind, and /tmp filled with them. Not where the socket's path would
        // pass the 108 bytes a socket's address holds.
        std::vector<std::string> args = {"--session", "--nofork", "--print-address=1"};
        const char* tmp = std::getenv("TMPDIR");
        if (tmp && *tmp && std::strlen(tmp) < 80) args.push_back(std::string("--address=unix:tmpdir=") + tmp);
        const TiedCommand c = tied("dbus-daemon", args);
        pf::ChildIo io;
        io.in = io.err = pf::ChildStream::Null;
        io.out = pf::ChildStream::Pipe;
        pf::SpawnError error;
        if (!pf::spawn_child(c.program, c.arguments, io, child_, error)) return;
        std::string out;
        char buf[256];
        while (out.find('\n') == std::string::npos) {
            const long n = pf::read_some(child_.stdout_fd, buf, sizeof buf);
            if (n <= 0) return;
            out.append(buf, static_cast<size_t>(n));
        }
        address = out.substr(0, out.find('\n'));
    }
    ~PrivateBus() {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGTERM);
            quarn::platform::reap_child(child_.pid);
        }
        quarn::platform::close_fd(child_.stdout_fd);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not come up.
    std::string address;

private:
    quarn::platform::Child child_;
};

}  // namespace jevtest
