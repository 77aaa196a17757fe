// Signalling as text lines between two processes, for the peer helper, its tests and the
// benchmark: "D <type> <hex sdp>" and "C <mid> <hex candidate>".
#pragma once

#include "rtc/rtc.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarn::rtc::tools {

// Carries descriptions and candidates between two processes as one text line each, over a child's
// standard input and output. The line builders hex-encode the body, so the line breaks and spaces
// inside it cannot split the line. apply_line reverses that and hands the result to the
// connection. PeerProcess starts the child, writes lines under a mutex and reads its output on a
// separate thread that its destructor joins.
inline std::string to_hex(const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from turning into negative indexes: 0xe9 gives 14
    // and 9, so "e9".
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Accepts only what to_hex writes: an odd length or an uppercase digit gives nullopt, while empty
// input gives an empty string. "6f" becomes 6 * 16 + 15 = 111, the letter o.
inline std::optional<std::string> from_hex(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = v(s[i]), lo = v(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

inline std::string description_line(const Description& d) { return "D " + d.typeString() + " " + to_hex(d) + "\n"; }
// An empty mid goes out as "0", so the receiver builds its Candidate with mid "0".
inline std::string candidate_line(const Candidate& c) { return "C " + (c.mid().empty() ? "0" : c.mid()) + " " + to_hex(c) + "\n"; }

// Applies one signalling line to pc; false when it is not one.
inline bool apply_line(PeerConnection& pc, const std::string& line) {
    // The shortest line that passes is like "C 0 ", whose empty body still decodes.
    if (line.size() < 4 || line[1] != ' ') return false;
    size_t sp = line.find(' ', 2);
    if (sp == std::string::npos) return false;
    std::string head = line.substr(2, sp - 2);
    auto body = from_hex(line.substr(sp + 1));
    if (!body) return false;
    try {
        if (line[0] == 'D') pc.setRemoteDescription(Description(*body, head));
        else if (line[0] == 'C') pc.addRemoteCandidate(Candidate(*body, head));
        else return false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bad signal: %s\n", e.what());
        return false;
    }
    return true;
}

// A child process with its standard input and output as the signalling channel.
class PeerProcess {
public:
    PeerProcess(const std::string& program, const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must drop its own copy of in[1] as well, or its standard input would never
            // reach end of file.
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails; _exit skips the exit handlers and stdio buffers
            // copied from the parent.
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = fdopen(out[0], "r");
    }
    // Order matters: the child's death ends its output, which lets the reader finish, and only
    // then may the stream it reads be closed.
    ~PeerProcess() {
        kill(SIGKILL);
        if (reader_.joinable()) reader_.join();
        if (from_child_) fclose(from_child_);
    }
    bool started() const { return pid_ > 0 && from_child_; }

    void write_line(const std::string& line) {
        std::lock_guard lock(write_mutex_);
        if (to_child_ < 0) return;
        size_t done = 0;
        // A pipe may take only part of the line, so the rest is written in further rounds.
        while (done < line.size()) {
            ssize_t n = ::write(to_child_, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Calls on_line for each line the child writes, on a thread of its own.
    void read_lines(std::function<void(const std::string&)> on_line) {
        reader_ = std::thread([this, on_line = std::move(on_line)] {
            char* buf = nullptr;
            size_t cap = 0;
            ssize_t n;
            while ((n = getline(&buf, &cap, from_child_)) > 0) {
                std::string line(buf, static_cast<size_t>(n));
                while (!line.empty() && line.back() == '\n') line.pop_back();
                on_line(line);
            }
            free(buf);
        });
    }
    // Blocks until the child has ended, so sig must be one that terminates it. A second call does
    // nothing, because pid_ is then -1.
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // write_line holds this mutex for a whole line, so the descriptor cannot be closed, and
        // its number reused, halfway through one.
        std::lock_guard lock(write_mutex_);
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    FILE* from_child_ = nullptr;
    std::mutex write_mutex_;
    std::thread reader_;
};

}  // namespace quarn::rtc::tools
