// Joining a voice channel of the demo server from the channel tree, in the real App under Xvfb:
// the user is listed in the tree and in the voice panel with its own microphone, headphone and
// leave buttons, each with a tooltip, beside the room's standing members and a second client.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/ui/ui_manager.h"
#include "core/records_voice.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/voice_codes.h"

using jevtest::ChatServer;
using quarn::MessageType;
namespace talk = quarn::client::talk;
namespace conn = quarn::client::conn;

namespace {

constexpr uint32_t kLounge = 8;  // a voice room of the demo world with three standing members

class VoiceJoin : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        h = std::make_unique<jevtest::AppHarness>("app_voice_join");
        dir = h->dir;
        ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
        jevtest::write_file(dir + "/mic.raw", "");
        jevtest::use_disk_audio(dir + "/mic.raw", dir + "/speakers.raw");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->config.notification_sounds = false;
        h->app->config.voice_mode = talk::kToggle;
        // Tall enough for the room's rows in the tree above the voice panel.
        SDL_SetWindowSize(h->app->window, 1280, 1050);
    }
    void TearDown() override {
        server.kill();
        h.reset();
        unsetenv("SDL_AUDIODRIVER");
        if (!HasFailure() && !dir.empty()) std::filesystem::remove_all(dir);
    }
    // Logs in as demo and returns the names of the room's standing members.
    std::vector<std::string> log_in(jevtest::WindowDriver& drive) {
        auto& state = h->app->state;
        h->log_in(server.port, "demo", "demo-pass", false);
        // The open channel's thread list adds a row above the voice rooms when it comes: the tree
        // is clicked after that.
        EXPECT_TRUE(drive.step_until([&] {
            return state.connection_state == conn::kLoggedIn && h->app->ui->splash_done && state.voice_users.count(kLounge) &&
                   state.current_channel_id != 0 && state.threads.count(state.current_channel_id);
        }));
        std::vector<std::string> names;
        for (const auto& u : state.voice_users[kLounge]) names.push_back(u.username);
        return names;
    }
    size_t leaves() const { return jevtest::sent_records<quarn::VoiceLeave>(server, MessageType::VoiceLeave).size(); }

    std::unique_ptr<jevtest::AppHarness> h;
    std::string dir;
    ChatServer server;
};

// The own buttons are found by their tooltips, and the leave button leaves the call only.
void expect_own_buttons(jevtest::WindowDriver& drive) {
    const struct {
        const char* id;
        const char* tip;
    } buttons[] = {
        {"##voice_mic", "tooltip Mute microphone"},
        {"##voice_headphones", "tooltip Deafen"},
        {"##voice_leave", "tooltip Leave voice channel (instant, no confirmation)"},
    };
    for (const auto& b : buttons) {
        ASSERT_TRUE(drive.hover(b.id)) << b.id;
        EXPECT_TRUE(drive.visible(b.tip, 2000)) << b.id;
    }
}

TEST_F(VoiceJoin, TheUserIsListedWithItsOwnButtonsBesideTheRoomAndAnotherClient) {
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--demo", "--voice", "--user", "demo:demo-pass", "--user", "ann:pass-a"}));
    auto& state = h->app->state;
    jevtest::WindowDriver drive(*h);
    const std::vector<std::string> standing = log_in(drive);
    ASSERT_EQ(standing.size(), 3u);
    ASSERT_TRUE(drive.click("##vch8"));
    ASSERT_TRUE(drive.step_until([&] { return h->app->voice.running.load(); })) << "voice channel " << state.voice_channel_id << ", joins sent "
        << jevtest::sent_records<quarn::VoiceJoinRequest>(server, MessageType::VoiceJoinRequest).size();
    EXPECT_TRUE(drive.visible("voice user demo"));
    EXPECT_TRUE(drive.visible("tree voice user demo"));
    std::filesystem::create_directories(dir + "/ann");
    jevtest::Driver ann(dir + "/ann", dir + "/mic.raw", dir + "/ann_out.raw");
    ASSERT_EQ(ann.cmd("login " + std::to_string(server.port) + " ann pass-a"), "ok");
    ASSERT_EQ(ann.cmd("set notification_sounds=0"), "ok");
    ASSERT_EQ(ann.cmd("join 8"), "ok");
    ASSERT_TRUE(drive.visible("tree voice user ann", 20000));
    EXPECT_TRUE(drive.visible("voice user ann"));
    EXPECT_TRUE(drive.visible("voice user demo"));
    for (const std::string& name : standing) {
        EXPECT_TRUE(drive.visible("tree voice user " + name)) << name << " left the room when the user joined";
        EXPECT_TRUE(drive.visible("voice user " + name)) << name;
    }
    expect_own_buttons(drive);
    drive.screenshot(dir, "voice_join_demo.png");

    ASSERT_TRUE(drive.click("##voice_leave"));
    ASSERT_TRUE(drive.step_until([&] { return leaves() == 1; }));
    EXPECT_EQ(state.connection_state, conn::kLoggedIn) << "leaving the call kept the session";
    EXPECT_TRUE(drive.step_until([&] { return !drive.seen("tree voice user demo"); }));
    EXPECT_TRUE(drive.visible("tree voice user ann"));
    EXPECT_TRUE(drive.visible("tree voice user " + standing[0]));
}

// Members who left the room by ending their client, one quitting and one killed as a crash would,
// are gone from it, and the next user who joins keeps the session and is keyed.
TEST_F(VoiceJoin, AfterClientsEndedInTheRoomTheNextJoinKeepsItsSession) {
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--demo", "--voice", "--user", "demo:demo-pass", "--user", "ann:pass-a", "--user",
                              "bob:pass-b"}));
    auto& state = h->app->state;
    jevtest::WindowDriver drive(*h);
    log_in(drive);
    for (const char* who : {"ann:pass-a", "bob:pass-b"}) {
        const std::string name = std::string(who).substr(0, 3);
        std::filesystem::create_directories(dir + "/" + name);
        jevtest::Driver other(dir + "/" + name, dir + "/mic.raw", dir + "/" + name + "_out.raw");
        ASSERT_EQ(other.cmd("login " + std::to_string(server.port) + " " + name + " " + std::string(who).substr(4)), "ok");
        ASSERT_EQ(other.cmd("join 8"), "ok");
        ASSERT_TRUE(drive.visible("tree voice user " + name, 20000));
        if (name == "bob") other.kill_now();
        // Ann quits as the driver's end asks it to.
    }
    EXPECT_TRUE(drive.step_until([&] { return !drive.seen("tree voice user ann") && !drive.seen("tree voice user bob"); }))
        << "a member who ended is still listed in the room";
    ASSERT_TRUE(drive.click("##vch8"));
    ASSERT_TRUE(drive.step_until([&] {
        std::lock_guard<std::mutex> lk(h->app->voice.key_mutex);
        return h->app->voice.running.load() && h->app->voice.key.size() == 32;
    })) << "the join was not answered with a running, keyed call";
    EXPECT_TRUE(drive.visible("tree voice user demo"));
    EXPECT_EQ(state.connection_state, conn::kLoggedIn) << "the server closed the session of the user who joined";
}

// A server that never answers the join: the panel still has the user's row and its buttons,
// so the user can leave the channel it asked for.
TEST_F(VoiceJoin, AnUnansweredJoinStillOffersTheOwnButtons) {
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--demo", "--user", "demo:demo-pass"}));
    auto& state = h->app->state;
    jevtest::WindowDriver drive(*h);
    log_in(drive);
    ASSERT_TRUE(drive.click("##vch8"));
    ASSERT_TRUE(drive.visible("voice user demo"));
    expect_own_buttons(drive);
    drive.screenshot(dir, "voice_join_unanswered.png");
    ASSERT_TRUE(drive.click("##voice_leave"));
    EXPECT_TRUE(drive.step_until([&] { return leaves() == 1 && state.voice_channel_id == 0; }));
    EXPECT_TRUE(drive.step_until([&] { return !drive.seen("voice user demo"); }));
}

}  // namespace
