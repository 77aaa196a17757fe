// The signed-in main window against the demo chat server under X: how long a frame takes to
// build (ImGui::NewFrame up to ImGui::Render) with a small and a large server, CPU use and
// wake-ups while signed in and idle, unfocused and focused, and resident memory signed out, with
// the demo and with the large server. Not a Google Benchmark program: each case runs in a fresh
// process of its own (this program started again with --case), so that one case's memory does not
// count in another.
//
// usage: bench_main_window [--frames N] [--idle SECONDS] [--shots DIR]
//        [--repeat N: the small and the large case N times each, interleaved; default 3]
//        [--scripts: only rows of emoji sequences, right-to-left text, replies and quotes, N times]
//        (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <malloc.h>
#include <sys/resource.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_window.h"
#include "client/app/app.h"
#include "client/ui/flair.h"
#include "client/ui/row_visuals.h"
#include "client/ui/ui_manager.h"
#include "core/subprocess.h"
#include "tests/core_alloc/alloc_counter.h"

// Last: it brings in Xlib, whose macros (None, Status, ...) would clash with the headers above.
#include <SDL_syswm.h>

namespace {

using bench::Clock;

struct Options {
    std::string self;
    std::string kase;  // empty: the parent, which runs every case
    int frames = 300;
    int idle_seconds = 60;
    int repeat = 3;  // small and large cases, interleaved
    std::string shots;  // folder for a screenshot of each case; empty: none
    bool only_scripts = false;  // only the rows of every script, --repeat times
};

double rss_mib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double heap_mib() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time per thread name in ns (threads of one name summed), from /proc/self/task/*/schedstat.
std::map<std::string, double> thread_cpu_ns() {
    std::map<std::string, double> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm"), sched(e.path() / "schedstat");
        std::string name;
        double ns = 0;
        if (!std::getline(comm, name) || !(sched >> ns)) continue;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        out[name] += ns;
    }
    return out;
}

// Context switches per thread name, from /proc/self/task/*/status: "voluntary_ctxt_switches"
// (each a sleep that something ended: a wake-up) or "nonvoluntary_ctxt_switches" (taken off the
// core by the scheduler, which a loaded machine does often).
std::map<std::string, double> thread_switches(const std::string& kind) {
    std::map<std::string, double> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm"), status(e.path() / "status");
        std::string name;
        if (!std::getline(comm, name)) continue;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        for (std::string line; std::getline(status, line);)
            if (line.rfind(kind + ":", 0) == 0) out[name] += std::atof(line.c_str() + kind.size() + 1);
    }
    return out;
}

class Fixture {
public:
    ~Fixture() { stop(); }
    bool start(const std::string& dir, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        return bench::start_server(proc_, dir, port, args);
    }
    void stop() {
        if (proc_.get_pid() > 0 && proc_.is_running()) proc_.terminate();
    }
    int port = 0;

private:
    quarn::Subprocess proc_;
};

// One App in a fresh working directory.
class Client {
public:
    explicit Client(const std::string& dir) {
        if (chdir(dir.c_str()) != 0) std::perror("chdir");
    }
    ~Client() {
        if (app) app->shutdown();
    }
    // Started as the real client is (shown window, tray icon when a tray exists); test mode only
    // for screenshots. Its off-screen frames are never swapped, and Mesa's heap then grows by
    // about 0.2 MiB a frame, which would swamp the memory figures.
    bool start() {
        app = std::make_unique<quarn::client::App>();
        char arg0[] = "jev_client";
        char* argv[] = {arg0, nullptr};
        return app->init(1, argv);
    }
    bool pump_until(const std::function<bool()>& done, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            app->step();
            if (done()) return true;
            SDL_Delay(5);
        }
        return done();
    }
    std::unique_ptr<quarn::client::App> app;
};

// A case's results, "key value" lines for the parent; everything else the process prints goes to
// a log file (the parent shows it when the case fails).
FILE* g_results = stdout;

void print(const char* key, double value) { std::fprintf(g_results, "%s %.4f\n", key, value); }

// 40 list rows (avatar and name) with moving flair (rings 2, 8 and 9, name styles 4 and 5)
// against 40 plain rows, drawn in a window of their own inside the App's frame.
void flair_rows(Client& c, quarn::client::AppState& s) {
    using namespace quarn::client;
    constexpr int kRows = 40;
    constexpr uint32_t kMoving = 800000, kPlain = 900000;
    const uint8_t rings[] = {2, 8, 9};
    for (int i = 0; i < kRows; ++i) {
        quarn::UserFlair f;
        f.user_id = kMoving + i;
        f.ring_style = rings[i % 3];
        f.ring_color = 0xE5534BFF;
        f.ring_color2 = 0x539BF5FF;
        f.name_style = i % 2 ? 4 : 5;
        f.name_color = 0xF0B040FF;
        s.flairs[f.user_id] = f;
        s.flairs[kPlain + i] = quarn::UserFlair{};  // known, without flair
    }
    c.app->config.show_avatar_rings = c.app->config.show_name_styles = true;
    c.app->config.flair_motion = 2;
    c.app->config.reduce_motion = false;
    c.app->config.chat_layout = 1;
    for (const bool moving : {false, true}) {
        std::vector<double> ms;
        ms.reserve(300);
        long row_allocs = 0;
        c.app->test_frame_hook = [&] {
            const auto t0 = Clock::now();
            ImGui::SetNextWindowPos(ImVec2(300, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 1400));
            ImGui::Begin("##flair_rows", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            // Only the rows' own allocations are counted.
            const long before = alloc_counter::g_allocations.load();
            alloc_counter::t_counting = true;
            for (int i = 0; i < kRows; ++i) {
                const uint32_t id = (moving ? kMoving : kPlain) + static_cast<uint32_t>(i);
                ui::list_avatar(s, c.app->config, id, "member", 22);
                ImGui::SameLine();
                ui::styled_name(s, id, "member", ImVec4(1, 1, 1, 1));
            }
            alloc_counter::t_counting = false;
            row_allocs += alloc_counter::g_allocations.load() - before;
            ImGui::End();
            ms.push_back(bench::ms_since(t0));
        };
        for (int i = 0; i < 30; ++i) c.app->step();  // warm
        ms.clear();
        row_allocs = 0;
        for (int i = 0; i < 300; ++i) c.app->step();
        const long allocs = row_allocs;
        c.app->test_frame_hook = nullptr;
        print(moving ? "flair_moving_ms" : "flair_plain_ms", bench::pct(ms, 0.5));
        print(moving ? "flair_moving_allocs" : "flair_plain_allocs", static_cast<double>(allocs) / 300);
    }
}

// Rows whose text needs more than the atlas's plain glyphs: emoji sequences, right-to-left runs
// (Hebrew, Arabic), replies and quotes whose lines hold both; 40 of them after the channel's last.
void add_script_rows(quarn::client::AppState& s) {
    static const char* const texts[] = {
        "Thumbs \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD family "
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 flag \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 end",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D with English words between",
        "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 and **bold** \xF0\x9F\x98\x80",
        "Greek \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC and a party \xF0\x9F\x8E\x89 "
        "\xF0\x9F\x8E\x89",
    };
    auto& list = s.channel_messages[s.current_channel_id];
    const int64_t last = list.empty() ? 1700000000000 : list.back().timestamp;
    for (uint64_t i = 0; i < 40; ++i) {
        quarn::TextMessageBroadcast m;
        m.message_id = 9000000 + i;
        m.channel_id = s.current_channel_id;
        m.sender_id = 2 + static_cast<uint32_t>(i % 3);
        m.sender_name = "user" + std::to_string(m.sender_id);
        m.content = texts[i % 4];
        m.timestamp = last + static_cast<int64_t>(i + 1) * 1000;
        if (i % 3 == 1) {
            m.reply_to_id = m.message_id - 1;
            m.reply_author = "user" + std::to_string(2 + (i - 1) % 3);
            m.reply_excerpt = texts[(i - 1) % 4];
        } else if (i % 3 == 2) {
            quarn::PostRef r;
            r.message_id = m.message_id - 2;
            r.author_name = "user" + std::to_string(2 + (i - 2) % 3);
            r.excerpt = texts[(i - 2) % 4];
            m.post_refs.push_back(r);
        }
        list.push_back(std::move(m));
    }
}

// Signed in (unless `server` is empty) and loaded; then frame times and memory, and the idle CPU
// when asked for.
int run_case(const Options& o) {
    std::vector<std::string> server;
    if (o.kase == "small") server = {"--size", "10x50"};
    if (o.kase == "demo" || o.kase == "scripts") server = {"--demo"};
    if (o.kase == "large") server = {"--size", "1000x5000"};
    // idle-caret: focused, with the caret in the channel's composer, measured while it blinks (ten
    // seconds after the last input; then it is shown steadily). idle and idle-focused: measured
    // from when the loop rests.
    const bool caret = o.kase == "idle-caret";
    const bool focused = o.kase == "idle-focused" || caret;
    const bool idle = o.kase == "idle" || focused;
    if (idle) server = {"--demo"};

    char tmpl[] = "/tmp/bench_main_window-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    int rc = 0;
    {
        Fixture fixture;
        if (!server.empty() && !fixture.start(dir, server)) {
            std::fprintf(stderr, "the fixture server did not start\n");
            return 2;
        }
        Client c(dir);
        if (!c.start()) {
            std::fprintf(stderr, "no window (run under an X server)\n");
            return 2;
        }
        auto& s = c.app->state;
        c.pump_until([] { return false; }, 300);
        print("rss_started_mib", rss_mib());
        print("heap_started_mib", heap_mib());
        if (!server.empty()) {
            bench::log_in(*c.app, fixture.port);
            c.pump_until([&] { return s.connection_state == 5; }, 30000);
            print("rss_signed_in_mib", rss_mib());
            print("heap_signed_in_mib", heap_mib());
            const size_t want_channels = o.kase == "large" ? 1000 : 10;
            const size_t want_users = o.kase == "large" ? 5000 : o.kase == "small" ? 50 : 13;
            const bool loaded = c.pump_until(
                [&] {
                    return s.connection_state == 5 && s.channels.size() == want_channels &&
                           s.online_users.size() == want_users && !s.channel_messages[s.current_channel_id].empty();
                },
                30000);
            if (!loaded) {
                std::fprintf(stderr, "not signed in and loaded: state %d, %zu channels, %zu users\n",
                             s.connection_state, s.channels.size(), s.online_users.size());
                return 3;
            }
        }
        if (o.kase == "scripts") add_script_rows(s);
        // Let images, flair answers, the atlas's new glyphs and the splash settle before anything
        // is measured.
        c.pump_until([] { return false; }, 1500);

        if (!idle) {
            std::vector<double> build_ms;
            Clock::time_point t0;
            c.app->test_input_hook = [&] { t0 = Clock::now(); };
            c.app->test_frame_hook = [&] {
                build_ms.push_back(bench::ms_since(t0));
            };
            build_ms.reserve(static_cast<size_t>(o.frames));
            // The main thread's heap allocations, with the lists warm.
            const long allocs = allocations_during([&] {
                for (int i = 0; i < o.frames; ++i) c.app->step();
            });
            print("allocs_per_frame", static_cast<double>(allocs) / o.frames);
            c.app->test_input_hook = nullptr;
            c.app->test_frame_hook = nullptr;
            if (!o.shots.empty()) {
                c.app->test_mode = true;
                c.app->test_frame_path = o.shots + "/main_window_" + o.kase + ".png";
                c.app->step();
                c.app->test_mode = false;
            }
            print("frame_median_ms", bench::pct(build_ms, 0.5));
            print("frame_p90_ms", bench::pct(build_ms, 0.9));
            print("frame_mean_ms", [&] {
                double sum = 0;
                for (double v : build_ms) sum += v;
                return build_ms.empty() ? 0 : sum / static_cast<double>(build_ms.size());
            }());
            print("rss_mib", rss_mib());
            print("heap_mib", heap_mib());
            print("channels", static_cast<double>(s.channels.size()));
            print("users", static_cast<double>(s.online_users.size()));
            // After the memory figures, which it would change.
            if (o.kase == "demo") flair_rows(c, s);
        } else {
            // The real loop, unfocused: the App's focus flag cleared, as the focus-lost event leaves
            // it. Focused: the X input focus given to the window by xdotool, as a window manager
            // would, and checked with the X server and the App. A timer ends it with SDL_QUIT.
            if (focused) {
                SDL_SysWMinfo wm;
                SDL_VERSION(&wm.version);
                if (!SDL_GetWindowWMInfo(c.app->window, &wm) || wm.subsystem != SDL_SYSWM_X11) {
                    std::fprintf(stderr, "no X11 window to focus\n");
                    return 3;
                }
                const std::string id = std::to_string(wm.info.x11.window);
                const int rc = std::system(("xdotool windowfocus --sync " + id).c_str());
                std::string focus;
                if (FILE* f = popen("xdotool getwindowfocus", "r")) {
                    char line[64] = {};
                    if (std::fgets(line, sizeof line, f)) focus = line;
                    pclose(f);
                }
                while (!focus.empty() && (focus.back() == '\n' || focus.back() == ' ')) focus.pop_back();
                if (focus != id || !c.pump_until([&] { return c.app->window_focused; }, 10000)) {
                    std::fprintf(stderr, "the window (%s) did not take the focus: xdotool %d, focus on %s, App %d\n",
                                 id.c_str(), rc, focus.c_str(), c.app->window_focused ? 1 : 0);
                    return 3;
                }
                if (caret) {
                    c.app->ui->input_bar.field.focus_request = true;
                    if (!c.pump_until([] { return ImGui::GetCurrentContext()->ActiveId != 0; }, 10000)) {
                        std::fprintf(stderr, "the composer did not take the caret\n");
                        return 3;
                    }
                }
                // The focus change's own frames settle first.
                c.pump_until([] { return false; }, 1500);
            } else {
                c.app->window_focused = false;
            }
            // The sign-in's splash and toasts fade out frame by frame; idle starts after them.
            if (!c.pump_until([&] { return c.app->ui->splash_done && s.toasts.empty(); }, 15000)) {
                std::fprintf(stderr, "the sign-in's toasts did not go\n");
                return 3;
            }
            // What the counts start from, taken on the main thread.
            struct Start {
                std::map<std::string, double> threads, switches, preempted;
                uint64_t drawn = 0, drawn_in_part = 0;
                int built = 0;
                double cpu = 0;
                Clock::time_point wall;
            } start;
            const auto take_start = [&] {
                start.threads = thread_cpu_ns();
                start.switches = thread_switches("voluntary_ctxt_switches");
                start.preempted = thread_switches("nonvoluntary_ctxt_switches");
                start.drawn = c.app->frames_drawn;
                start.drawn_in_part = c.app->frames_drawn_in_part;
                start.built = ImGui::GetFrameCount();
                start.cpu = cpu_seconds();
                start.wall = Clock::now();
            };
            const auto caret_blinking = [] {
                const ImGuiContext& g = *GImGui;
                return g.IO.ConfigInputTextCursorBlink && g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
            };
            // The stopper ends the run with SDL_QUIT `--idle` seconds after the counts started,
            // or when the loop never rests. It waits on its condition only, so that it adds
            // nothing to the counts but its own wake-ups, which are left out of them.
            constexpr const char* kStopperName = "bench-stopper";
            std::mutex stop_lock;
            std::condition_variable stop_wake;
            bool started = false, done = false, gave_up = false;
            const auto begin_counts = [&] {
                take_start();
                {
                    std::lock_guard<std::mutex> g(stop_lock);
                    started = true;
                }
                stop_wake.notify_all();
            };
            const auto ready_at = Clock::now();
            // Idle means at rest: no caret blinking and no frame drawn for a while (longer than a
            // blink's period). Frames are built about once a second then, so one is seen.
            constexpr auto kRestFor = std::chrono::milliseconds(3000);
            uint64_t last_drawn = c.app->frames_drawn;
            auto drawn_at = ready_at;
            if (caret) {
                // The caret blinks as after a key, for as long as it blinks then.
                c.app->last_input_ms = c.app->now();
                take_start();
                started = true;
                c.app->test_frame_hook = [&, ended = false]() mutable {
                    if (ended || caret_blinking()) return;
                    ended = true;
                    SDL_Event quit{};
                    quit.type = SDL_QUIT;
                    SDL_PushEvent(&quit);
                };
            } else {
                c.app->test_frame_hook = [&, rested = false]() mutable {
                    if (rested) return;
                    const uint64_t drawn = c.app->frames_drawn;
                    const auto t = Clock::now();
                    if (drawn != last_drawn || caret_blinking()) {
                        last_drawn = drawn;
                        drawn_at = t;
                        return;
                    }
                    if (t - drawn_at < kRestFor) return;
                    rested = true;
                    begin_counts();
                };
            }
            std::thread stopper([&] {
                pthread_setname_np(pthread_self(), kStopperName);
                std::unique_lock<std::mutex> g(stop_lock);
                constexpr auto kRestWithin = std::chrono::seconds(60);
                if (!stop_wake.wait_for(g, kRestWithin, [&] { return started || done; })) gave_up = true;
                else stop_wake.wait_for(g, std::chrono::seconds(o.idle_seconds), [&] { return done; });
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            });
            c.app->run();
            c.app->test_frame_hook = nullptr;
            bool rested = false;
            {
                std::lock_guard<std::mutex> g(stop_lock);
                rested = started && !gave_up;
                if (!rested) done = true;
            }
            if (!rested) {
                stop_wake.notify_all();
                stopper.join();
                std::fprintf(stderr, "the loop did not rest: a frame drawn or the caret blinking within every 3 s\n");
                return 3;
            }
            const auto& threads0 = start.threads;
            const auto& switches0 = start.switches;
            const auto& preempted0 = start.preempted;
            const uint64_t drawn0 = start.drawn;
            const int built0 = start.built;
            const double cpu0 = start.cpu;
            const auto w0 = start.wall;
            print("idle_rest_after_s", std::chrono::duration<double>(w0 - ready_at).count());
            const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
            constexpr double kShortestBlinkS = 1.0;
            if (caret && wall < kShortestBlinkS) {
                {
                    std::lock_guard<std::mutex> g(stop_lock);
                    done = true;
                }
                stop_wake.notify_all();
                stopper.join();
                std::fprintf(stderr, "the caret did not blink (%.2f s)\n", wall);
                return 3;
            }
            const double cpu = cpu_seconds() - cpu0;
            double wakeups = 0, preempted = 0;
            for (const auto& [name, n] : thread_switches("voluntary_ctxt_switches")) {
                if (name == kStopperName) continue;
                auto it = switches0.find(name);
                const double d = n - (it == switches0.end() ? 0 : it->second);
                wakeups += d;
                if (d > 0) print(("wakeups:" + name).c_str(), d / wall);
            }
            for (const auto& [name, n] : thread_switches("nonvoluntary_ctxt_switches")) {
                if (name == kStopperName) continue;
                auto it = preempted0.find(name);
                preempted += n - (it == preempted0.end() ? 0 : it->second);
            }
            print("idle_wakeups_per_s", wakeups / wall);
            print("idle_preempted_per_s", preempted / wall);
            print("idle_frames_built_per_s", (ImGui::GetFrameCount() - built0) / wall);
            print("idle_frames_drawn_per_s", static_cast<double>(c.app->frames_drawn - drawn0) / wall);
            print("idle_frames_drawn_in_part_per_s",
                  static_cast<double>(c.app->frames_drawn_in_part - start.drawn_in_part) / wall);
            print("still_focused", c.app->window_focused ? 1 : 0);
            for (const auto& [name, ns] : thread_cpu_ns()) {
                auto it = threads0.find(name);
                const double used = ns - (it == threads0.end() ? 0 : it->second);
                if (used > 0.0005 * wall * 1e9) print(("thread:" + name).c_str(), 100.0 * used / 1e9 / wall);
            }
            {
                std::lock_guard<std::mutex> g(stop_lock);
                done = true;
            }
            stop_wake.notify_all();
            stopper.join();
            print("idle_wall_s", wall);
            print("idle_cpu_percent", 100.0 * cpu / wall);
            print("still_signed_in", s.connection_state == 5 ? 1 : 0);
        }
    }
    std::filesystem::remove_all(dir);
    return rc;
}

std::map<std::string, double> run_child(const Options& o, const std::string& kase) {
    std::map<std::string, double> out;
    std::vector<std::string> args = {"--case", kase, "--frames", std::to_string(o.frames), "--idle",
                                     std::to_string(o.idle_seconds)};
    if (!o.shots.empty()) args.insert(args.end(), {"--shots", o.shots});
    quarn::Subprocess p;
    if (!p.spawn_with_pipe(o.self, args)) return out;
    std::fprintf(stderr, "case %s ...\n", kase.c_str());
    std::string text;
    char buf[4096];
    for (int n; (n = p.read_stdout(buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string key;
        double value = 0;
        if (ls >> key >> value) out[key] = value;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.self = std::filesystem::canonical("/proc/self/exe").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--case") o.kase = next();
        else if (a == "--frames") o.frames = std::max(10, std::atoi(next().c_str()));
        else if (a == "--idle") o.idle_seconds = std::max(5, std::atoi(next().c_str()));
        else if (a == "--shots") o.shots = std::filesystem::absolute(next()).string();
        else if (a == "--repeat") o.repeat = std::max(1, std::atoi(next().c_str()));
        else if (a == "--scripts") o.only_scripts = true;
        else {
            std::fprintf(stderr, "usage: %s [--frames N] [--idle SECONDS] [--repeat N] [--shots DIR] [--scripts]\n", argv[0]);
            return 2;
        }
    }
    if (!o.kase.empty()) {
        std::fflush(stdout);
        g_results = fdopen(dup(1), "w");
        const std::string log = "/tmp/bench_main_window-" + o.kase + ".log";
        if (FILE* f = std::freopen(log.c_str(), "w", stdout)) dup2(fileno(f), 2);
        const int rc = run_case(o);
        std::fflush(g_results);
        return rc;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X server: xvfb-run -a -s \"-screen 0 1920x1080x24\" %s\n", argv[0]);
        return 2;
    }
    if (!o.shots.empty()) std::filesystem::create_directories(o.shots);

    if (o.only_scripts) {
        // The rows of every script alone: before and after a change to how text is drawn.
        std::vector<std::map<std::string, double>> runs;
        for (int i = 0; i < o.repeat; ++i) runs.push_back(run_child(o, "scripts"));
        for (auto& m : runs) {
            if (m.empty()) return 1;
            std::printf("scripts (demo + 40 rows of emoji, RTL, replies and quotes): allocations a frame %.1f, "
                        "frame build median / p90 / mean %.3f / %.3f / %.3f ms\n",
                        m["allocs_per_frame"], m["frame_median_ms"], m["frame_p90_ms"], m["frame_mean_ms"]);
        }
        return 0;
    }
    auto out = run_child(o, "signed-out");
    auto demo = run_child(o, "demo");
    std::vector<std::map<std::string, double>> smalls, larges;
    for (int i = 0; i < o.repeat; ++i) {
        smalls.push_back(run_child(o, "small"));
        larges.push_back(run_child(o, "large"));
    }
    auto idle = run_child(o, "idle");
    auto focused = run_child(o, "idle-focused");
    auto caret = run_child(o, "idle-caret");
    bool failed = out.empty() || demo.empty() || idle.empty() || focused.empty() || caret.empty();
    for (auto& m : smalls) failed = failed || m.empty();
    for (auto& m : larges) failed = failed || m.empty();
    if (failed) {
        std::fprintf(stderr, "a case failed; its log is /tmp/bench_main_window-<case>.log\n");
        return 1;
    }
    // The median run of each size by its median frame; the ratio of those two and the spread of
    // the paired ratios.
    auto median_run = [](std::vector<std::map<std::string, double>> runs) {
        std::sort(runs.begin(), runs.end(),
                  [](auto& a, auto& b) { return a["frame_median_ms"] < b["frame_median_ms"]; });
        return runs[runs.size() / 2];
    };
    auto small = median_run(smalls), large = median_run(larges);
    std::vector<double> ratios;
    for (int i = 0; i < o.repeat; ++i)
        ratios.push_back(larges[static_cast<size_t>(i)]["frame_median_ms"] /
                         std::max(1e-6, smalls[static_cast<size_t>(i)]["frame_median_ms"]));
    std::printf("frame build, NewFrame to Render (%d frames, median run of %d)  median / p90 / mean ms\n", o.frames,
                o.repeat);
    std::printf("  10 channels, 50 members      %.3f / %.3f / %.3f\n", small["frame_median_ms"], small["frame_p90_ms"],
                small["frame_mean_ms"]);
    std::printf("  demo (10 channels, 13)       %.3f / %.3f / %.3f\n", demo["frame_median_ms"], demo["frame_p90_ms"],
                demo["frame_mean_ms"]);
    std::printf("  1000 channels, 5000 members  %.3f / %.3f / %.3f\n", large["frame_median_ms"], large["frame_p90_ms"],
                large["frame_mean_ms"]);
    std::printf("  large / small (medians)      %.2fx (goal at most 1.2x); paired runs %.2fx to %.2fx\n",
                large["frame_median_ms"] / std::max(1e-6, small["frame_median_ms"]),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("heap allocations per frame: 50 members %.1f, 5000 members %.1f (goal: none per visible row)\n",
                small["allocs_per_frame"], large["allocs_per_frame"]);
    std::printf("40 rows with moving flair %.3f ms against 40 plain %.3f ms: +%.3f ms a frame (goal under 1), %.1f us a row; "
                "the rows' own allocations a frame %.1f against %.1f\n",
                demo["flair_moving_ms"], demo["flair_plain_ms"], demo["flair_moving_ms"] - demo["flair_plain_ms"],
                1000 * (demo["flair_moving_ms"] - demo["flair_plain_ms"]) / 40, demo["flair_moving_allocs"],
                demo["flair_plain_allocs"]);
    std::printf("idle, signed in to the demo and unfocused, %.0f s from rest (%.1f s after the toasts went): %.3f%% of one "
                "core (goal under 0.2%%)%s\n",
                idle["idle_wall_s"], idle["idle_rest_after_s"], idle["idle_cpu_percent"],
                idle["still_signed_in"] > 0 ? "" : " (NOT signed in)");
    // The figures of a run whose names start with `prefix`, as "name value" joined by commas.
    const auto joined = [](const std::map<std::string, double>& m, const std::string& prefix, int decimals,
                           const char* unit) {
        std::string all;
        for (const auto& [key, value] : m)
            if (key.rfind(prefix, 0) == 0) {
                char part[96];
                std::snprintf(part, sizeof part, "%s%s %.*f%s", all.empty() ? "" : ", ", key.c_str() + prefix.size(),
                              decimals, value, unit);
                all += part;
            }
        return all;
    };
    const std::string threads = joined(idle, "thread:", 3, "%");
    if (!threads.empty()) std::printf("  by thread (0.05%% or more): %s\n", threads.c_str());
    std::printf("idle, signed in to the demo and focused, %.0f s from rest (%.1f s after the toasts went): %.3f%% of one "
                "core (goal under 1%%), %.1f wake-ups a second (goal under 10; %.1f more a second taken off the core by "
                "the scheduler), frames built / drawn a second %.2f / %.2f%s\n",
                focused["idle_wall_s"], focused["idle_rest_after_s"], focused["idle_cpu_percent"], focused["idle_wakeups_per_s"],
                focused["idle_preempted_per_s"],
                focused["idle_frames_built_per_s"], focused["idle_frames_drawn_per_s"],
                focused["still_focused"] > 0 ? "" : " (focus LOST)");
    const auto print_woken = [&](const std::map<std::string, double>& m) {
        const std::string woken = joined(m, "wakeups:", 1, "");
        if (!woken.empty()) std::printf("  wake-ups a second by thread: %s\n", woken.c_str());
    };
    print_woken(focused);
    std::printf("the same with the caret blinking in the composer, %.1f s (the blink after a key): %.3f%% of one core, %.1f "
                "wake-ups a second, frames built / drawn a second %.2f / %.2f\n",
                caret["idle_wall_s"], caret["idle_cpu_percent"], caret["idle_wakeups_per_s"], caret["idle_frames_built_per_s"],
                caret["idle_frames_drawn_per_s"]);
    print_woken(caret);
    std::printf("resident memory: signed out %.1f MiB, demo %.1f MiB (+%.1f, goal +10), large %.1f MiB (+%.1f, goal +25)\n",
                out["rss_mib"], demo["rss_mib"], demo["rss_mib"] - out["rss_mib"], large["rss_mib"],
                large["rss_mib"] - out["rss_mib"]);
    return 0;
}
