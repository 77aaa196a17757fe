// The channel message view in the real client under X, signed in to the fixture server: frame
// times while the wheel scrolls a channel of 0, 100 and 10000 messages (mixed markdown, mentions,
// reactions and attachments, filled past the store's cap), CPU from NewFrame to Render and to
// glFinish, and the cold first frame of each channel.
//
// usage: bench_message_view [--frames N (1200)]   (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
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
#include "core/records_channels.h"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::pct;

quarn::TextMessageBroadcast make_message(uint64_t i, uint32_t channel) {
    static const char* kTexts[] = {
        "Morning **everyone**, the build is `green` again",
        "@bob have you seen >>12 yet? :smile:",
        "```\nlet x = compute();\nprintln(x);\n```",
        "> quoted from the notes\nand a reply below it with *emphasis* and ~~a change~~",
        "red:deploy at five",
        ("a longer message that wraps over more than one line when the view is narrow enough, with a "
         "link quarn://host:7770/c/1/m/5 in the middle and {wave}moving{/wave} words at the end"),
    };
    quarn::TextMessageBroadcast m;
    m.message_id = i;
    m.channel_id = channel;
    m.sender_id = 2 + static_cast<uint32_t>(i % 4);
    m.sender_name = std::string("user") + std::to_string(m.sender_id);
    m.content = kTexts[i % 6];
    m.timestamp = 1700000000000 + static_cast<int64_t>(i) * (i % 5 == 0 ? 400000 : 20000);
    if (i % 7 == 0) m.reactions.push_back({"thumbs_up", 3, {2, 3, 4}});
    if (i % 11 == 0) m.attachments.push_back({900000 + i, "notes.pdf", "application/pdf", false, {}, 0});
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 1200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
    bench::Rig rig("bench_message_view");
    if (!rig.ok) return 2;
    int rc = 0;
    {
        auto app = bench::signed_in_app(rig.port);
        if (!app) return 2;
        auto& s = app->state;
        auto pump = [&](int ms, const std::function<bool()>& done) { return bench::pump(*app, ms, done); };
        bench::push_channels(s, {{1, "bench1"}, {2, "bench2"}, {3, "bench3"}});
        const size_t sizes[] = {0, 100, 10000};
        for (uint32_t c = 1; c <= 3; ++c) {
            auto& store = s.channel_messages[c];
            for (uint64_t i = 1; i <= sizes[c - 1]; ++i) store.push_back(make_message(i, c));
        }
        pump(1000, [] { return false; });

        int wheel_step = 0;
        Clock::time_point t0;
        std::vector<double> build;
        app->test_input_hook = [&] {
            t0 = Clock::now();
            ImGuiIO& io = ImGui::GetIO();
            io.AddMousePosEvent(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f);
            // Up for 10 frames, down for 10: about 600 pixels each way, within even the short
            // channel, so every case keeps moving.
            io.AddMouseWheelEvent(0, (wheel_step++ / 10) % 2 ? -1.0f : 1.0f);
        };
        app->test_frame_hook = [&] { build.push_back(ms_since(t0)); };
        // Drawn off screen and never swapped, so that the figure to glFinish holds no wait for
        // the display's refresh.
        app->test_mode = true;
        std::printf("message view, %d frames scrolled by the wheel      build p50 / p99   to glFinish p50 / p99   cold first frame  rows laid out\n",
                    frames);
        // The cold first frame of each channel, then the measured frames in rounds that visit
        // the three channels in turn, so that a burst of load on the machine falls on all three
        // alike. Each round opens the channel at its bottom, steps two frames unmeasured (the
        // switch re-reads the channel's heights) and scrolls 10 notches up and 10 down.
        constexpr int kRound = 20;
        double cold[3] = {};
        std::vector<double> builds[3], finishes[3];
        for (uint32_t c = 1; c <= 3; ++c) {
            s.current_channel_id = c;
            s.scroll_to_bottom = true;
            build.clear();
            app->step();
            glFinish();
            cold[c - 1] = build.empty() ? 0 : build.back();
            for (int i = 0; i < 30; ++i) app->step();
        }
        int rows[3] = {};
        for (int round = 0; round * kRound < frames; ++round) {
            for (uint32_t c = 1; c <= 3; ++c) {
                s.current_channel_id = c;
                s.scroll_to_bottom = true;
                for (int i = 0; i < 2; ++i) app->step();
                wheel_step = 10;  // start upwards from the bottom
                build.clear();
                for (int i = 0; i < kRound; ++i) {
                    app->step();
                    glFinish();
                    finishes[c - 1].push_back(ms_since(t0));
                    rows[c - 1] = std::max(rows[c - 1], app->ui->message_panel.rows_drawn_last_frame());
                }
                builds[c - 1].insert(builds[c - 1].end(), build.begin(), build.end());
            }
        }
        for (int c = 0; c < 3; ++c)
            std::printf("  %5zu messages                                  %6.3f / %6.3f ms     %6.3f / %6.3f ms      %7.3f ms   %d\n",
                        sizes[c], pct(builds[c], 0.5), pct(builds[c], 0.99), pct(finishes[c], 0.5),
                        pct(finishes[c], 0.99), cold[c], rows[c]);
        app->test_input_hook = nullptr;
        app->test_frame_hook = nullptr;
        app->test_mode = false;
        app->shutdown();
    }
    return rc;
}
