// One client process (tests/tools/app_driver) driven through its pipes, for tests that run
// several clients at once.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/die_with_parent.h"
#include "tests/support/test_support.h"

namespace jevtest {

// SDL's disk audio for a client in this process: silence from `mic`, the speakers into `speakers`.
inline void use_disk_audio(const std::string& mic, const std::string& speakers) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", mic.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", speakers.c_str(), 1);
}

// A 440 Hz tone at 48 kHz, mono, signed 16-bit, for SDL's disk audio to read as the microphone;
// with `burst_ms`, bursts of that length with as long a silence after each; `amplitude` is of full scale.
// It sounds as a voice does, its pitch wavering by 5 % five times a second and its loudness
// swelling from half to full four times a second: Opus's voice detection takes a steady tone for
// background after about a second and sends it as DTX silence.
inline void write_tone(const std::string& path, double seconds, int burst_ms = 0, double amplitude = 0.3) {
    std::vector<int16_t> s(static_cast<size_t>(48000 * seconds));
    const size_t burst = static_cast<size_t>(48 * burst_ms);
    const double two_pi = 2 * 3.14159265358979;
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 48000;
        phase += two_pi * 440 * (1 + 0.05 * std::sin(two_pi * 5 * t)) / 48000;
        const double swell = 0.75 + 0.25 * std::sin(two_pi * 4 * t);
        if (burst == 0 || (i / burst) % 2 == 0) s[i] = static_cast<int16_t>(amplitude * swell * 32767 * std::sin(phase));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

// One client process with its pipes.
class Driver {
public:
    // With SDL's disk audio: `mic` is read as the microphone, `speakers` receives the playback.
    Driver(const std::string& dir, const std::string& mic, const std::string& speakers)
        : Driver(dir, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILEIN", mic}, {"SDL_DISKAUDIOFILE", speakers}}) {}
    // Runs in `dir` with the environment variables of `env` set.
    Driver(const std::string& dir, const std::map<std::string, std::string>& env) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            die_with_parent(parent);
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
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
            bool ended = false;
            for (int i = 0; i < 500 && !ended; ++i) {
                ended = waitpid(pid_, nullptr, WNOHANG) != 0;
                if (!ended) usleep(20000);
            }
            // Said, so that a client that no longer ends on "quit" shows in the test's output. Once
            // reaped its number is free for another process: no signal then.
            if (!ended) {
                std::fprintf(stderr, "[driver] client %d did not end within 10 s of \"quit\"; killed\n", pid_);
                ::kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (from_) std::fclose(from_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Sends one command and returns its answer line (log lines of the client are skipped).
    std::string cmd(const std::string& line) {
        if (!to_ || !from_) return "err no driver";
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        char buf[4096];
        while (std::fgets(buf, sizeof buf, from_)) {
            std::string s(buf);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            if (s == "ok" || s.rfind("ok ", 0) == 0 || s.rfind("err", 0) == 0 || s.rfind("state ", 0) == 0) return s;
            if (on_log) on_log(s);
        }
        return "err the driver ended";
    }
    // Ends the client at once, as a crash would.
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        // Nothing more may be written to a pipe nobody reads.
        std::fclose(to_);
        to_ = nullptr;
    }
    pid_t pid() const { return pid_; }
    // Sees the log lines of the client (and of its children) that cmd skips.
    std::function<void(const std::string&)> on_log;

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

// The SHA-256 of a file the clients sent each other, read in 1 MiB blocks.
inline std::string sha256_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    return to_hex(std::vector<uint8_t>(md, md + n));
}

}  // namespace jevtest
