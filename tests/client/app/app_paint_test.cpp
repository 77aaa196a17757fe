// What a frame costs the GPU: the fragments each view's drawing passes, counted by an occlusion
// query around it, against the window's pixels. A region filled by a parent and again by a child
// of the same colour costs a whole extra layer, which llvmpipe pays in full on every frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/app/frame_fragments.h"
#include "tests/client/app/window_test.h"

// Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

constexpr uint64_t kDmOne = 5001;  // the demo's conversation with its user 101

class PaintCost : public jevtest::LoggedWindowTest {
protected:
    PaintCost() : LoggedWindowTest("app_paint") {}

    // Fragments per window pixel of the frame saved as `shot`.
    double layers(const std::string& shot) {
        quarn::client::FrameFragments& f = quarn::client::frame_fragments();
        f.counting = true;
        f.count = 0;
        keep(shot);
        f.counting = false;
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const double pixels = static_cast<double>(size.x) * static_cast<double>(size.y);
        const double n = static_cast<double>(f.count) / pixels;
        std::printf("%s: %.0fx%.0f, %llu fragments, %.2f per pixel\n", shot.c_str(), size.x, size.y,
                    static_cast<unsigned long long>(f.count), n);
        RecordProperty(shot, std::to_string(n));
        return n;
    }
};

// Each view lays its backgrounds once: the window's colour is the frame's clear, and a pane over
// another of its own colour keeps its border but not a second fill. What an opaque window over
// the main window hides is not drawn.
TEST_F(PaintCost, EachViewFillsItsPixelsAboutOnce) {
    frames(5);
    const double login = layers("paint_login.png");
    EXPECT_GT(login, 0) << "the query counted nothing";
    EXPECT_LE(login, 1.6);

    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    auto& s = state();
    ASSERT_TRUE(h->pump_until(
        [&] { return s.history_loaded.count(s.current_channel_id) && !s.online_users.empty() && !s.friends.empty(); },
        15000));
    ASSERT_TRUE(h->pump_until([&] { return s.public_key_uploaded == 1 && s.dm_conversation_keys.count(kDmOne) != 0; },
                              20000));
    frames(10);

    struct View {
        const char* shot;
        std::function<void()> open;
        const char* child;
        double bound;
    } views[] = {
        {"paint_main.png", [] {}, "##Messages", 1.6},
        {"paint_dm.png", [&] { s.dm_area_open = true, s.current_dm_id = kDmOne, s.dm_scroll_to_bottom = true; },
         "##DmMessages", 1.6},
        {"paint_friends.png", [&] { s.dm_area_open = s.friends_view_open = true; }, "##FriendsContent", 1.6},
        {"paint_admin.png", [&] { s.admin_view_open = true; }, "##AdminContent", 1.6},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.shot);
        s.dm_area_open = s.friends_view_open = s.admin_view_open = false;
        s.current_dm_id = 0;
        h->app->ui->settings_open = false;
        v.open();
        frames(10);
        EXPECT_TRUE(shown_now(v.child));
        EXPECT_LE(layers(v.shot), v.bound);
    }

    // The settings window lies over the main window: what it and its panes hide is left out, and
    // the frame is the same as with everything drawn.
    s.dm_area_open = s.friends_view_open = s.admin_view_open = false;
    s.current_dm_id = 0;
    h->app->ui->settings_open = true;
    // A toast fading out would change the picture between the two frames compared.
    ASSERT_TRUE(h->pump_until([&] { return s.toasts.empty(); }, 30000));
    quarn::client::FrameFragments& f = quarn::client::frame_fragments();
    for (const auto& [w, hgt] : {std::pair{1280, 720}, std::pair{800, 600}, std::pair{1920, 1080}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(hgt);
        SCOPED_TRACE(size);
        SDL_SetWindowSize(h->app->window, w, hgt);
        frames(10);
        EXPECT_TRUE(shown_now("##settings_page"));
        EXPECT_TRUE(shown_now("##Messages"));
        f.draw_covered = true;
        const double everything = layers("paint_settings_all_" + size + ".png");
        const std::vector<uint8_t> all = h->app->test_frames->pixels;
        f.draw_covered = false;
        const double covered = layers("paint_settings_" + size + ".png");
        const std::vector<uint8_t>& cut = h->app->test_frames->pixels;
        EXPECT_LE(covered, 1.6);
        EXPECT_LT(covered, everything);
        ASSERT_EQ(cut.size(), all.size());
        size_t differ = 0;
        for (size_t i = 0; i < cut.size(); i += 4) differ += std::memcmp(&cut[i], &all[i], 4) != 0;
        EXPECT_EQ(differ, 0u) << "pixels that differ from the frame drawn whole";
    }
}

// The real loop of a shown window that holds the X input focus, with the composer's caret in it.
class FocusedIdle : public jevtest::LoggedWindowTest {
protected:
    FocusedIdle() : LoggedWindowTest("app_paint_idle") { own_display = true; }  // focus is set here

    void TearDown() override {
        if (display) XCloseDisplay(display);
        LoggedWindowTest::TearDown();
    }
    // Runs the loop for `skip_ms` and then `ms` more, with no input; the frames drawn in the second part.
    uint64_t drawn_while_idle(int skip_ms, int ms) {
        auto& app = *h->app;
        std::atomic<uint64_t> drawn{0};
        h->run_loop_while([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(skip_ms));
            const uint64_t d0 = app.frames_drawn;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            drawn = app.frames_drawn - d0;
        });
        return drawn;
    }
    // Runs the loop with no input until `frames` more frames are drawn or `ms` pass; the frames drawn.
    uint64_t drawn_within(uint64_t frames, int ms) {
        auto& app = *h->app;
        std::atomic<uint64_t> drawn{0};
        h->run_loop_while([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            // Counted from the frame after the loop's first, which may be drawn for starting.
            const uint64_t entry = app.frames_drawn;
            while (app.frames_drawn == entry && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const uint64_t d0 = app.frames_drawn;
            while (app.frames_drawn - d0 < frames && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            drawn = app.frames_drawn - d0;
        });
        return drawn;
    }
    Display* display = nullptr;
};

// The caret blinks while the user is about, each blink drawn only where the caret is (in the empty
// composer its list comes and goes with it), and once nobody has touched the window for ten
// seconds it stays shown and the loop sleeps. What the window then shows, drawn in parts all
// along, is what a whole redraw shows.
TEST_F(FocusedIdle, TheCaretStopsBlinkingOnceNobodyTouchesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    auto& app = *h->app;
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(state().current_channel_id) && state().toasts.empty(); },
                              15000));
    SDL_ShowWindow(app.window);
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetInputFocus(display, static_cast<Window>(reinterpret_cast<uintptr_t>(app.hwnd)), RevertToParent, CurrentTime);
    XSync(display, False);
    app.ui->input_bar.field.focus_request = true;
    ASSERT_TRUE(h->pump_until([] { return GImGui->ActiveId != 0 && GImGui->InputTextState.ID == GImGui->ActiveId; }, 10000))
        << "the composer did not take the caret";
    const ImGuiID composer = GImGui->ActiveId;
    app.window_focused = true;
    app.test_frames_in_part = true;

    // Right after an input the caret blinks, two changes every 1.2 s, each drawn without input
    // until the ten seconds are up. A loaded machine draws them late, so three are waited for.
    app.last_input_ms = app.now();
    const auto blink_start = std::chrono::steady_clock::now();
    const uint64_t in_part0 = app.frames_drawn_in_part;
    const uint64_t blinking = drawn_within(3, 9000);
    const uint64_t blinks_in_part = app.frames_drawn_in_part - in_part0;
    std::printf("blinking: %llu frames drawn (%llu in part) in %lld ms\n", static_cast<unsigned long long>(blinking),
                static_cast<unsigned long long>(blinks_in_part),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - blink_start)
                                           .count()));
    EXPECT_GE(blinking, 3u);
    // The loop's first frame may be drawn whole; each blink after it in part.
    EXPECT_GE(blinks_in_part, blinking) << "blinks drawn whole";
    EXPECT_TRUE(ImGui::GetIO().ConfigInputTextCursorBlink);

    // Twenty seconds after it: at most the frame that shows the caret for good, then nothing.
    app.last_input_ms = app.now() - 20000;
    const uint64_t still = drawn_while_idle(1500, 3000);
    std::printf("left alone, 3 s: %llu frames drawn\n", static_cast<unsigned long long>(still));
    EXPECT_EQ(still, 0u);
    EXPECT_FALSE(ImGui::GetIO().ConfigInputTextCursorBlink);
    EXPECT_EQ(GImGui->ActiveId, composer) << "the composer still holds the caret";
    ASSERT_TRUE(app.test_frames->read_pixels());
    const std::vector<uint8_t> parts = app.test_frames->pixels;
    app.test_frames_in_part = false;
    keep("paint_caret_steady.png");
    const std::vector<uint8_t>& whole = app.test_frames->pixels;
    ASSERT_EQ(parts.size(), whole.size());
    size_t differ = 0;
    for (size_t i = 0; i < parts.size(); i += 4) differ += std::memcmp(&parts[i], &whole[i], 4) != 0;
    EXPECT_EQ(differ, 0u) << "pixels drawn in parts that differ from the frame drawn whole";
}

}  // namespace
