// Voice across a restart of the server, in the real App under Xvfb (bob) beside a second client
// (tests/tools/app_driver, ann), both in a voice room of the fixture with microphones that play a
// tone through SDL's disk audio. The fixture is killed and started again on the same port with
// the same store: the voice that the lost connection ended is shown as ended, with a way back
// that one click takes, and the sound then flows both ways again. In the demo world, the rooms'
// rows in bob's channel tree show who is in each room whenever bob signed in: before or after
// they joined, and after the restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "client/av/voice_actions.h"
#include "client/ui/ui_manager.h"
#include "core/crypto.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/port_hold.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/voice_codes.h"
namespace talk = quarn::client::talk;
namespace conn = quarn::client::conn;

namespace ui = quarn::client::ui;
namespace direct_call = quarn::client::direct_call;

namespace {

constexpr uint32_t kRoom = 5;        // a voice channel of the fixture's --voice world
// The demo world's voice rooms, in the tree's order, and their standing members.
constexpr uint32_t kLounge = 8, kGaming = 9, kMusic = 10;
const std::vector<std::string> kLoungeStanding{"theo", "kofi", "sora"}, kGamingStanding{"ines", "noah"};
constexpr uint64_t kFlowing = 25;    // frames each side decodes to count as hearing the other
constexpr int kSessionBackMs = 30000;

class VoiceReconnect : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        h = std::make_unique<jevtest::AppHarness>("app_voice_reconnect");
        dir = h->dir;
        ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
        jevtest::write_tone(dir + "/mic.raw", 300);
        jevtest::use_disk_audio(dir + "/mic.raw", dir + "/speakers.raw");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->config.notification_sounds = false;
        h->app->config.voice_mode = talk::kToggle;
        h->app->voice_log_dir = dir;
        drive = std::make_unique<jevtest::WindowDriver>(*h);
    }
    void TearDown() override {
        ann.reset();
        cat.reset();
        drive.reset();
        server.kill();
        h.reset();
        unsetenv("SDL_AUDIODRIVER");
        if (!HasFailure() && !dir.empty()) std::filesystem::remove_all(dir);
    }
    bool start_server(int port, bool demo = false) {
        std::vector<std::string> args{"--voice", "--user", "bob:pass-bob", "--user", "ann:pass-ann",
                                      "--user", "cat:pass-cat", "--store", dir + "/store"};
        if (demo) args.insert(args.end(), {"--demo", "--quiet"});
        return server.start(dir, dir + "/server.crt", dir + "/server.key", port, args);
    }
    // A second client signed in as `user` (password "pass-" and the name) in voice room `room`.
    std::unique_ptr<jevtest::Driver> in_room(const std::string& user, uint32_t room) {
        std::filesystem::create_directories(dir + "/" + user);
        auto d = std::make_unique<jevtest::Driver>(dir + "/" + user, dir + "/mic.raw", dir + "/" + user + "_out.raw");
        EXPECT_EQ(d->cmd("login " + std::to_string(server.port) + " " + user + " pass-" + user), "ok");
        EXPECT_EQ(d->cmd("set notification_sounds=0"), "ok");
        EXPECT_EQ(d->cmd("join " + std::to_string(room)), "ok");
        return d;
    }
    // Bob signed in to the demo world, its voice rooms drawn in a window tall enough for their rows.
    void bob_signs_in() {
        SDL_SetWindowSize(h->app->window, 1280, 1050);
        h->log_in(server.port, "bob", "pass-bob", false);
        ASSERT_TRUE(drive->step_until([&] {
            return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done && drive->seen("##vch" + std::to_string(kMusic));
        }));
    }
    // The names bob's model lists in `room`, in order.
    std::vector<std::string> listed(uint32_t room) {
        std::vector<std::string> names;
        if (const auto it = state().voice_users.find(room); it != state().voice_users.end())
            for (const auto& u : it->second) names.push_back(u.username);
        return names;
    }
    // The member's row is drawn in the tree under `room`: below the room's own row, above the next one's.
    bool drawn_under(const std::string& name, uint32_t room, uint32_t next_room) {
        const auto row = drive->seen("tree voice user " + name);
        const auto top = drive->seen("##vch" + std::to_string(room)), end = drive->seen("##vch" + std::to_string(next_room));
        return row && top && end && row->min_y >= top->max_y && row->max_y <= end->min_y;
    }
    // Bob's tree shows each of `names` under `room`, and its model lists just them there.
    ::testing::AssertionResult room_shows(uint32_t room, uint32_t next_room, const std::vector<std::string>& names) {
        const bool held = drive->step_until([&] {
            if (listed(room) != names) return false;
            for (const std::string& n : names)
                if (!drawn_under(n, room, next_room)) return false;
            return true;
        });
        if (held) return ::testing::AssertionSuccess();
        std::string got;
        for (const std::string& n : listed(room)) got += " " + n + (drawn_under(n, room, next_room) ? "" : " (not drawn there)");
        return ::testing::AssertionFailure() << "room " << room << " lists" << got;
    }
    // Ann's figures once `done` holds for them; empty after `ms`.
    std::map<std::string, long> ann_until(const std::function<bool(std::map<std::string, long>&)>& done, int ms) {
        std::map<std::string, long> st;
        const bool held = jevtest::step_until([&] { (void)ann->cmd("pump 20"); }, [&] { return done(st = ann->state()); }, ms);
        return held ? st : std::map<std::string, long>{};
    }
    // Each side decodes what the other sends, both counted from now.
    ::testing::AssertionResult sound_flows() {
        const uint64_t bob0 = voice().totals.decoded.load();
        const long ann0 = ann->state()["decoded"];
        long ann_now = ann0;
        int n = 0;
        const bool ok = drive->step_until([&] {
            if (++n % 8 == 0) ann_now = ann->state()["decoded"];
            return voice().totals.decoded.load() >= bob0 + kFlowing && ann_now >= ann0 + static_cast<long>(kFlowing);
        });
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "bob decoded " << voice().totals.decoded.load() - bob0 << ", ann "
                                             << ann_now - ann0 << " frames";
    }
    quarn::client::AppState& state() { return h->app->state; }
    quarn::client::VoiceClient& voice() { return h->app->voice; }

    std::unique_ptr<jevtest::AppHarness> h;
    std::unique_ptr<jevtest::WindowDriver> drive;
    std::unique_ptr<jevtest::Driver> ann, cat;
    jevtest::ChatServer server;
    std::string dir;
};

TEST_F(VoiceReconnect, ARestartedServerEndsTheVoiceVisiblyAndOneClickBringsItBackBothWays) {
    ASSERT_TRUE(start_server(0));
    h->log_in(server.port, "bob", "pass-bob", false);
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));
    ui::join_voice_channel(state(), *h->app->net, voice(), kRoom);
    ASSERT_TRUE(drive->step_until([&] { return voice().running.load(); }));
    std::filesystem::create_directories(dir + "/ann");
    ann = std::make_unique<jevtest::Driver>(dir + "/ann", dir + "/mic.raw", dir + "/ann_out.raw");
    ASSERT_EQ(ann->cmd("login " + std::to_string(server.port) + " ann pass-ann"), "ok");
    ASSERT_EQ(ann->cmd("set notification_sounds=0"), "ok");
    ASSERT_EQ(ann->cmd("set voice_mode=0"), "ok");
    ASSERT_EQ(ann->cmd("join " + std::to_string(kRoom)), "ok");
    ASSERT_EQ(ann->cmd("key"), "ok");
    ASSERT_TRUE(drive->visible("voice user ann", 20000));
    ASSERT_TRUE(sound_flows()) << "before the restart";

    const int port = server.port;
    server.kill();
    jevtest::PortHold hold(port);
    ASSERT_TRUE(hold.held()) << "the server's port was taken";
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kReconnectWait; }));
    EXPECT_FALSE(voice().running.load());
    EXPECT_TRUE(drive->visible("Voice disconnected")) << "told while the connection is retried";
    ASSERT_FALSE(ann_until([](auto& st) { return st["connection"] != 5; }, 20000).empty());

    hold.release();
    ASSERT_TRUE(start_server(port));
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn; }, kSessionBackMs));
    ASSERT_TRUE(drive->visible("Voice disconnected")) << "the session is back, the voice is not";
    EXPECT_FALSE(voice().running.load());
    drive->screenshot(dir, "voice_disconnected.png");
    ASSERT_TRUE(drive->click("Rejoin##voice_lost"));
    ASSERT_TRUE(drive->step_until([&] { return voice().running.load(); }));
    EXPECT_EQ(state().voice_channel_id, kRoom);
    EXPECT_TRUE(drive->step_until([&] { return !drive->seen("Voice disconnected"); }));

    ASSERT_FALSE(ann_until([](auto& st) { return st["connection"] == 5; }, kSessionBackMs).empty());
    ASSERT_EQ(ann->cmd("direct_click Rejoin##voice_lost"), "ok");
    ASSERT_FALSE(ann_until([](auto& st) { return st["running"] == 1 && st["channel"] == kRoom; }, 20000).empty());
    ASSERT_EQ(ann->cmd("key"), "ok");
    ASSERT_TRUE(drive->visible("voice user ann", 20000));
    EXPECT_TRUE(sound_flows()) << "after the restart";
    drive->screenshot(dir, "voice_back.png");
}

// A Direct call's voice goes over the contact's own link: losing the server leaves it running.
TEST_F(VoiceReconnect, ALostServerConnectionLeavesADirectCallsVoiceRunning) {
    ASSERT_TRUE(start_server(0));
    h->log_in(server.port, "bob", "pass-bob", false);
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));
    // The call's voice as the Direct call starts it: no server, its own channel number.
    ASSERT_TRUE(voice().start("", 0, quarn::crypto::generate_session_token(), 0x7D000000u, "", ""));
    state().direct_call_state = direct_call::kInCall;
    server.kill();
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kReconnectWait; }));
    for (int i = 0; i < 10; ++i) drive->step();
    EXPECT_TRUE(voice().running.load()) << "the lost server connection stopped the Direct call's voice";
    EXPECT_EQ(state().direct_call_state, direct_call::kInCall);
}

// Who is in a room, muted and deafened as they are, is shown to a client that signs in after they
// joined, in each room beside its standing members; the row goes when they leave.
TEST_F(VoiceReconnect, ASignInAfterOthersJoinedShowsThemInTheirRoomsAsTheyAre) {
    ASSERT_TRUE(start_server(0, true));
    ann = in_room("ann", kGaming);
    ASSERT_EQ(ann->cmd("mute"), "ok");
    ASSERT_EQ(ann->cmd("deafen"), "ok");
    ASSERT_FALSE(ann_until([](auto& st) { return st["listed_muted"] == 1 && st["listed_deafened"] == 1; }, 20000).empty())
        << "the server never listed ann as muted and deafened";
    cat = in_room("cat", kLounge);

    ASSERT_NO_FATAL_FAILURE(bob_signs_in());
    std::vector<std::string> gaming = kGamingStanding, lounge = kLoungeStanding;
    gaming.push_back("ann");
    lounge.push_back("cat");
    EXPECT_TRUE(room_shows(kGaming, kMusic, gaming));
    EXPECT_TRUE(room_shows(kLounge, kGaming, lounge));
    for (const auto& u : state().voice_users[kGaming])
        if (u.username == "ann") {
            EXPECT_TRUE(u.muted && u.deafened) << "ann shown as " << u.muted << u.deafened;
        }
    drive->screenshot(dir, "voice_rooms_after_sign_in.png");

    ASSERT_EQ(ann->cmd("leave"), "ok");
    EXPECT_TRUE(drive->step_until([&] { return !drive->seen("tree voice user ann"); }));
    EXPECT_TRUE(room_shows(kGaming, kMusic, kGamingStanding));
    EXPECT_TRUE(room_shows(kLounge, kGaming, lounge));
}

// A restart empties the rooms of the members whose voice it ended: the tree shows them again once
// they rejoin, not before.
TEST_F(VoiceReconnect, AfterARestartTheRoomsListThoseWhoRejoined) {
    ASSERT_TRUE(start_server(0, true));
    ASSERT_NO_FATAL_FAILURE(bob_signs_in());
    ann = in_room("ann", kGaming);
    std::vector<std::string> gaming = kGamingStanding;
    gaming.push_back("ann");
    ASSERT_TRUE(room_shows(kGaming, kMusic, gaming));

    const int port = server.port;
    server.kill();
    jevtest::PortHold hold(port);
    ASSERT_TRUE(hold.held()) << "the server's port was taken";
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kReconnectWait; }));
    ASSERT_FALSE(ann_until([](auto& st) { return st["connection"] != conn::kLoggedIn; }, 20000).empty());
    hold.release();
    ASSERT_TRUE(start_server(port, true));
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn; }, kSessionBackMs));
    ASSERT_FALSE(ann_until([](auto& st) { return st["connection"] == conn::kLoggedIn; }, kSessionBackMs).empty());
    EXPECT_TRUE(room_shows(kGaming, kMusic, kGamingStanding)) << "a member the restart took out of the room is still shown in it";
    EXPECT_FALSE(drive->seen("tree voice user ann"));

    ASSERT_EQ(ann->cmd("direct_click Rejoin##voice_lost"), "ok");
    ASSERT_FALSE(ann_until([](auto& st) { return st["running"] == 1 && st["channel"] == kGaming; }, 20000).empty());
    EXPECT_TRUE(room_shows(kGaming, kMusic, gaming));
    EXPECT_TRUE(room_shows(kLounge, kGaming, kLoungeStanding));
    drive->screenshot(dir, "voice_rooms_after_restart.png");
}

}  // namespace
