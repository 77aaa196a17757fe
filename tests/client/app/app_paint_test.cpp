// What a frame costs the GPU: the fragments each view's drawing passes, counted by an occlusion
// query around it, against the window's pixels. A region filled by a parent and again by a child
// of the same colour costs a whole extra layer, which llvmpipe pays in full on every frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <functional>
#include <string>

#include "client/app/frame_fragments.h"
#include "tests/client/app/window_test.h"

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
// another of its own colour keeps its border but not a second fill. Windows over the main window
// (settings, popups) still fill their own rectangle over it.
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
        {"paint_dm.png", [&] { s.dm_area_open = true, s.current_dm_id = kDmOne, s.scroll_to_bottom = true; },
         "##DmMessages", 1.6},
        {"paint_friends.png", [&] { s.dm_area_open = s.friends_view_open = true; }, "##FriendsContent", 1.6},
        {"paint_admin.png", [&] { s.admin_view_open = true; }, "##AdminContent", 1.6},
        // The settings window lies over the main window, which is still drawn under it.
        {"paint_settings.png", [&] { h->app->ui->settings_open = true; }, "##Messages", 2.3},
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
}

}  // namespace
