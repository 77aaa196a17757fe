// The thread pane in the real client under X, signed in to the fixture server: open beside a
// channel, scrolled by the wheel over the pane, frame build (NewFrame to Render) for a thread of
// 50 replies and one of 5000.
//
// usage: bench_thread_view [--frames N]   (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <GL/gl.h>
#include <SDL.h>

#include <cstring>

#include "bench/real_window.h"
#include "client/app/test_hooks.h"
#include "core/records_channels.h"
#include "core/records_threads.h"

namespace {

// Apart from the thread and channel passed in, everything follows from i, so the first 50 replies
// of the long thread match the short thread's in text, sender and time.
quarn::ThreadMessageBroadcast make_reply(uint64_t i, uint64_t thread, uint32_t channel) {
    // Indexed by i % 5 below, so the count of texts has to stay at five. They mix inline markup, a
    // mention, a code block, a quote and a long line, so the rows are not all alike.
    static const char* kTexts[] = {
        "Agreed, **ship it** after the `green` build",
        "@bob see the notes above :smile:",
        "```\nlet x = compute();\n```",
        "> from the first reply\nand an answer with *emphasis*",
        ("a longer reply that wraps over more than one line in the narrow thread pane, with a link "
         "quarn://host:7770/c/1/m/5 in the middle and some more words at its end"),
    };
    quarn::ThreadMessageBroadcast m;
    m.message_id = 1000000 + i;
    m.thread_id = thread;
    m.channel_id = channel;
    m.sender_id = 2 + static_cast<uint32_t>(i % 4);
    m.sender_name = std::string("user") + std::to_string(m.sender_id);
    m.content = kTexts[i % 5];
    m.timestamp = 1700000000000 + static_cast<int64_t>(i) * (i % 5 == 0 ? 400000 : 20000);
    if (i % 9 == 0 && i > 1) {
        m.reply_to_id = m.message_id - 1;
        m.reply_author = "user3";
        m.reply_excerpt = "the reply before";
    }
    if (i % 7 == 0) m.reactions.push_back({"thumbs_up", 3, {2, 3, 4}});
    return m;
}

// The rectangle of the thread's reply list, caught once through the test hooks.
struct PaneFinder {
    uint32_t last_id = 0;
    JevTestRect last{}, pane{};
    bool found = false;
    // Notes the id and rectangle of whatever item comes, as the label arrives only with info.
    // Static because the hooks take plain function pointers; self is the finder given as
    // user_data.
    static void add(void* self, uint32_t id, const JevTestRect& r) {
        auto* f = static_cast<PaneFinder*>(self);
        f->last_id = id;
        f->last = r;
    }
    static void info(void* self, uint32_t id, const char* label, int32_t, const char*) {
        auto* f = static_cast<PaneFinder*>(self);
        // The label may be null. The id has to be that of the item added last, since the stored
        // rectangle would otherwise belong to another item.
        if (label && std::strcmp(label, "##thread_messages") == 0 && id == f->last_id) {
            f->pane = f->last;
            f->found = true;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    int frames = 400;
    // Stops one short of the end, so argv[i + 1] exists and a trailing --frames without a number
    // is ignored. Values under 10, and text that atoi reads as 0, become 10.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
    // Declared outside the block that holds app, so the rig outlives the client that uses its
    // port.
    bench::Rig rig("bench_thread_view");
    if (!rig.ok) return 2;
    int rc = 0;
    {
        auto app = bench::signed_in_app(rig.port);
        if (!app) return 2;
        auto& s = app->state;
        bench::push_channels(s, {{1, "bench"}});
        for (uint64_t i = 1; i <= 50; ++i) {
            quarn::TextMessageBroadcast m;
            m.message_id = i;
            m.channel_id = 1;
            m.sender_id = 2;
            m.sender_name = "user2";
            m.content = "a channel message " + std::to_string(i);
            m.timestamp = 1690000000000 + static_cast<int64_t>(i) * 60000;
            s.channel_messages[1].push_back(m);
        }
        const size_t sizes[] = {50, 5000};
        for (uint64_t t = 1; t <= 2; ++t) {
            quarn::ThreadDescriptor d;
            d.thread_id = t;
            d.channel_id = 1;
            d.parent_message_id = 40 + t;
            d.name = "thread of " + std::to_string(sizes[t - 1]);
            d.creator_id = 2;
            d.creator_name = "user2";
            d.message_count = static_cast<uint32_t>(sizes[t - 1]);
            s.threads[1].push_back(d);
            auto& store = s.thread_messages[t];
            for (uint64_t i = 1; i <= sizes[t - 1]; ++i) store.push_back(make_reply(i, t, 1));
            s.thread_history_loaded.insert(t);
            s.thread_history_complete.insert(t);
        }
        s.current_channel_id = 1;
        s.scroll_to_bottom = true;
        bench::pump(*app, 1000, [] { return false; });

        int wheel_step = 0;
        ImVec2 mouse;
        bench::Clock::time_point t0;
        std::vector<double> build, finish;
        // Stamps t0 before the input is queued. The frame hook and the glFinish figure both count
        // from it, so this has to run ahead of them in every step.
        app->test_input_hook = [&] {
            t0 = bench::Clock::now();
            ImGuiIO& io = ImGui::GetIO();
            io.AddMousePosEvent(mouse.x, mouse.y);
            // Up for 10 frames, down for 10, so that every case keeps moving.
            io.AddMouseWheelEvent(0, (wheel_step++ / 10) % 2 ? -1.0f : 1.0f);
        };
        app->test_frame_hook = [&] { build.push_back(bench::ms_since(t0)); };
        std::printf("thread view, %d frames scrolled by the wheel over the pane   build p50 / p99   to glFinish p50 / p99   "
                    "cold first frame\n",
                    frames);
        double p99[2] = {0, 0};
        for (uint64_t t = 1; t <= 2 && rc == 0; ++t) {
            s.enter_thread(t, 1);
            app->ui->thread_panel.scroll_to_bottom = true;
            build.clear();
            // The pane's place is not known yet, so the pointer stays outside the window and the
            // wheel event of the cold frame scrolls nothing.
            mouse = ImVec2(-1, -1);
            wheel_step = 0;
            PaneFinder finder;
            JevTestHooks hooks;
            hooks.on_item_add = &PaneFinder::add;
            hooks.on_item_info = &PaneFinder::info;
            hooks.user_data = &finder;
            // Installed for this one frame, then taken off: the callbacks would weigh on the timed
            // frames, and user_data points at finder, which lives only for this pass of the loop.
            jev_set_test_hooks(&hooks);
            app->step();
            glFinish();
            jev_set_test_hooks(nullptr);
            const double cold = build.empty() ? 0 : build.back();
            if (!finder.found) {
                std::fprintf(stderr, "the thread pane is not on screen\n");
                rc = 3;
                break;
            }
            mouse = ImVec2((finder.pane.min_x + finder.pane.max_x) * 0.5f, (finder.pane.min_y + finder.pane.max_y) * 0.5f);
            // Lets the view settle with the pointer over the pane; these 30 frames are cleared out
            // of build before the counted ones.
            for (int i = 0; i < 30; ++i) app->step();
            wheel_step = 10;  // start upwards from the bottom
            build.clear();
            finish.clear();
            for (int i = 0; i < frames; ++i) {
                app->step();
                glFinish();
                // Counted from the same t0 as build, so it contains the build time and runs on
                // until GL has finished drawing.
                finish.push_back(bench::ms_since(t0));
            }
            p99[t - 1] = bench::pct(build, 0.99);
            std::printf("  %5zu replies                                            %6.3f / %6.3f ms     %6.3f / %6.3f ms      "
                        "%7.3f ms\n",
                        sizes[t - 1], bench::pct(build, 0.5), p99[t - 1], bench::pct(finish, 0.5),
                        bench::pct(finish, 0.99), cold);
        }
        // A case that failed leaves its p99 at 0, so the ratio is printed only when both ran. The
        // goal does not affect the exit code: a miss still returns 0.
        if (rc == 0) std::printf("  p99 5000 / 50: %.2f (goal at most 1.10)\n", p99[1] / p99[0]);
        // The hooks capture locals declared after app, which are destroyed before it, so they are
        // taken off first.
        app->test_input_hook = nullptr;
        app->test_frame_hook = nullptr;
        app->shutdown();
    }
    return rc;
}
