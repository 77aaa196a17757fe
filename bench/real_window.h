// What the real-window benchmarks share: the fixture chat server on a free port, the real App
// signed in to it, its channel list, and percentiles.
#pragma once

#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/app/app.h"
#include "client/ui/ui_manager.h"
#include "core/records_channels.h"
#include "core/subprocess.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The fixture chat server on a free port, with one account and any further arguments.
inline bool start_server(quarn::Subprocess& proc, const std::string& dir, int& port,
                         const std::vector<std::string>& extra = {}) {
    const std::string key = dir + "/server.key", crt = dir + "/server.crt";
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                             "-subj /CN=localhost -keyout '" + key + "' -out '" + crt + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) return false;
    std::vector<std::string> args = {std::string(JEV_FIXTURES_DIR) + "/chat_server.py", "--cert", crt, "--key", key,
                                     "--port", "0", "--user", "bench:bench-pass"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!proc.spawn_with_pipe(JEV_PYTHON, args)) return false;
    std::string out;
    char buf[256];
    while (out.find('\n') == std::string::npos) {
        const int n = proc.read_stdout(buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
    }
    port = out.rfind("PORT ", 0) == 0 ? std::atoi(out.c_str() + 5) : 0;
    return port > 0;
}

// Steps the App until done() or ms have passed.
inline bool pump(quarn::client::App& app, int ms, const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end && !done()) app.step();
    return done();
}

// One frame, then the fixture's account submitted on the login window, as a user signs in.
inline void log_in(quarn::client::App& app, int port) {
    auto& lw = app.ui->login_window;
    app.step();
    lw.apply_server("127.0.0.1", static_cast<uint16_t>(port));
    std::snprintf(lw.username, sizeof lw.username, "%s", "bench");
    std::snprintf(lw.password, sizeof lw.password, "%s", "bench-pass");
    lw.using_saved_credential = false;
    lw.remember_me = false;
    lw.submit(quarn::client::AppState::PendingAuth::Login, app.state, *app.net, app.config);
}

// The real App, started as jev_client starts, signed in to the fixture server; null (with a line
// on stderr) when there is no window or no session.
inline std::unique_ptr<quarn::client::App> signed_in_app(int port) {
    auto app = std::make_unique<quarn::client::App>();
    char arg0[] = "jev_client";
    char* args[] = {arg0, nullptr};
    if (!app->init(1, args)) {
        std::fprintf(stderr, "no window (run under an X server)\n");
        return nullptr;
    }
    auto& s = app->state;
    log_in(*app, port);
    if (!pump(*app, 30000, [&] { return s.connection_state == 5 && app->ui->splash_done; })) {
        std::fprintf(stderr, "not signed in\n");
        app->shutdown();
        return nullptr;
    }
    return app;
}

// The channel list (id, name) as if the server had sent it, each channel's history marked loaded
// and complete: the benchmark fills the stores itself.
inline void push_channels(quarn::client::AppState& s, const std::vector<std::pair<uint32_t, std::string>>& channels) {
    quarn::ChannelListResponse list;
    for (const auto& [id, name] : channels) {
        quarn::ChannelDescriptor c;
        c.channel_id = id;
        c.name = name;
        list.channels.push_back(c);
    }
    quarn::BinaryWriter w;
    quarn::serialize(w, list);
    s.handle_message(quarn::MessageType::ChannelListResponse, w.data(), w.size());
    for (const auto& c : channels) {
        s.history_loaded.insert(c.first);
        s.history_complete.insert(c.first);
    }
}

// A fresh folder under $TMPDIR or /tmp (the working directory while it lives) with the fixture server in it, removed
// with everything in it at the end. `ok` is false, with a line on stderr, when either failed.
struct Rig {
    explicit Rig(const char* tag, const std::vector<std::string>& server_args = {}) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tag + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        if (chdir(dir.c_str()) != 0) return;
        ok = start_server(server, dir, port, server_args);
        if (!ok) std::fprintf(stderr, "the fixture server did not start\n");
    }
    ~Rig() {
        server.terminate();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    std::string dir;
    quarn::Subprocess server;
    int port = 0;
    bool ok = false;
};

}  // namespace bench
