// What shows while the pointer rests on an item, in the real main loop of a shown window with
// the pointer moved by the X server as xdotool moves it (a warp): an icon button's tooltip and a
// pending friend request's buttons appear without a click, and the loop then goes quiet again.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "client/app/test_hooks.h"
#include "client/av/voice_actions.h"
#include "client/ui/ui_manager.h"
#include "core/records_users.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/live_marks.h"
#include "tests/client/app/window_test.h"
#include "tests/support/test_support.h"
#include "client/state/friend_codes.h"

using Clock = std::chrono::steady_clock;
namespace friendship = quarn::client::friendship;

namespace {

constexpr uint64_t kLounge = 8;  // the demo's first voice channel

class Hover : public jevtest::LoggedWindowTest {
protected:
    Hover() : LoggedWindowTest("app_hover") { own_display = true; }  // the pointer is the display's

    void before_start() override {
        jevtest::write_file(h->dir + "/mic.raw", "");
        jevtest::use_disk_audio(h->dir + "/mic.raw", h->dir + "/speakers.raw");
    }
    void SetUp() override {
        LoggedWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/xdotool";
        server.with_stdin = true;
        ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--voice", "--quiet"}));
        h->app->config.notification_sounds = false;
        SDL_ShowWindow(h->app->window);
        frames(10);
    }

    // Lets the view settle with stepped frames, then runs the real loop with the pointer first
    // beside `target` and then resting on it, moved by xdotool: true when a drawn frame reported
    // `expect` within 5 s. The loop must also go quiet (no frame drawn for 300 ms) while the
    // pointer stays there.
    bool shows_while_resting(const std::string& target, const std::string& expect) {
        auto& app = *h->app;
        frames(20);
        if (!seen.by_label.count(target)) {
            ADD_FAILURE() << target << " is not drawn";
            return false;
        }
        const JevTestRect r = seen.by_label[target];
        const int x = static_cast<int>((r.min_x + r.max_x) / 2), y = static_cast<int>((r.min_y + r.max_y) / 2);
        const std::string window = std::to_string(reinterpret_cast<uintptr_t>(app.hwnd));
        const auto move_to = [&](int px, int py) {
            int rc = 0;
            jevtest::run_capture("/usr/bin/xdotool mousemove --sync --window " + window + " " + std::to_string(px) + " " +
                                     std::to_string(py) + " 2>&1",
                                 &rc);
            return rc == 0;
        };
        // The real pointer from here on, not the fixture's.
        app.test_input_hook = nullptr;
        jevtest::LiveMarks live;
        jev_set_test_hooks(&live.hooks);
        std::atomic<bool> moved{true}, shown{false}, quiet{false};
        h->run_loop_while([&] {
            moved = move_to(x, static_cast<int>(r.min_y) - 40) && move_to(x, y);
            // Windows that follow the machine's load, as the suite's other waits do.
            const auto give_up = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(5000));
            while (moved && Clock::now() < give_up && !shown) {
                const auto [label, frame] = live.fresh(expect, {});
                shown = !label.empty() && app.last_drawn_frame >= frame;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            uint64_t drawn = app.frames_drawn;
            auto still_since = Clock::now();
            const auto quiet_by = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(5000));
            while (Clock::now() < quiet_by && !quiet) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (app.frames_drawn != drawn) drawn = app.frames_drawn, still_since = Clock::now();
                quiet = Clock::now() - still_since >= std::chrono::milliseconds(300);
            }
        });
        jev_set_test_hooks(nullptr);
        seen.install();
        jevtest::feed_pointer(*h, mouse, left_down, right_down, wheel, &ctrl);
        EXPECT_TRUE(moved) << "xdotool could not move the pointer";
        if (!shown) keep("hover_" + target.substr(0, target.find(':')) + ".png");
        EXPECT_TRUE(quiet) << "the loop kept drawing while the pointer rested on " << target;
        return shown;
    }

    // A click as a quick hand makes it: xdotool moves the pointer onto `target` and clicks, and
    // all of it reaches the window before its next frame, which then has the move, the press and
    // the release in one batch. True when xdotool did it.
    // The xdotool command that moves the pointer onto the middle of `target` and clicks; empty
    // (and a failure) when it is not drawn.
    std::string click_command(const std::string& target) {
        if (!seen.by_label.count(target)) {
            ADD_FAILURE() << target << " is not drawn";
            return {};
        }
        const JevTestRect r = seen.by_label[target];
        const int x = static_cast<int>((r.min_x + r.max_x) / 2), y = static_cast<int>((r.min_y + r.max_y) / 2);
        return "/usr/bin/xdotool mousemove --sync --window " + std::to_string(reinterpret_cast<uintptr_t>(h->app->hwnd)) +
               " " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    }

    bool click_in_one_batch(const std::string& target) {
        const std::string command = click_command(target);
        if (command.empty()) return false;
        int rc = 0;
        jevtest::run_capture(command + " 2>&1", &rc);
        if (rc != 0) return false;
        const auto give_up = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(5000));
        while (Clock::now() < give_up) {
            SDL_PumpEvents();
            if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEBUTTONUP, SDL_MOUSEBUTTONUP) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the click on " << target << " never reached the window";
        return false;
    }

    // The same click while the loop sleeps as the client's does when nothing moves: the wait
    // takes in the move and the press as they come, while the frames after it run as usual.
    bool click_while_waiting(const std::string& target) {
        auto& app = *h->app;
        const std::string command = click_command(target);
        if (command.empty()) return false;
        // Started in the background so that the wait has begun when the pointer moves; if it
        // comes first, the click is one the loop was awake for, which must work too.
        const std::string done = h->dir + "/clicked";
        std::remove(done.c_str());
        jevtest::run_capture("(sleep 0.2; " + command + "; touch " + done + ") >/dev/null 2>&1 &");
        const auto give_up = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(10000));
        bool woken = false;
        while (!woken && Clock::now() < give_up) {
            if (SDL_WaitEventTimeout(nullptr, 100) == 0) continue;
            woken = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEWHEEL) > 0;
            if (!woken) app.step();  // something else woke the loop
        }
        // The frames come once the whole click has been sent, as on a machine that wakes slowly.
        while (woken && access(done.c_str(), F_OK) != 0 && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (woken && access(done.c_str(), F_OK) == 0) return true;
        ADD_FAILURE() << "the click on " << target << " never reached the window";
        return false;
    }

    // Picks DMs and Channels in turn, `rounds` times, each click in one batch or while the loop
    // waits: every click must pick its tab.
    void pick_tabs_in_turn(bool while_waiting, int rounds) {
        const auto click = [&](const std::string& tab) {
            return while_waiting ? click_while_waiting(tab) : click_in_one_batch(tab);
        };
        h->app->test_input_hook = nullptr;  // the real pointer
        frames(5);
        for (int round = 0; round < rounds; ++round) {
            ASSERT_TRUE(click("###dms_tab"));
            frames(4);
            EXPECT_TRUE(state().dm_area_open) << "round " << round << ": the click on DMs was lost";
            ASSERT_TRUE(click("Channels"));
            frames(4);
            EXPECT_FALSE(state().dm_area_open) << "round " << round << ": the click on Channels was lost";
        }
    }
};

std::string frame_command(quarn::MessageType type, const quarn::FriendListResponse& record) {
    quarn::BinaryWriter w;
    quarn::serialize(w, record);
    return "{\"op\": \"frame\", \"type\": " + std::to_string(static_cast<int>(type)) + ", \"hex\": \"" +
           jevtest::to_hex(std::vector<uint8_t>(w.data(), w.data() + w.size())) + "\"}";
}

}  // namespace

TEST_F(Hover, IconButtonTooltipsShowWhileThePointerRests) {
    EXPECT_TRUE(shows_while_resting("+##attach", "tooltip Attach file")) << "the composer's attach button";

    quarn::client::ui::join_voice_channel(state(), *h->app->net, h->app->voice, kLounge);
    ASSERT_TRUE(h->pump_until([&] { return state().voice_channel_id == kLounge && h->app->voice.is_running(); }, 20000));
    EXPECT_TRUE(shows_while_resting("##voice_leave", "tooltip Leave voice channel")) << "the voice panel's leave button";
}

// A pending request's row shows its Accept and Decline buttons while hovered.
TEST_F(Hover, PendingFriendRowShowsItsButtons) {
    auto& s = state();
    quarn::FriendListResponse friends;
    friends.friends = s.friends;
    quarn::FriendInfo asking;
    asking.user_id = 7771;
    asking.username = "asker";
    asking.friend_state = friendship::kRequestReceived;
    asking.requested_at = 1'800'000'000'000;
    friends.friends.push_back(asking);
    ASSERT_TRUE(server.push(frame_command(quarn::MessageType::FriendListResponse, friends)));
    s.dm_area_open = true;
    s.friends_view_open = true;
    s.current_dm_id = 0;
    ASSERT_TRUE(h->pump_until([&] { return seen.by_label.count("friend_row:asker") != 0; }, 10000));
    EXPECT_TRUE(shows_while_resting("friend_row:asker", "Accept:asker"));
}

// A tab lets other items overlap it, and Dear ImGui takes a press on such an item only when the
// pointer was over it the frame before: a move onto the tab and the click in the same frame were
// lost when the pointer came from another item. Each tab is picked by one such batch, several
// times over, coming from the other tab.
TEST_F(Hover, AClickThatArrivesWithTheMoveOntoATabPicksIt) { pick_tabs_in_turn(false, 3); }

// When the click wakes a sleeping loop, SDL's wait has taken the move and the press into its own
// state, while their events wait behind the end of its polling round: a frame that saw the press
// in SDL's state but not its event took it with the hover of the tab the pointer came from.
TEST_F(Hover, AClickThatWakesTheSleepingLoopPicksTheTab) { pick_tabs_in_turn(true, 5); }
