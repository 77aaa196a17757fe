// One tests/tools/app_driver process with its pipes: commands in, answer lines out.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace jevtest {

// Runs a child program with its stdin and stdout joined to two pipes and talks to it in lock step:
// cmd() writes one line, then blocks until an answer line or the end of output. The object owns
// the pid and both streams, so it cannot be copied, and its destructor asks the child to quit
// before forcing the end.
class DriverProcess {
public:
    // Runs in `dir` with the environment variables of `env` set.
    DriverProcess(const std::string& dir, const std::map<std::string, std::string>& env = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            // _exit leaves without flushing stdio buffers copied from the parent by fork.
            if (chdir(dir.c_str()) != 0) _exit(126);
            const std::string prog = std::string(JEV_BINARY_DIR) + "/tests/app_driver";
            execl(prog.c_str(), prog.c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        // While the parent held this write end, fgets in cmd() would never see end of file after
        // the child exits.
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~DriverProcess() {
        if (to_) {
            std::fputs("quit\n", to_);
            std::fflush(to_);
            std::fclose(to_);
        }
        if (pid_ > 0) {
            // WNOHANG yields 0 while the child still runs, so this polls for at most 500 x 20 ms,
            // about 10 seconds.
            for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_) std::fclose(from_);
    }
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // Sends one command and returns its answer line (the client's log lines are skipped).
    std::string cmd(const std::string& line) {
        if (!to_ || !from_) return "err no driver";
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        char buf[4096];
        while (std::fgets(buf, sizeof buf, from_)) {
            std::string s(buf);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            // "okay" is no answer, but "error" is, since "err" matches as a bare prefix.
            if (s == "ok" || s.rfind("ok ", 0) == 0 || s.rfind("err", 0) == 0 || s.rfind("state ", 0) == 0) return s;
        }
        return "err the driver ended";
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace jevtest
