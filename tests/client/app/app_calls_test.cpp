// DM calls and voice-channel entry in the real App under Xvfb against the fixture's call world:
// the records the call layer sends, its questions, the ring dialog and the call strip, with
// other accounts played by tests/tools/app_driver processes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "client/av/voice_actions.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/records_voice.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::Driver;
using jevtest::Frame;
using jevtest::WindowDriver;
using quarn::MessageType;
namespace conn = quarn::client::conn;
namespace ui = quarn::client::ui;
namespace dm_call = quarn::client::dm_call;

namespace {

constexpr uint64_t kConversation = 77;

class Calls : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        h = std::make_unique<AppHarness>("app_calls");
        dir = h->dir;
        if (!jevtest::make_server_key(dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        jevtest::write_file(dir + "/mic.raw", "");
        jevtest::use_disk_audio(dir + "/mic.raw", dir + "/speakers.raw");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->voice_log_dir = dir;
        h->app->config.notification_sounds = false;
        drive = std::make_unique<WindowDriver>(*h);
    }
    void TearDown() override {
        drive.reset();
        server.kill();
        h.reset();
        unsetenv("SDL_AUDIODRIVER");
        if (!HasFailure() && !dir.empty()) std::filesystem::remove_all(dir);
    }
    void sign_in(const std::vector<std::string>& users) {
        std::vector<std::string> args = {"--voice", "--calls", "--call-conversation", std::to_string(kConversation)};
        for (const std::string& u : users) args.insert(args.end(), {"--user", u + ":pass-" + u});
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
        h->log_in(server.port, users[0], "pass-" + users[0], false);
        ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && !state().dm_conversations.empty(); }));
        ASSERT_TRUE(drive->step_until([&] { return h->app->ui->splash_done; }));
    }
    // Another account in its own client process, signed in.
    std::unique_ptr<Driver> other(const std::string& name) {
        std::filesystem::create_directories(dir + "/" + name);
        auto d = std::make_unique<Driver>(dir + "/" + name, dir + "/mic.raw", dir + "/" + name + "_out.raw");
        EXPECT_EQ(d->cmd("login " + std::to_string(server.port) + " " + name + " pass-" + name), "ok");
        EXPECT_EQ(d->cmd("set notification_sounds=0"), "ok");
        return d;
    }
    std::vector<uint16_t> types() const {
        std::vector<uint16_t> out;
        for (const Frame& f : server.frames())
            if ((f.type >= 0x0500 && f.type <= 0x0502) || (f.type >= 0x080A && f.type <= 0x080E)) out.push_back(f.type);
        return out;
    }
    size_t count(MessageType t) const {
        size_t n = 0;
        for (uint16_t x : types()) n += x == static_cast<uint16_t>(t);
        return n;
    }
    bool arrived(MessageType t, size_t n) {
        return drive->step_until([&] { return count(t) >= n; });
    }
    std::string shot(const std::string& name) { return drive->screenshot(dir, name); }
    quarn::client::AppState& state() { return h->app->state; }
    quarn::client::NetworkClient& net() { return *h->app->net; }
    quarn::client::VoiceClient& voice() { return h->app->voice; }

    std::unique_ptr<AppHarness> h;
    std::unique_ptr<WindowDriver> drive;
    std::string dir;
    ChatServer server;
};

// Channel entry: a repeated join sends nothing, a switch sends only the join, leaving ends the
// timed session in the log at once; calling from a channel asks first and leaves it.
TEST_F(Calls, ChannelEntryAndCallingFromAChannel) {
    sign_in({"ann", "bob"});
    ui::join_voice_channel(state(), net(), voice(), 5);
    ASSERT_TRUE(drive->step_until([&] { return voice().running.load(); }));
    ui::join_voice_channel(state(), net(), voice(), 5);
    ui::join_voice_channel(state(), net(), voice(), 6);
    EXPECT_FALSE(voice().running.load()) << "the switch stops the old channel's voice";
    ASSERT_TRUE(drive->step_until([&] { return voice().running.load() && state().voice_channel_id == 6; }));
    EXPECT_EQ(count(MessageType::VoiceJoinRequest), 2u);
    EXPECT_EQ(count(MessageType::VoiceLeave), 0u);

    // Two minutes in the channel: the leave writes the session's line at once.
    state().voice_session_start = std::chrono::system_clock::now() - std::chrono::seconds(120);
    ui::leave_channel_voice(state(), net(), voice());
    EXPECT_FALSE(voice().running.load());
    EXPECT_EQ(state().voice_channel_id, 0u);
    EXPECT_EQ(state().voice_session_token, quarn::SessionToken{});
    std::istringstream log(jevtest::read_file(dir + "/voice_sessions.log"));
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_NE(line.find("|120|"), std::string::npos) << line;
    ASSERT_TRUE(arrived(MessageType::VoiceLeave, 1));

    // Not in a channel and no call: one DmCallStart, no question.
    ui::start_call(state(), net(), voice(), kConversation);
    EXPECT_FALSE(state().confirm.has_value());
    ASSERT_TRUE(arrived(MessageType::DmCallStart, 1));
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.state == dm_call::kRinging && state().dm_call.outgoing; }));
    EXPECT_TRUE(drive->visible("Calling bob"));
    shot("calling_strip.png");
    drive->click("Cancel##dm_call_strip");
    ASSERT_TRUE(arrived(MessageType::DmCallEnd, 1));
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.state == dm_call::kIdle; }));

    // From a channel, calling asks first; confirming leaves, then calls.
    ui::join_voice_channel(state(), net(), voice(), 5);
    ASSERT_TRUE(drive->step_until([&] { return voice().running.load(); }));
    ui::start_call(state(), net(), voice(), kConversation);
    ASSERT_TRUE(state().confirm.has_value());
    EXPECT_EQ(state().confirm->title, "Leave the voice channel?");
    EXPECT_EQ(state().confirm->message, "Calling leaves the voice channel.");
    EXPECT_EQ(count(MessageType::DmCallStart), 1u);
    shot("leave_and_call.png");
    ASSERT_TRUE(drive->click("##confirm_go"));
    ASSERT_TRUE(arrived(MessageType::DmCallStart, 2));
    const std::vector<uint16_t> t = types();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], static_cast<uint16_t>(MessageType::VoiceLeave)) << "the channel is left before the call";
    EXPECT_EQ(state().voice_channel_id, 0u);
}

// Bob is rung by ann: the dialog, accept, the strip with its timer, a second call waiting,
// declining it, and hanging up. Voice runs for the call while it is active.
TEST_F(Calls, RingAcceptWaitingCallAndHangUp) {
    sign_in({"bob", "ann", "cat"});
    auto ann = other("ann");
    auto cat = other("cat");
    ASSERT_EQ(ann->cmd("call " + std::to_string(kConversation)), "ok");
    ASSERT_TRUE(drive->visible("Incoming call##dm_ring", 20000));
    EXPECT_TRUE(drive->visible("Group call")) << "the conversation has more members than the caller";
    shot("ring_dialog.png");
    ASSERT_TRUE(drive->click("Accept##dm_ring"));
    ASSERT_TRUE(arrived(MessageType::DmCallAccept, 1));
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.state == dm_call::kInProgress; }));
    EXPECT_EQ(ann->cmd("wait_call 2"), "ok");
    ASSERT_TRUE(drive->step_until([&] { return voice().running.load(); })) << "the voice pump starts the call's voice";
    // The accept opened the conversation, whose call bar has the controls.
    ASSERT_TRUE(drive->visible("Hang Up"));
    EXPECT_FALSE(drive->seen("##dm_call_strip")) << "no strip over the call's own conversation";
    shot("dm_call_bar.png");
    // Elsewhere the strip carries them.
    state().navigate_friends();
    ASSERT_TRUE(drive->visible("In call with ann, cat"));
    EXPECT_TRUE(drive->visible("Hang Up"));
    shot("call_strip.png");

    // Cat, rung as well, declines ann's call and calls itself: that call waits, and the dialog
    // names what accepting it would end.
    ASSERT_EQ(cat->cmd("wait_call 1"), "ok");
    ASSERT_EQ(cat->cmd("decline"), "ok");
    ASSERT_EQ(cat->cmd("call " + std::to_string(kConversation)), "ok");
    ASSERT_TRUE(drive->step_until([&] { return state().incoming_dm_call.state == dm_call::kRinging; }));
    ASSERT_TRUE(drive->visible("cost: Accepting ends your call with ann, cat."));
    EXPECT_FALSE(drive->seen("Open conversation##dm_ring")) << "a waiting call has no Open conversation";
    shot("waiting_call.png");
    const uint32_t waiting_id = state().incoming_dm_call.call_id;
    ASSERT_TRUE(drive->click("Decline##dm_ring"));
    const auto declined = [&] {
        for (const auto& d : jevtest::sent_records<quarn::DmCallDecline>(server, MessageType::DmCallDecline))
            if (d.call_id == waiting_id) return true;
        return false;
    };
    ASSERT_TRUE(drive->step_until(declined));
    EXPECT_EQ(state().incoming_dm_call.state, dm_call::kIdle);
    EXPECT_EQ(state().dm_call.state, dm_call::kInProgress) << "declining the waiting call keeps the current one";

    // Hang Up only asks the server; the slot empties with its answer and the voice stops.
    ASSERT_TRUE(drive->click("Hang Up"));
    ASSERT_TRUE(arrived(MessageType::DmCallEnd, 1));
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.state == dm_call::kIdle && !voice().running.load(); }));
    // Ann's call is over too, and cat's, still ringing for her, moves up into her main slot.
    EXPECT_EQ(ann->cmd("wait_call 1"), "ok");
}

// A call that rings in the conversation on screen is answered from the conversation's own bar,
// since the ring dialog keeps away from it: without the bar nothing rang at all.
TEST_F(Calls, ACallRingingInTheOpenConversationIsAnsweredFromItsBar) {
    sign_in({"bob", "ann"});
    auto ann = other("ann");
    state().navigate_dm(kConversation, 0);
    ASSERT_TRUE(drive->step_until([&] { return state().current_dm_id == kConversation; }));
    ASSERT_EQ(ann->cmd("call " + std::to_string(kConversation)), "ok");
    ASSERT_TRUE(drive->visible("##incoming_call", 20000)) << "nothing rings in the open conversation";
    EXPECT_FALSE(drive->seen("Incoming call##dm_ring")) << "the dialog keeps away from the call's conversation";
    shot("ring_bar.png");
    ASSERT_TRUE(drive->click("Accept##incoming_call"));
    ASSERT_TRUE(arrived(MessageType::DmCallAccept, 1));
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.state == dm_call::kInProgress; }));
    ASSERT_TRUE(drive->visible("Hang Up"));
    EXPECT_FALSE(drive->seen("##incoming_call"));
    EXPECT_EQ(ann->cmd("hangup"), "ok");
}

// A call the server refuses, or never answers, ends in a notice on screen instead of in nothing:
// the call action fills no slot until the server's offer comes.
TEST_F(Calls, ACallTheServerDoesNotStartEndsInANotice) {
    server.with_stdin = true;
    sign_in({"bob", "ann"});
    auto ann = other("ann");
    const auto toast_drawn = [&](const std::string& text) {
        return drive->step_until(
            [&] {
                for (size_t i = 0; i < state().toasts.size(); ++i)
                    if (state().toasts[i].text == text) return drive->seen("##toast 0").has_value();
                return false;
            },
            25000);
    };
    const auto waiting = [&] {
        return std::count_if(state().awaited_requests.begin(), state().awaited_requests.end(),
                             [](const auto& a) { return a.sent == MessageType::DmCallStart; });
    };
    // Answered: the offer ends the wait, nothing more is said.
    ui::start_call(state(), net(), voice(), kConversation);
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.outgoing && state().dm_call.call_id != 0; }));
    EXPECT_EQ(waiting(), 0);
    drive->click("Cancel##dm_call_strip");
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.state == dm_call::kIdle; }));
    // A conversation the user is not a member of: the server ends it as call 0.
    constexpr uint64_t kNotMine = 999;
    ui::start_call(state(), net(), voice(), kNotMine);
    ASSERT_TRUE(toast_drawn("The server refused the call"));
    EXPECT_EQ(waiting(), 0);
    shot("call_refused.png");
    // No answer at all: told when the wait runs out.
    ASSERT_TRUE(server.push_and_wait(R"({"op": "withhold", "types": [2058]})", "WITHHOLD"));
    ui::start_call(state(), net(), voice(), kConversation);
    ASSERT_TRUE(arrived(MessageType::DmCallStart, 3));
    ASSERT_TRUE(toast_drawn("The call did not start: the server did not answer"));
    EXPECT_EQ(state().dm_call.state, dm_call::kIdle);
    EXPECT_EQ(waiting(), 0);
}

// In the default 1280 x 720 window a one-to-one call's bar holds all its rows, the tag and the
// controls wrapping below the timer when they do not fit beside it.
TEST_F(Calls, TheCallBarHoldsItsControlsInTheDefaultWindow) {
    sign_in({"bob", "ann"});
    auto ann = other("ann");
    SDL_SetWindowSize(h->app->window, 1280, 720);
    ASSERT_EQ(ann->cmd("call " + std::to_string(kConversation)), "ok");
    ASSERT_TRUE(drive->visible("Incoming call##dm_ring", 20000));
    ASSERT_TRUE(drive->click("Accept##dm_ring"));
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.state == dm_call::kInProgress; }));
    ASSERT_TRUE(drive->visible("Hang Up"));
    ASSERT_TRUE(drive->visible("Through server"));
    int w = 0, hgt = 0;
    SDL_GetWindowSize(h->app->window, &w, &hgt);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(hgt, 720);
    for (int i = 0; i < 3; ++i) drive->step();
    shot("dm_call_bar_1280.png");
    const auto bar = drive->seen("##active_call");
    ASSERT_TRUE(bar);
    for (const char* label : {"Through server", "Share Screen##p2pshare_off", "Deafen##call", "Hang Up"}) {
        const auto r = drive->seen(label);
        ASSERT_TRUE(r) << label;
        EXPECT_TRUE(r->min_x >= bar->min_x && r->max_x <= bar->max_x && r->min_y >= bar->min_y && r->max_y <= bar->max_y)
            << label << " runs out of the call bar: " << r->min_x << "," << r->min_y << " - " << r->max_x << ","
            << r->max_y << " in " << bar->min_x << "," << bar->min_y << " - " << bar->max_x << "," << bar->max_y;
    }
    EXPECT_EQ(ann->cmd("hangup"), "ok");
}

}  // namespace
