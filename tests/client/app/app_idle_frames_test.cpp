// The real main loop of a shown window signed in to the demo server, left alone: what the
// server sends while nobody touches the window (a DM, a channel message, a friend request, a
// user coming online) reaches the screen in a frame of its own, focused or not, and with
// nothing arriving the loop draws nothing.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "core/records_users.h"
#include "tests/client/app/live_marks.h"
#include "tests/client/app/window_test.h"
#include "client/state/friend_codes.h"

// Xlib's macros would break the headers above.
#include <X11/Xlib.h>

using Clock = std::chrono::steady_clock;
namespace friendship = quarn::client::friendship;

namespace {

constexpr uint64_t kDmOne = 5001;  // the demo's conversation with its user 101

std::string hex(const quarn::BinaryWriter& w) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < w.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", w.data()[i]);
        out += b;
    }
    return out;
}

template <typename R>
std::string frame_command(quarn::MessageType type, const R& record) {
    quarn::BinaryWriter w;
    quarn::serialize(w, record);
    return "{\"op\": \"frame\", \"type\": " + std::to_string(static_cast<int>(type)) + ", \"hex\": \"" + hex(w) + "\"}";
}

class IdleWindow : public jevtest::LoggedWindowTest {
protected:
    IdleWindow() : LoggedWindowTest("app_idle_frames") { own_display = true; }  // focus is set here

    void SetUp() override {
        LoggedWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        server.with_stdin = true;
        ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
        // The demo friend's DMs need the own key uploaded and the conversation keyed.
        ASSERT_TRUE(h->pump_until(
            [&] { return state().public_key_uploaded == 1 && state().dm_conversation_keys.count(kDmOne) != 0; }, 20000));
        SDL_ShowWindow(h->app->window);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XMapWindow(display, other);
        XSync(display, False);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
        LoggedWindowTest::TearDown();
    }

    // Opens a view by its model flags, lets it settle with stepped frames, then runs the real
    // loop with no input at all and sends `command`: the first label starting with `prefix` that
    // no frame showed before must be in a frame that was drawn. The time from the send to that
    // frame, in ms; -1 when it never came.
    double arrival_ms(const std::function<void()>& open, const std::string& command, const std::string& prefix,
                      bool focused) {
        auto& app = *h->app;
        open();
        frames(20);
        XSetInputFocus(display, focused ? static_cast<Window>(reinterpret_cast<uintptr_t>(app.hwnd)) : other,
                       RevertToParent, CurrentTime);
        XSync(display, False);
        jevtest::LiveMarks marks;
        jev_set_test_hooks(&marks.hooks);
        frames(5);
        app.window_focused = focused;
        std::atomic<double> latency{-1};
        std::atomic<bool> input_seen{false};
        std::string why;
        h->run_loop_while([&] {
            // Idle first: no frame drawn for 300 ms (a changed frame is followed by one more).
            const auto give_up = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(10000));
            uint64_t drawn = app.frames_drawn;
            auto still_since = Clock::now();
            while (Clock::now() < give_up && Clock::now() - still_since < std::chrono::milliseconds(300)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (app.frames_drawn != drawn) drawn = app.frames_drawn, still_since = Clock::now();
            }
            const std::set<std::string> before = marks.labels();
            const int64_t input_before = app.last_input_ms;
            const auto sent = Clock::now();
            if (server.push(command)) {
                while (Clock::now() - sent < std::chrono::milliseconds(jevtest::load_tolerant_ms(10000))) {
                    const auto [label, frame] = marks.fresh(prefix, before);
                    if (!label.empty() && app.last_drawn_frame >= frame) {
                        latency = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            input_seen = app.last_input_ms != input_before;
        });
        jev_set_test_hooks(nullptr);
        seen.install();
        EXPECT_FALSE(input_seen) << "an input event reached the window: the test must not move it";
        if (latency < 0) {
            keep("never_drawn.png");
        }
        return latency;
    }

    Display* display = nullptr;
    Window other = 0;
};

}  // namespace

// Keys typed faster than frames (a typing program, a typed-out paste) all reach the composer
// though no further event wakes the loop: the library takes one key's press and release a frame.
TEST_F(IdleWindow, KeysTypedFasterThanFramesAllReachTheComposer) {
    auto& app = *h->app;
    frames(10);
    const std::string text = "the quick brown fox jumps over the lazy dog again and again";
    h->run_loop_while([&] {
        for (const char c : text) {
            const SDL_Scancode sc = c == ' ' ? SDL_SCANCODE_SPACE : static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
            jevtest::push_key_event(sc, true);
            const char one[2] = {c, 0};
            jevtest::push_text(one);
            jevtest::push_key_event(sc, false);
        }
        // Until the loop rests: no frame drawn for 500 ms.
        const auto give_up = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(20000));
        uint64_t drawn = app.frames_drawn;
        auto still_since = Clock::now();
        while (Clock::now() < give_up && Clock::now() - still_since < std::chrono::milliseconds(500)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (app.frames_drawn != drawn) drawn = app.frames_drawn, still_since = Clock::now();
        }
    });
    EXPECT_EQ(std::string(app.ui->input_bar.buffer), text) << "the loop rested with keys still queued";
}

// Each arrival is drawn by the loop without input, focused or behind another window. The
// bound is stretched on a loaded machine; the figures are printed.
TEST_F(IdleWindow, WhatArrivesIsDrawnWithoutInputFocusedOrNot) {
    auto& s = state();
    const auto dm_view = [&] {
        s.dm_area_open = true;
        s.friends_view_open = false;
        s.current_dm_id = kDmOne;
        s.dm_scroll_to_bottom = true;
    };
    const auto channel_view = [&] {
        s.dm_area_open = false;
        s.friends_view_open = false;
        s.current_dm_id = 0;
        s.scroll_to_bottom = true;
    };
    const auto friends_view = [&] {
        s.dm_area_open = true;
        s.friends_view_open = true;
        s.current_dm_id = 0;
    };
    const std::vector<quarn::UserInfo> users_before = s.online_users;
    const std::vector<quarn::FriendInfo> friends_before = s.friends;
    int serial = 0;
    for (const bool focused : {true, false}) {
        ++serial;
        const std::string tag = focused ? "focused" : "unfocused";
        const std::string dm = "{\"op\": \"dm\", \"conversation\": 5001, \"sender\": 101, \"text\": \"while idle " + tag + "\"}";
        const uint64_t message_id = 901000900 + serial;
        const std::string channel_message = "{\"op\": \"broadcast\", \"channel\": " + std::to_string(s.current_channel_id) +
                                            ", \"sender\": 102, \"text\": \"idle " + tag + "\", \"message_id\": " +
                                            std::to_string(message_id) + "}";
        quarn::FriendListResponse friends;
        friends.friends = friends_before;
        quarn::FriendInfo asking;
        asking.user_id = 7770 + serial;
        asking.username = "asker" + std::to_string(serial);
        asking.friend_state = friendship::kRequestReceived;
        asking.requested_at = 1'800'000'000'000;
        friends.friends.push_back(asking);
        quarn::UserListResponse users;
        users.users = users_before;  // the newcomer takes the last one's place
        quarn::UserInfo arriving;
        arriving.user_id = 7780 + serial;
        arriving.username = "newcomer" + std::to_string(serial);
        arriving.online = true;
        users.users.push_back(arriving);

        struct Case {
            const char* what;
            std::function<void()> open;
            std::string command, prefix;
        };
        const Case cases[] = {
            {"DM", dm_view, dm, "##dmrow_"},
            {"channel message", channel_view, channel_message, "##msg_" + std::to_string(message_id)},
            {"friend request", friends_view, frame_command(quarn::MessageType::FriendListResponse, friends),
             "friend_row:" + asking.username},
            {"user coming online", channel_view, frame_command(quarn::MessageType::UserListResponse, users),
             "##member_" + arriving.username},
        };
        for (const Case& c : cases) {
            const double ms = arrival_ms(c.open, c.command, c.prefix, focused);
            std::printf("%s, %s: drawn %.1f ms after the send\n", c.what, tag.c_str(), ms);
            EXPECT_GE(ms, 0) << c.what << ", " << tag << ": never drawn without input";
            // The server, the network thread and the loop share the machine: 2 s when it is idle.
            EXPECT_LT(ms, jevtest::load_tolerant_ms(2000)) << c.what << ", " << tag;
        }
    }
}

// With nothing arriving and nothing moving, the loop builds few frames and draws none but the
// blinking caret's (the composer may hold the keyboard focus: two changes every 1.2 s).
TEST_F(IdleWindow, NothingArrivingDrawsNothing) {
    auto& app = *h->app;
    state().dm_area_open = false;
    state().current_dm_id = 0;
    // The sign-in's toasts fade out first: their fade is drawn frame by frame.
    ASSERT_TRUE(h->pump_until([&] { return state().toasts.empty(); }, 10000));
    frames(20);
    XSetInputFocus(display, static_cast<Window>(reinterpret_cast<uintptr_t>(app.hwnd)), RevertToParent, CurrentTime);
    XSync(display, False);
    frames(5);
    app.window_focused = true;
    std::atomic<int> built{0};
    app.test_frame_hook = [&] { ++built; };
    uint64_t drawn = 0;
    int built_idle = 0;
    h->run_loop_while([&] {
        // What was drawn before the wait settles first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const uint64_t d0 = app.frames_drawn;
        const int b0 = built;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        drawn = app.frames_drawn - d0;
        built_idle = built - b0;
    });
    app.test_frame_hook = nullptr;
    std::printf("idle 3 s: %d frames built, %llu drawn\n", built_idle, static_cast<unsigned long long>(drawn));
    EXPECT_LE(drawn, 6u);
    EXPECT_LE(built_idle, 3 * 10);
}
