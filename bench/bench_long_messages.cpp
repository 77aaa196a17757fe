// Long and hostile messages in the real client under X, signed in to the fixture server: frame
// times while the wheel scrolls channels that hold the three 64 KB messages that once aborted the
// client ('**' * 32000, '> ' * 32000, '**__~~||`' * 7000), one 1 MB message collapsed and
// expanded ("Show more"), and a page of 1,000 such 64 KB messages; CPU from NewFrame to Render and
// to glFinish, and the cold first frame of each channel.
//
// usage: bench_long_messages [--frames N (600)]   (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <GL/gl.h>
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/real_window.h"
#include "client/chat/markdown.h"
#include "core/records_channels.h"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::pct;

std::string times(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

const std::vector<std::string>& hostile_texts() {
    static const std::vector<std::string> t = {times("**", 32000), times("> ", 32000), times("**__~~||`", 7000)};
    return t;
}

std::string megabyte_text() {
    std::string big;
    for (int line = 0; big.size() < (1u << 20); ++line)
        big += "line " + std::to_string(line) + " of the long message, with **bold** and `code` and words to wrap\n";
    return big;
}

quarn::TextMessageBroadcast make_message(uint64_t i, uint32_t channel, std::string text) {
    quarn::TextMessageBroadcast m;
    m.message_id = i;
    m.channel_id = channel;
    m.sender_id = 2 + static_cast<uint32_t>(i % 4);
    m.sender_name = std::string("user") + std::to_string(m.sender_id);
    m.content = std::move(text);
    m.timestamp = 1700000000000 + static_cast<int64_t>(i) * 20000;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 600;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
    bench::Rig rig("bench_long_messages");
    if (!rig.ok) return 2;
    {
        auto app = bench::signed_in_app(rig.port);
        if (!app) return 2;
        auto& s = app->state;
        auto pump = [&](int ms, const std::function<bool()>& done) { return bench::pump(*app, ms, done); };
        // 1: the three hostile messages among short ones; 2: a 1 MB message collapsed; 3: the
        // same expanded; 4: a page of 1,000 hostile 64 KB messages.
        bench::push_channels(s, {{1, "hostile3"}, {2, "mb_collapsed"}, {3, "mb_expanded"}, {4, "hostile1000"}});
        const std::string mb = megabyte_text();
        for (uint64_t i = 1; i <= 20; ++i)
            s.channel_messages[1].push_back(
                make_message(i, 1, i % 6 == 0 ? hostile_texts()[(i / 6) % 3] : "a short line " + std::to_string(i)));
        for (uint32_t c = 2; c <= 3; ++c)
            for (uint64_t i = 1; i <= 20; ++i)
                s.channel_messages[c].push_back(make_message(i, c, i == 15 ? mb : "a short line " + std::to_string(i)));
        quarn::client::ui::set_text_expanded(quarn::client::ui::text_key('c', 3, 15), true);
        for (uint64_t i = 1; i <= 1000; ++i) s.channel_messages[4].push_back(make_message(i, 4, hostile_texts()[i % 3]));
        for (uint32_t c = 1; c <= 4; ++c) {
            s.history_loaded.insert(c);
            s.history_complete.insert(c);
        }
        pump(1000, [] { return false; });

        int wheel_step = 0;
        float wheel_size = 3.0f;
        Clock::time_point t0;
        std::vector<double> build;
        app->test_input_hook = [&] {
            t0 = Clock::now();
            ImGuiIO& io = ImGui::GetIO();
            io.AddMousePosEvent(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f);
            io.AddMouseWheelEvent(0, (wheel_step++ / 20) % 2 ? -wheel_size : wheel_size);
        };
        app->test_frame_hook = [&] { build.push_back(ms_since(t0)); };
        app->test_mode = true;
        std::printf("long messages, %d frames a case scrolled by the wheel   build p50 / p99   to glFinish p50 / p99   cold first frame\n",
                    frames);
        const char* names[4] = {"3 hostile 64 KB among 20", "1 MB collapsed", "1 MB expanded",
                                "1000 hostile 64 KB"};
        constexpr int kRound = 40;
        double cold[4] = {};
        std::vector<double> builds[4], finishes[4];
        for (uint32_t c = 1; c <= 4; ++c) {
            s.current_channel_id = c;
            s.scroll_to_bottom = true;
            build.clear();
            const Clock::time_point c0 = Clock::now();
            app->step();
            glFinish();
            cold[c - 1] = ms_since(c0);
            for (int i = 0; i < 30; ++i) app->step();
        }
        for (int round = 0; round * kRound < frames; ++round) {
            for (uint32_t c = 1; c <= 4; ++c) {
                s.current_channel_id = c;
                s.scroll_to_bottom = true;
                for (int i = 0; i < 2; ++i) app->step();
                wheel_step = 20;  // upwards from the bottom, then down again
                // The expanded megabyte is crossed in long strides, so that its pieces come into view.
                wheel_size = c == 3 ? 40.0f : 3.0f;
                build.clear();
                for (int i = 0; i < kRound; ++i) {
                    app->step();
                    glFinish();
                    finishes[c - 1].push_back(ms_since(t0));
                }
                builds[c - 1].insert(builds[c - 1].end(), build.begin(), build.end());
            }
        }
        for (int c = 0; c < 4; ++c)
            std::printf("  %-26s                          %7.3f / %7.3f ms   %7.3f / %7.3f ms    %8.3f ms\n", names[c],
                        pct(builds[c], 0.5), pct(builds[c], 0.99), pct(finishes[c], 0.5), pct(finishes[c], 0.99),
                        cold[c]);
        const bool alive = app->running;
        std::printf("client %s\n", alive ? "alive" : "stopped");
        app->test_input_hook = nullptr;
        app->test_frame_hook = nullptr;
        app->test_mode = false;
        app->shutdown();
        if (!alive) return 1;
    }
    return 0;
}
