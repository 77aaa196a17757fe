// Apps without windows that run Direct mode with their own folder and settings file, and meet
// through a test relay on loopback; pumped by hand.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include <filesystem>
#include <mutex>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/app/app.h"
#include "tests/support/die_with_parent.h"
#include "client/state/voice_codes.h"
namespace talk = quarn::client::talk;
namespace direct_call = quarn::client::direct_call;

namespace directtest {

struct DirectApp {
    std::unique_ptr<quarn::client::App> app = std::make_unique<quarn::client::App>();
    DirectApp(const std::string& root, const std::string& tag, const std::string& relay_url) {
        std::filesystem::create_directories(root + "/" + tag);
        app->direct_folder = root + "/" + tag + "/direct";
        app->config.settings_path = root + "/" + tag + "/jev_settings.ini";
        app->config.direct_enabled = true;
        app->config.direct_rendezvous = {{relay_url, true}};
        app->config.direct_stun.clear();
        app->config.direct_name = tag;
        app->config.notification_sounds = false;
    }
    quarn::client::AppState& st() { return app->state; }
    bool toasted(const std::string& text) const {
        for (const auto& t : app->state.toasts)
            if (t.text == text) return true;
        return false;
    }
    const quarn::client::AppState::DirectRow* row() const {
        return app->state.direct_rows.empty() ? nullptr : &app->state.direct_rows[0];
    }
};

inline bool pump_until(std::initializer_list<DirectApp*> apps, const std::function<bool()>& done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        for (auto* a : apps) a->app->update_direct();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Both running, each in the other's contacts, both seen online.
inline bool pair_up(DirectApp& a, DirectApp& b) {
    if (!pump_until({&a, &b}, [&] { return a.st().direct_running && b.st().direct_running; })) return false;
    a.st().direct_add_request = b.st().direct_code;
    b.st().direct_add_request = a.st().direct_code;
    return pump_until({&a, &b}, [&] { return a.row() && b.row() && a.row()->online && b.row()->online; });
}

// Lines a child process writes, read without blocking.
struct ChildLines {
    int fd;
    std::string buf;
    void read_some() {
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char tmp[4096];
            const ssize_t n = read(fd, tmp, sizeof tmp);
            if (n <= 0) break;
            buf.append(tmp, static_cast<size_t>(n));
        }
    }
    // Where the first whole line that starts with `prefix` starts, npos when none yet.
    size_t line(const std::string& prefix) {
        read_some();
        size_t at = buf.rfind(prefix, 0) == 0 ? 0 : buf.find("\n" + prefix);
        if (at == std::string::npos) return at;
        if (buf.compare(at, 1, "\n") == 0) ++at;
        return buf.find('\n', at) == std::string::npos ? std::string::npos : at;
    }
    bool has(const std::string& prefix) { return line(prefix) != std::string::npos; }
    // The rest of that line.
    std::string after(const std::string& prefix) {
        const size_t at = line(prefix);
        if (at == std::string::npos) return "";
        return buf.substr(at + prefix.size(), buf.find('\n', at) - at - prefix.size());
    }
};

inline std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

inline void say(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

// Bee's side in a process of its own: announces its code, takes Ann's, then calls Ann
// (`call_out`) or accepts Ann's ring, says when it hears Ann and how the call ended.
inline int bee_process(const std::string& root, const std::string& url, int in, int out, bool call_out) {
    DirectApp b(root, "Bee", url);
    b.app->config.voice_mode = talk::kToggle;
    if (!pump_until({&b}, [&] { return b.st().direct_running; })) return 1;
    say(out, "code " + b.st().direct_code);
    std::string code;
    char c;
    while (read(in, &c, 1) == 1 && c != '\n') code += c;
    b.st().direct_add_request = code;
    bool was_in_call = false, heard = false, called = !call_out;
    const bool ok = pump_until({&b}, [&] {
        quarn::client::AppState& s = b.st();
        if (!called && b.row() && b.row()->online) {
            s.direct_call_request = b.row()->fingerprint;
            called = true;
        }
        if (s.direct_call_state == direct_call::kRinging) s.direct_call_accept = true;
        if (s.direct_call_state == direct_call::kInCall && !was_in_call) {
            was_in_call = true;
            std::lock_guard<std::mutex> lk(b.app->voice.key_mutex);
            say(out, "key " + hex(b.app->voice.key));
        }
        if (was_in_call && !heard && b.app->voice.totals.decoded > 5) {
            heard = true;
            say(out, "heard");
        }
        return was_in_call && s.direct_call_state == direct_call::kIdle;
    }, 120);
    if (!ok) return 2;
    say(out, "ended " + (b.st().toasts.empty() ? std::string() : b.st().toasts.back().text));
    return 0;
}

// Starts Bee's side as a fresh copy of this test program (a forked copy would inherit the link
// library's state without its threads): `bee_main_if_asked` in the program takes over before
// main. Returns the child's id; `to_bee` and `from_bee` are the pipe ends to it.
inline pid_t spawn_bee(const std::string& root, const std::string& url, bool call_out, int* to_bee, int* from_bee) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return -1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("JEV_DIRECT_BEE=" + std::to_string(to_child[0]) + " " + std::to_string(from_child[1]) + " " +
                  (call_out ? "1" : "0") + " " + url + " " + root);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        jevtest::die_with_parent(parent);
        close(to_child[1]);
        close(from_child[0]);
        execle("/proc/self/exe", "direct_bee", static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    *to_bee = to_child[1];
    *from_bee = from_child[0];
    return pid;
}

// In the program started by `spawn_bee`: plays Bee and exits; elsewhere returns at once.
inline void bee_main_if_asked() {
    const char* spec = std::getenv("JEV_DIRECT_BEE");
    if (!spec) return;
    int in = -1, out = -1, call_out = 0, used = 0;
    if (std::sscanf(spec, "%d %d %d %n", &in, &out, &call_out, &used) < 3) _exit(4);
    const std::string rest = spec + used;
    const size_t blank = rest.find(' ');
    if (blank == std::string::npos) _exit(4);
    std::fflush(stdout);
    _exit(bee_process(rest.substr(blank + 1), rest.substr(0, blank), in, out, call_out != 0));
}

}  // namespace directtest
