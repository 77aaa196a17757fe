// tests/crash/tools/client_session.cc run as a child process: its report lines read with a
// time-out, and a SIGKILL at the moment the test chooses.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace jevtest {

class SessionProcess {
public:
    ~SessionProcess();
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    // One line without its line feed; false at the end of the output or after `ms` without one.
    bool read_line(std::string& line, int ms);
    bool running();
    // SIGKILL, then reaped.
    void kill_now();
    // The exit status once it has ended (-1 while running, 128+N when killed by signal N).
    int wait_exit();
    pid_t pid = 0;

private:
    int out_ = -1;
    int status_ = -1;
    std::string buffer_;
};

}  // namespace jevtest
