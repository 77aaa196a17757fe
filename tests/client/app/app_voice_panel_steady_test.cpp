// The voice panel at the foot of the channel sidebar, in the real App under Xvfb in a voice room
// of the demo server: it stands still while what it shows comes and goes (speech, the mute),
// leaves the channel list the rest of the sidebar, and takes no click that began before it
// appeared under the pointer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

constexpr uint32_t kLounge = 8;  // a voice room of the demo world with three standing members

bool same_rect(const JevTestRect& a, const JevTestRect& b) {
    return a.min_x == b.min_x && a.min_y == b.min_y && a.max_x == b.max_x && a.max_y == b.max_y;
}

std::string text(const JevTestRect& r) {
    return "(" + std::to_string(r.min_x) + "," + std::to_string(r.min_y) + ")-(" + std::to_string(r.max_x) + "," +
           std::to_string(r.max_y) + ")";
}

class VoicePanelSteady : public jevtest::DemoVoiceWindowTest {
protected:
    VoicePanelSteady() : DemoVoiceWindowTest("app_voice_panel_steady") {}
    void log_in(jevtest::WindowDriver& drive) {
        auto& state = h->app->state;
        h->log_in(server.port, "demo", "demo-pass", false);
        ASSERT_TRUE(drive.step_until([&] {
            // The general channel's threads too: their row above the room's moves it down.
            return state.connection_state == conn::kLoggedIn && h->app->ui->splash_done && state.voice_users.count(kLounge) &&
                   state.threads.count(1);
        }));
    }
    void resize(jevtest::WindowDriver& drive, int w, int hgt) {
        SDL_SetWindowSize(h->app->window, w, hgt);
        // The sidebar reaches down to the window's foot once the new size is laid out.
        ASSERT_TRUE(drive.step_until([&] {
            int ww = 0, wh = 0;
            SDL_GetWindowSize(h->app->window, &ww, &wh);
            const auto sidebar = drive.seen("##Sidebar");
            return ww == w && wh == hgt && sidebar && sidebar->max_y > hgt - 40;
        }));
        for (int i = 0; i < 3; ++i) drive.step();
    }
    // Signed in at 1280x720 and in the Lounge with its three others, the noise gate opening on
    // the microphone's bursts and closing between them.
    void join_the_lounge(jevtest::WindowDriver& drive) {
        auto& state = h->app->state;
        auto& voice = h->app->voice;
        h->app->config.noise_gate_threshold = 0.05f;
        log_in(drive);
        resize(drive, 1280, 720);
        ASSERT_TRUE(drive.click("##vch8"));
        ASSERT_TRUE(drive.step_until([&] {
            const auto it = state.voice_users.find(kLounge);
            return voice.running.load() && it != state.voice_users.end() && it->second.size() == 4 &&
                   std::any_of(it->second.begin(), it->second.end(), [&](const auto& u) { return u.user_id == state.own_user_id; });
        }));
    }
    std::vector<quarn::VoiceStateUpdate> state_updates() const {
        return jevtest::sent_records<quarn::VoiceStateUpdate>(server, MessageType::VoiceStateUpdate);
    }
    size_t joins() const { return jevtest::frames_of(server, static_cast<uint16_t>(MessageType::VoiceJoinRequest)).size(); }

};

// The second press of a double click on the room's row lands where the panel's own buttons
// appear once the first has joined: the user joins, and is neither deafened nor muted.
TEST_F(VoicePanelSteady, ADoubleClickOnAVoiceRoomJoinsItAndPressesNothingThatAppeared) {
    auto& voice = h->app->voice;
    jevtest::WindowDriver drive(*h);
    // The harness's frames advance Dear ImGui's clock as an idle machine's would, so that two
    // presses four frames apart are a double click however loaded this machine is.
    drive.frame_seconds = 1.0f / 60;
    log_in(drive);
    // The general channel's threads open: the room's row lies lower, where a window the
    // smallest size allows puts the panel's buttons.
    h->app->state.expanded_thread_channels.insert(1);
    // The second press comes on the frame the panel first shows, or two frames after it.
    for (const int idle_frames : {0, 2}) {
        SCOPED_TRACE("frames between the presses: " + std::to_string(idle_frames));
        resize(drive, 1280, 720);
        ASSERT_TRUE(drive.visible("##vch8"));
        const JevTestRect row = *drive.seen("##vch8");
        // Where the own buttons appear: joined with a click, then left.
        ASSERT_TRUE(drive.click("##vch8"));
        ASSERT_TRUE(drive.visible("##voice_headphones", 20000));
        for (int i = 0; i < 5; ++i) drive.step();
        const JevTestRect phones = *drive.seen("##voice_headphones");
        ASSERT_TRUE(drive.click("##voice_leave"));
        ASSERT_TRUE(drive.step_until([&] { return !drive.seen("##voice_headphones") && !voice.running.load(); }));
        // A window whose room row lies where the headphone button will stand.
        const float row_y = (row.min_y + row.max_y) / 2, phones_y = (phones.min_y + phones.max_y) / 2;
        const int height = 720 + static_cast<int>(row_y - phones_y);
        ASSERT_GE(height, 480) << "the window cannot be made short enough for the room's row to lie under the panel";
        resize(drive, 1280, height);
        ASSERT_TRUE(drive.visible("##vch8"));
        const JevTestRect row_now = *drive.seen("##vch8");
        const ImVec2 at((phones.min_x + phones.max_x) / 2, (row_now.min_y + row_now.max_y) / 2);
        ASSERT_GE(at.x, row_now.min_x);
        ASSERT_LE(at.x, row_now.max_x);

        const size_t joins_before = joins(), updates_before = state_updates().size();
        drive.move_to(at);
        drive.left_button(true);
        drive.left_button(false);
        for (int i = 0; i < idle_frames; ++i) drive.step();
        drive.left_button(true);
        ASSERT_TRUE(drive.seen("##voice_headphones")) << "the panel was not there at the second press";
        const JevTestRect under = *drive.seen("##voice_headphones");
        ASSERT_TRUE(at.x >= under.min_x && at.x <= under.max_x && at.y >= under.min_y && at.y <= under.max_y)
            << "the second press does not land on the headphone button " << text(under);
        drive.left_button(false);
        drive.move_to(ImVec2(2, 2));
        ASSERT_TRUE(drive.step_until([&] { return joins() == joins_before + 1 && voice.running.load(); }));
        for (int i = 0; i < 20; ++i) drive.step();
        EXPECT_FALSE(voice.deafened.load()) << "the second press deafened the user";
        EXPECT_FALSE(voice.muted.load()) << "the second press muted the user";
        const auto updates = state_updates();
        for (size_t i = updates_before; i < updates.size(); ++i) {
            EXPECT_FALSE(updates[i].deafened) << "the server heard a deafen";
            EXPECT_FALSE(updates[i].muted) << "the server heard a mute";
        }
        EXPECT_EQ(h->app->state.voice_channel_id, kLounge) << "the second press left the room";
        if (idle_frames == 0) drive.screenshot(dir, "voice_double_click.png");
        // Back out for the next round, undeafened whatever happened.
        voice.set_deafened(false);
        voice.set_muted(false);
        ASSERT_TRUE(drive.click("##voice_leave"));
        ASSERT_TRUE(drive.step_until([&] { return !drive.seen("##voice_headphones") && !voice.running.load(); }));
    }
}

// In the room with three others while speech comes and goes and the microphone is muted and
// unmuted, at the default size and the smallest: the own buttons and the panel keep their
// rectangles from frame to frame, the panel holds all it draws, the channel list has the rest
// of the sidebar, and the sidebar itself never scrolls.
TEST_F(VoicePanelSteady, HoldsStillWhileSpeechComesAndGoesAndLeavesTheListItsRoom) {
    auto& voice = h->app->voice;
    jevtest::WindowDriver drive(*h);
    join_the_lounge(drive);
    if (HasFatalFailure()) return;
    const float gap = 4;  // the style's item spacing
    const char* const steady[] = {"##voice_mic", "##voice_headphones", "##voice_leave", "##VoicePanel", "##ChannelList"};
    for (const auto& [w, hgt] : {std::pair{1280, 720}, std::pair{640, 480}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(hgt));
        resize(drive, w, hgt);
        ASSERT_TRUE(drive.visible("##voice_mic"));
        for (int i = 0; i < 5; ++i) drive.step();
        std::map<std::string, JevTestRect> first;
        for (const char* label : steady) {
            ASSERT_TRUE(drive.seen(label)) << label;
            first[label] = *drive.seen(label);
        }
        // The panel holds its content, the list the rest, and nothing is over.
        const JevTestRect sidebar = *drive.seen("##Sidebar"), panel = first["##VoicePanel"], list = first["##ChannelList"];
        ASSERT_TRUE(drive.seen("voice panel end"));
        EXPECT_NEAR(drive.seen("voice panel end")->min_y, panel.max_y, 1.0) << "the panel is not as high as what it draws";
        EXPECT_NEAR(list.max_y + gap, panel.min_y, 0.5);
        EXPECT_NEAR(panel.max_y, sidebar.max_y - 8, 1.0) << "the panel does not end at the sidebar's foot " << text(panel);
        EXPECT_GE(list.max_y - list.min_y, 100) << "the channel list was squeezed";
        ASSERT_TRUE(drive.seen("Disconnect"));
        EXPECT_LE(drive.seen("Disconnect")->max_y, panel.max_y + 0.5) << "the panel's last row is cut";
        // Speech comes and goes, the microphone is muted and unmuted: nothing moves.
        bool spoke = false, paused = false;
        int mutes = 0;
        const auto hold_still = [&] {
            for (const char* label : steady) {
                const auto r = drive.seen(label);
                if (!r || !same_rect(*r, first[label])) {
                    ADD_FAILURE() << label << " moved from " << text(first[label]) << " to " << (r ? text(*r) : "nowhere");
                    return false;
                }
            }
            return true;
        };
        ASSERT_TRUE(drive.step_until([&] {
            if (!hold_still()) return true;
            (drive.seen("TRANSMITTING") ? spoke : paused) = true;
            return spoke && paused;
        }));
        EXPECT_TRUE(spoke && paused) << "the microphone's bursts did not open and close it";
        for (; mutes < 2; ++mutes) {
            const bool was = voice.muted.load();
            ASSERT_TRUE(drive.click("##voice_mic"));
            ASSERT_TRUE(drive.step_until([&] { return voice.muted.load() != was; }));
            for (int i = 0; i < 10 && hold_still(); ++i) drive.step();
            if (HasFailure()) break;
        }
        // The wheel over the panel scrolls neither it nor the sidebar.
        ASSERT_TRUE(drive.seen("Share Screen"));
        const JevTestRect share = *drive.seen("Share Screen");
        drive.scroll_at((share.min_x + share.max_x) / 2, (share.min_y + share.max_y) / 2, -3);
        hold_still();
        drive.screenshot(dir, "voice_panel_" + std::to_string(w) + "x" + std::to_string(hgt) + ".png");
    }
}

// In the room with three others, at the default size and the smallest: the channel list keeps
// its rows (every text channel and the two peopled voice rooms of the demo at 1280x720, a few
// channels at 640x480)
// beside the panel, whose controls stand inside the window and in the panel and keep their
// places from frame to frame while speech comes and goes.
TEST_F(VoicePanelSteady, TheChannelListKeepsItsRowsAndThePanelsControlsStayInTheWindow) {
    auto& state = h->app->state;
    jevtest::WindowDriver drive(*h);
    join_the_lounge(drive);
    if (HasFatalFailure()) return;
    const char* const controls[] = {"##voice_mic", "##voice_headphones", "##voice_leave", "FX##voice", "Spatial##voice",
                                    "Share Screen", "Soundboard", "Settings##voice", "Disconnect"};
    const std::vector<std::string> text_rows = {"##ch1", "##ch2", "##ch3", "##ch4", "##ch5", "##ch6", "##ch7"};
    // Lounge with the user and three others and Gaming with two: Music below them is the list's
    // twentieth row, which scrolls in.
    const std::vector<std::string> voice_rows = {"##vch8", "##vch9"};
    struct Size {
        int w, h;
        size_t least_rows;  // of the rows above, wholly inside the list without scrolling it
    };
    for (const Size size : {Size{1280, 720, text_rows.size() + voice_rows.size()}, Size{640, 480, 3}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        resize(drive, size.w, size.h);
        ASSERT_TRUE(drive.visible("##voice_mic"));
        for (int i = 0; i < 5; ++i) drive.step();
        drive.screenshot(dir, "voice_list_" + std::to_string(size.w) + "x" + std::to_string(size.h) + ".png");
        ASSERT_TRUE(drive.seen("##ChannelList") && drive.seen("##VoicePanel"));
        const JevTestRect list = *drive.seen("##ChannelList"), panel = *drive.seen("##VoicePanel");
        size_t whole = 0;
        std::string missing;
        for (const std::vector<std::string>* rows : {&text_rows, &voice_rows})
            for (const std::string& label : *rows) {
                const auto r = drive.seen(label);
                if (r && r->min_y >= list.min_y - 0.5f && r->max_y <= list.max_y + 0.5f) ++whole;
                else missing += " " + label;
            }
        EXPECT_GE(whole, size.least_rows) << "rows not wholly in the list " << text(list) << ":" << missing;
        // The first rows in their order from the list's top: it is not scrolled.
        ASSERT_TRUE(drive.seen("##ch1"));
        EXPECT_LT(drive.seen("##ch1")->min_y, drive.seen("##ch1")->max_y);
        // Nine minutes in, the header's timer keeps inside the panel beside what is left of the name.
        state.voice_session_start = std::chrono::system_clock::now() - std::chrono::seconds(9 * 60 + 30);
        drive.step();
        drive.step();
        const auto timer = drive.seen_prefix("voice timer");
        ASSERT_TRUE(timer);
        ASSERT_TRUE(drive.seen(*timer));
        EXPECT_LE(drive.seen(*timer)->max_x, panel.max_x + 0.5f) << *timer << " " << text(*drive.seen(*timer)) << " runs past the panel";
        std::map<std::string, JevTestRect> first;
        for (const char* label : controls) {
            const auto r = drive.seen(label);
            ASSERT_TRUE(r) << label;
            EXPECT_TRUE(r->min_x >= panel.min_x - 0.5f && r->max_x <= panel.max_x + 0.5f && r->min_y >= panel.min_y - 0.5f &&
                        r->max_y <= panel.max_y + 0.5f)
                << label << " " << text(*r) << " is not inside the panel " << text(panel);
            EXPECT_TRUE(r->min_x >= 0 && r->min_y >= 0 && r->max_x <= size.w && r->max_y <= size.h)
                << label << " " << text(*r) << " is not inside the window";
            first[label] = *r;
        }
        // Speech comes and goes: no control moves.
        bool spoke = false, paused = false, moved = false;
        ASSERT_TRUE(drive.step_until([&] {
            for (const char* label : controls) {
                const auto r = drive.seen(label);
                if (!r || !same_rect(*r, first[label])) {
                    ADD_FAILURE() << label << " moved from " << text(first[label]) << " to " << (r ? text(*r) : "nowhere");
                    moved = true;
                }
            }
            (drive.seen("TRANSMITTING") ? spoke : paused) = true;
            return moved || (spoke && paused);
        }));
    }
}

}  // namespace
