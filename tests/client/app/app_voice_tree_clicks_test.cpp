// The voice rooms of the channel tree in the real App under Xvfb, in a room of the demo server
// while someone in the room above leaves and the rows below move up a row: a click goes to the
// row it began on or to nothing, never to the row that moved under the pointer. A press and its
// release belong to one item, and a room's row (an overlapped item, under its Join or Leave
// button) takes the pointer only from the frame after it came under it; the buttons refuse a
// press on a frame they moved (the click guard).
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/ui/ui_manager.h"
#include "core/records_voice.h"
#include "tests/client/app/demo_voice_window.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/voice_codes.h"

using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

constexpr uint32_t kLounge = 8;   // a voice room of the demo world with three standing members
constexpr uint32_t kGaming = 9;   // the voice room below it, with a text channel of its own
constexpr uint32_t kGeneral = 1;  // the text channel open after sign-in

class VoiceTreeClicks : public jevtest::DemoVoiceWindowTest {
protected:
    VoiceTreeClicks() : DemoVoiceWindowTest("app_voice_tree_clicks", {"--quiet"}) {}
    quarn::client::AppState& state() { return h->app->state; }
    size_t sent(MessageType t) const { return jevtest::frames_of(server, static_cast<uint16_t>(t)).size(); }
    // The Lounge's members as the server would list them, without the last when `one_left`.
    void lounge_list(bool one_left) {
        quarn::VoiceUserList list;
        list.channel_id = kLounge;
        for (const auto& u : lounge_) {
            quarn::VoiceStateUpdate v;
            v.user_id = u.user_id;
            v.channel_id = kLounge;
            v.username = u.username;
            v.session_token = u.session_token;
            list.users.push_back(v);
        }
        if (one_left) list.users.pop_back();
        quarn::BinaryWriter w;
        quarn::serialize(w, list);
        state().handle_message(MessageType::VoiceUserList, w.data(), w.size());
    }

    std::vector<quarn::client::AppState::VoiceUser> lounge_;
};

}  // namespace

TEST_F(VoiceTreeClicks, AClickGoesToTheRowItBeganOnOrToNothingWhenARowAboveLeaves) {
    jevtest::WindowDriver drive(*h);
    SDL_SetWindowSize(h->app->window, 1280, 900);
    h->log_in(server.port, "demo", "demo-pass", false);
    ASSERT_TRUE(drive.step_until([&] {
        return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done && state().voice_users.count(kLounge) &&
               state().threads.count(kGeneral) && drive.seen("##vch9");
    }));
    lounge_ = state().voice_users[kLounge];
    ASSERT_GE(lounge_.size(), 2u);

    // In the room below the Lounge, joined with its row's button.
    ASSERT_TRUE(drive.hover("##vch9"));
    ASSERT_TRUE(drive.click("Join##vbtn"));
    ASSERT_TRUE(drive.step_until([&] { return state().voice_channel_id == kGaming && h->app->voice.running.load(); }, 20000));
    const uint32_t channel = state().current_channel_id;
    ASSERT_TRUE(drive.hover("##vch9"));
    ASSERT_TRUE(drive.visible("Leave##vbtn"));
    for (int i = 0; i < 5; ++i) drive.step();
    const JevTestRect rest = *drive.seen("##vch9"), leave = *drive.seen("Leave##vbtn");
    const size_t leaves = sent(MessageType::VoiceLeave), joins = sent(MessageType::VoiceJoinRequest);
    const auto nothing_happened = [&](const char* what) {
        SCOPED_TRACE(what);
        for (int i = 0; i < 10; ++i) drive.step();
        EXPECT_EQ(state().voice_channel_id, kGaming) << "the click left the room";
        EXPECT_EQ(sent(MessageType::VoiceLeave), leaves);
        EXPECT_EQ(sent(MessageType::VoiceJoinRequest), joins);
        EXPECT_EQ(state().current_channel_id, channel) << "the click opened the room that moved under it";
    };

    // Pressed on Leave; one of the Lounge leaves before the release, which lands a row lower
    // than Leave now stands: nothing is clicked. (Past the double-click time of the Join click at
    // the same place, whose second press Leave would refuse.)
    drive.move_to(ImVec2((leave.min_x + leave.max_x) / 2, (leave.min_y + leave.max_y) / 2));
    const ImGuiIO& io = ImGui::GetIO();
    ASSERT_TRUE(drive.step_until([&] { return ImGui::GetTime() - io.MouseClickedTime[0] > io.MouseDoubleClickTime; }, 5000));
    drive.left_button(true);
    ASSERT_NE(ImGui::GetActiveID(), 0u) << "the press did not take Leave";
    lounge_list(true);
    ASSERT_TRUE(drive.step_until([&] { return drive.seen("##vch9") && drive.seen("##vch9")->min_y < rest.min_y - 10; }, 5000));
    for (int i = 0; i < 3; ++i) drive.step();
    const JevTestRect moved = *drive.seen("##vch9");
    drive.left_button(false);
    drive.move_to(ImVec2(2, 2));
    nothing_happened("released after the row moved away");

    // The member comes back; the pointer rests on the Lounge's last row, just above the room,
    // and the press goes down on the frame the room's row slides under it as the member goes
    // again: the room's row does not take it.
    lounge_list(false);
    ASSERT_TRUE(drive.step_until([&] { return drive.seen("##vch9") && drive.seen("##vch9")->min_y == rest.min_y; }, 5000));
    const ImVec2 at(rest.min_x + 12, (moved.min_y + moved.max_y) / 2);
    drive.move_to(at);
    for (int i = 0; i < 3; ++i) drive.step();
    ASSERT_GT(at.y, moved.min_y);
    ASSERT_LT(at.y, rest.min_y) << "the pointer is not above the room's row";
    lounge_list(true);
    drive.left_button(true);
    const auto under = drive.seen("##vch9");
    ASSERT_TRUE(under && at.y >= under->min_y && at.y <= under->max_y) << "the room's row did not move under the press";
    drive.left_button(false);
    drive.move_to(ImVec2(2, 2));
    nothing_happened("pressed as the row slid under the pointer");

    // Once it has held still there, the row takes a click as any.
    ASSERT_TRUE(drive.click("##vch9"));
    EXPECT_TRUE(drive.step_until([&] { return state().current_channel_id == kGaming; }, 5000))
        << "a click on the settled row did not open its text";
    drive.screenshot(dir, "voice_tree_clicks.png");
}
