// One client process of tests/tools/app_driver with its pipes: commands in, answer lines out.
// SDL's disk audio driver reads the microphone from `mic` and writes the speakers to `speakers`.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace jevtest {

// SDL's disk audio for a client in this process: silence from `mic`, the speakers into `speakers`.
inline void use_disk_audio(const std::string& mic, const std::string& speakers) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", mic.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", speakers.c_str(), 1);
}

class Driver {
public:
    Driver(const std::string& dir, const std::string& mic, const std::string& speakers) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILEIN", mic.c_str(), 1);
            setenv("SDL_DISKAUDIOFILE", speakers.c_str(), 1);
            if (chdir(dir.c_str()) != 0) _exit(126);
            const std::string prog = std::string(JEV_BINARY_DIR) + "/tests/app_driver";
            execl(prog.c_str(), prog.c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Driver() {
        if (to_) {
            std::fputs("quit\n", to_);
            std::fflush(to_);
            std::fclose(to_);
        }
        if (pid_ > 0) {
            for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_) std::fclose(from_);
    }
    // Sends one command and returns its answer line (log lines of the client are skipped).
    std::string cmd(const std::string& line) {
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        char buf[4096];
        while (std::fgets(buf, sizeof buf, from_)) {
            std::string s(buf);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            if (s == "ok" || s.rfind("ok ", 0) == 0 || s.rfind("err", 0) == 0 || s.rfind("state ", 0) == 0) return s;
        }
        return "err the driver ended";
    }
    std::map<std::string, long> state() {
        std::map<std::string, long> m;
        std::istringstream in(cmd("state"));
        std::string word;
        while (in >> word)
            if (auto eq = word.find('='); eq != std::string::npos) m[word.substr(0, eq)] = std::stol(word.substr(eq + 1));
        return m;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace jevtest
