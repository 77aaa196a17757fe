// Messages and pastes of any length through the real window under Xvfb: hostile markup arriving
// from a member leaves the client running and drawing, a 1 MB message shows its head and a
// "Show more" that expands it, and a paste longer than the composer holds is refused with a
// notice that names the limit while one that fits lands whole.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/app/test_hooks.h"
#include "client/chat/text_tokens.h"
#include "client/ui/composer_field.h"
#include "client/ui/ui_manager.h"
#include "core/records_channels.h"
#include "core/subprocess.h"
#include "client/chat/input_bar.h"
#include "client/chat/markdown.h"
#include "tests/client/app/window_test.h"

using quarn::MessageType;

namespace {

using jevtest::push_key;

std::string times(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A JSON string body: the inputs here hold no quote, backslash or control but the line feed.
std::string json_text(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

class LongMessages : public jevtest::LoggedWindowTest {
protected:
    LongMessages() : LoggedWindowTest("app_long_messages") { own_display = true; }  // pastes from the clipboard

    // One step of the window, timed by its work on this thread in CPU time: on a loaded machine the
    // wall time also holds the waits for a core, which say nothing of the layout's cost.
    double timed_frame() {
        const double t0 = thread_cpu_ms();
        h->app->step();
        const double ms = thread_cpu_ms() - t0;
        frame_ms.push_back(ms);
        return ms;
    }
    static double thread_cpu_ms() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    // Steps for `ms` of wall time, timing each frame.
    void run_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) timed_frame();
    }
    bool run_until(const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            timed_frame();
            if (done()) return true;
        }
        return false;
    }
    double percentile(double p) const {
        std::vector<double> v = frame_ms;
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
    }
    float row_height(uint64_t id) {
        const JevTestRect r = seen.by_label["##msg_" + std::to_string(id)];
        return r.max_y - r.min_y;
    }
    bool toast_with(const std::string& part) const {
        for (const quarn::client::Toast& t : h->app->state.toasts)
            if (t.text.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<double> frame_ms;
};

}  // namespace

// The three messages that once aborted the client (a draw list past 65,536 vertices) and froze it
// for seconds ('**' * 32000), posted by a member two seconds apart into the open channel: each
// arrives, its row is drawn with "Show more", and the window keeps drawing without a long frame.
TEST_F(LongMessages, HostileMarkupFromAMemberLeavesTheWindowDrawing) {
    server.with_stdin = true;
    sign_in({"--demo", "--quiet", "--showcase"});
    ASSERT_TRUE(h->pump_until([&] { return state().find_channel(901) != nullptr; }, 15000));
    state().navigate_channel(901, 0);
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(901) != 0; }, 10000));
    frames(10);
    const std::vector<std::string> texts = {times("**", 32000), times("> ", 32000), times("**__~~||`", 7000)};
    for (size_t i = 0; i < texts.size(); ++i) {
        const uint64_t id = 901000200 + i;
        ASSERT_TRUE(server.push(R"({"op": "broadcast", "channel": 901, "sender": 101, "message_id": )" +
                                std::to_string(id) + R"(, "text": ")" + json_text(texts[i]) + "\"}"));
        ASSERT_TRUE(run_until([&] { return state().find_channel_message(901, id) != nullptr; }, 10000)) << i;
        EXPECT_EQ(state().find_channel_message(901, id)->content, texts[i]) << "the message arrives whole";
        state().scroll_to_bottom = true;
        ASSERT_TRUE(run_until([&] { return shown_now("##msg_" + std::to_string(id)); }, 5000)) << i;
        EXPECT_TRUE(shown_now("Show more")) << "a 64 KB message shows its head and Show more: " << i;
        keep("long_message_hostile_" + std::to_string(i) + ".png");
        run_for(2000);
    }
    run_for(2500);  // the abort came about 2 s after the third
    ASSERT_TRUE(h->app->running) << "the client is still running";
    EXPECT_TRUE(shown_now("##msg_901000202"));
    const double p50 = percentile(0.5), p99 = percentile(0.99);
    const double worst = *std::max_element(frame_ms.begin(), frame_ms.end());
    std::printf("hostile messages: %zu frames, CPU p50 %.2f ms, p99 %.2f ms, worst %.2f ms\n", frame_ms.size(), p50, p99,
                worst);
    // Loose for sanitizer builds (bench_long_messages measures wall time quietly); the freeze was
    // 7 s of layout.
    EXPECT_LT(worst, 500.0);
    EXPECT_LT(p99, 50.0);
}

// A 1 MB message (it can only come sealed, as `bytes`: a plain text is one wire string of at most
// 65,535 bytes) is drawn as its first screens and "Show more"; clicking it shows the whole text,
// which then scrolls without laying all of it out each frame, and "Show less" folds it again.
TEST_F(LongMessages, OneMegabyteMessageShowsItsHeadAndShowMoreExpandsIt) {
    sign_in();
    quarn::ChannelListResponse list;
    quarn::ChannelDescriptor c;
    c.channel_id = 1;
    c.name = "general";
    list.channels = {c};
    quarn::BinaryWriter w;
    quarn::serialize(w, list);
    state().handle_message(MessageType::ChannelListResponse, w.data(), w.size());
    auto& store = state().channel_messages[1];
    store.clear();
    std::string big;
    for (int line = 0; big.size() < (1u << 20); ++line)
        big += "line " + std::to_string(line) + " of the long message, with **bold** and `code` and words to wrap\n";
    const int64_t base = 1700000000000;
    for (uint64_t i = 1; i <= 4; ++i) {
        quarn::TextMessageBroadcast m;
        m.message_id = i;
        m.channel_id = 1;
        m.sender_id = 2;
        m.sender_name = "bob";
        m.content = i == 3 ? big : "short message " + std::to_string(i);
        m.timestamp = base + static_cast<int64_t>(i) * 1000;
        store.push_back(m);
    }
    state().current_channel_id = 1;
    state().history_loaded.insert(1);
    state().history_complete.insert(1);
    state().scroll_to_bottom = true;
    ASSERT_TRUE(run_until([&] { return shown_now("##msg_3") && shown_now("Show more"); }, 10000));
    run_for(500);
    const float collapsed = row_height(3);
    EXPECT_GT(collapsed, 0.0f);
    EXPECT_LT(collapsed, 3000.0f) << "collapsed, the row holds its first screens only";
    EXPECT_TRUE(shown_now("##msg_4")) << "the row below is still in view";
    keep("long_message_collapsed.png");

    // What a scrolled frame costs in this build on this machine: the collapsed list, the wheel
    // turned up and down so that each frame moves and is drawn anew.
    frame_ms.clear();
    mouse = ImVec2(600, 300);
    for (int i = 0; i < 100; ++i) {
        wheel = i % 2 == 0 ? 20.0f : -20.0f;
        timed_frame();
    }
    const double collapsed_p50 = percentile(0.5), collapsed_p99 = percentile(0.99);
    std::printf("1 MB collapsed, scrolling: %zu frames, CPU p50 %.2f ms, p99 %.2f ms\n", frame_ms.size(), collapsed_p50,
                collapsed_p99);
    state().scroll_to_bottom = true;
    ASSERT_TRUE(run_until([&] { return shown_now("Show more"); }, 5000));

    click("Show more");
    ASSERT_TRUE(run_until([&] { return shown_now("Show less"); }, 5000)) << "Show more expands the text";
    frame_ms.clear();
    // Through the whole text by the wheel: heights settle as pieces come into view.
    mouse = ImVec2(600, 300);
    for (int i = 0; i < 200; ++i) {
        wheel = 20;
        timed_frame();
    }
    ASSERT_TRUE(h->app->running) << "the client is still running";
    const double p50 = percentile(0.5), p99 = percentile(0.99);
    std::printf("1 MB expanded, scrolling: %zu frames, CPU p50 %.2f ms, p99 %.2f ms\n", frame_ms.size(), p50, p99);
    // Only the pieces in view are laid out, so the expanded text scrolls at about the collapsed
    // list's cost; laying out the whole megabyte each frame costs eight to thirteen times as much
    // at the median, in a plain build as under ThreadSanitizer, where a fixed bound fits neither.
    EXPECT_LT(p50, 2 * collapsed_p50) << "scrolling the expanded text lays out more than is in view";
    EXPECT_LT(p99, 3 * collapsed_p99) << "scrolling the expanded text lays out more than is in view";
    state().scroll_to_bottom = true;
    run_for(500);
    ASSERT_TRUE(run_until([&] { return shown_now("Show less"); }, 5000));
    EXPECT_GT(row_height(3), 50 * collapsed) << "expanded, the row holds the whole text";
    EXPECT_TRUE(quarn::client::ui::text_expanded(quarn::client::ui::text_key('c', 1, 3))) << "remembered";
    click("Show less");
    ASSERT_TRUE(run_until([&] { return shown_now("Show more"); }, 5000));
}

// The composer holds what the server takes (65,535 bytes): 10,000 pasted characters land whole,
// and a paste past the room left is refused with a notice naming the limit, the text unchanged.
TEST_F(LongMessages, PasteThatFitsLandsWholeAndALongerOneIsRefusedWithANotice) {
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xclip";
    sign_in({"--demo", "--quiet"});
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(1) > 0; }, 15000));
    state().current_channel_id = 1;
    quarn::client::InputBar& bar = h->app->ui->input_bar;
    EXPECT_EQ(sizeof bar.buffer, quarn::client::ui::kComposerBufferSize);
    state().focus_composer = true;
    for (int i = 0; i < 5 && !bar.field.active(); ++i) {
        if (!h->pump_until([&] { return bar.field.active(); }, 1000)) click("##input");
    }
    ASSERT_TRUE(bar.field.active()) << "the composer takes the keys";
    const auto paste = [&](const std::string& text) {
        const std::string file = h->dir + "/clip.txt";
        jevtest::write_file(file, text);
        auto owner = std::make_unique<quarn::Subprocess>();
        const jevtest::TiedCommand xclip = jevtest::tied("xclip", {"-quiet", "-selection", "clipboard", "-i", file});
        EXPECT_TRUE(owner->spawn(xclip.program, xclip.arguments));
        EXPECT_TRUE(h->pump_until(
            [&] { return jevtest::run_capture("timeout 5 xclip -o -selection clipboard").size() == text.size(); }, 10000));
        ctrl = true;
        push_key(SDL_SCANCODE_V, KMOD_LCTRL);
        frames(3);
        ctrl = false;
        h->pump_until([&] { return !bar.clipboard_read.running(); }, 10000);
        return owner;
    };
    const std::string fits(10000, 'a');
    auto owner = paste(fits);
    ASSERT_TRUE(h->pump_until([&] { return std::strlen(bar.buffer) == fits.size(); }, 5000))
        << "10,000 characters land whole, not " << std::strlen(bar.buffer);
    EXPECT_EQ(std::string(bar.buffer), fits);
    EXPECT_FALSE(toast_with("Paste refused"));

    const std::string too_long = times("0123456789", 6000);  // 60,000 more than the 55,535 left
    owner = paste(too_long);
    ASSERT_TRUE(h->pump_until([&] { return toast_with("Paste refused"); }, 5000)) << "the refusal says so";
    EXPECT_TRUE(toast_with("65,535 bytes")) << "the notice names the limit";
    EXPECT_TRUE(toast_with("55,535 left"));
    EXPECT_EQ(std::string(bar.buffer), fits) << "the text is left as it was";
    frames(5);
    ASSERT_TRUE(h->app->running) << "the client is still running";
}
