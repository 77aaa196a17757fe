// What the window shows of a session across a restart of the server, in the real App under Xvfb
// (bob) beside a second client (tests/tools/app_driver, ann), friends with a DM on the demo world
// with a store: the presence bob chose stays his and the server hears it again, the DM's key
// notice is not repeated, and the DM header still offers "Off the Record". A new login (as after a
// restart of the client) shows the presence the server still holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/state/connection_codes.h"
#include "client/state/friend_codes.h"
#include "client/state/presence_codes.h"
#include "client/ui/ui_manager.h"
#include "core/records_dm.h"
#include "core/records_users.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/drawn_glyphs.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/port_hold.h"
#include "tests/support/test_support.h"

using quarn::MessageType;
namespace conn = quarn::client::conn;
namespace pres = quarn::client::pres;
namespace ui = quarn::client::ui;

namespace {

constexpr int kSessionBackMs = 30000;
constexpr int kLoggedIn = conn::kLoggedIn;

class SessionResume : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        h = std::make_unique<jevtest::AppHarness>("app_session_resume");
        dir = h->dir;
        ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->config.notification_sounds = false;
        drive = std::make_unique<jevtest::WindowDriver>(*h);
        // Every frame: a key notice that came since the last one is counted, however short its life.
        std::function<void()> input = h->app->test_input_hook;
        h->app->test_input_hook = [this, input] {
            input();
            const size_t now = key_notices();
            if (now > notices_before) notices_shown += now - notices_before;
            notices_before = now;
        };
    }
    void TearDown() override {
        ann.reset();
        drive.reset();
        server.kill();
        h.reset();
        if (!HasFailure() && !dir.empty()) std::filesystem::remove_all(dir);
    }
    bool start_server(int port) {
        return server.start(dir, dir + "/server.crt", dir + "/server.key", port,
                            {"--demo", "--user", "bob:pass-bob", "--user", "ann:pass-ann", "--store", dir + "/store"});
    }
    bool bob_signed_in() {
        return drive->step_until([&] { return state().connection_state == kLoggedIn && h->app->ui->splash_done; },
                                 kSessionBackMs);
    }
    uint32_t user_id(const std::string& name) {
        for (const quarn::UserInfo& u : state().online_users)
            if (u.username == name) return u.user_id;
        return 0;
    }
    // The presence the server tells everyone bob has; -1 before its list names him.
    int listed_status() {
        for (const quarn::UserInfo& u : state().online_users)
            if (u.user_id == state().own_user_id) return u.status;
        return -1;
    }
    // The footer's own name and presence, as drawn (spaces draw nothing).
    std::string footer() {
        const auto r = drive->seen("##sidebar_self");
        return r ? jevtest::glyphs_drawn_in(*r) : std::string();
    }
    size_t key_notices() {
        size_t n = 0;
        for (const auto& t : state().toasts) n += t.text == "E2E encryption established with ann";
        return n;
    }
    // The conversation's key is made and the pump has announced what it had to.
    bool key_settled(uint64_t conv) {
        return state().dm_conversation_keys.count(conv) != 0 && state().dm_keys_established.empty();
    }
    quarn::client::AppState& state() { return h->app->state; }

    std::unique_ptr<jevtest::AppHarness> h;
    std::unique_ptr<jevtest::WindowDriver> drive;
    std::unique_ptr<jevtest::Driver> ann;
    jevtest::ChatServer server;
    std::string dir;
    size_t notices_before = 0, notices_shown = 0;
};

TEST_F(SessionResume, ARestartedServerKeepsTheChosenPresenceTheKeyNoticeOnceAndOffTheRecord) {
    ASSERT_TRUE(start_server(0));
    h->log_in(server.port, "bob", "pass-bob", false);
    ASSERT_TRUE(bob_signed_in());
    std::filesystem::create_directories(dir + "/ann");
    ann = std::make_unique<jevtest::Driver>(dir + "/ann", std::map<std::string, std::string>{
                                                              {"XDG_CONFIG_HOME", dir + "/ann/config"}});
    const std::string port = std::to_string(server.port);
    ASSERT_EQ(ann->cmd("login " + port + " ann pass-ann"), "ok");
    ASSERT_TRUE(drive->step_until([&] { return user_id("ann") != 0; }));
    const uint32_t ann_id = user_id("ann");

    // Friends, and a conversation open on both sides.
    ASSERT_EQ(ann->cmd("friend bob").rfind("ok", 0), 0u);
    ASSERT_TRUE(drive->step_until([&] {
        const quarn::FriendInfo* f = state().find_friend(ann_id);
        return f && f->friend_state == quarn::client::friendship::kRequestReceived;
    }));
    quarn::client::send_record(*h->app->net, MessageType::FriendRequestAccept, quarn::FriendRequestAccept{ann_id});
    ASSERT_TRUE(drive->step_until([&] { return state().is_friend(ann_id); }));
    const std::string opened = ann->cmd("dm_open " + std::to_string(state().own_user_id));
    ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
    const uint64_t conv = std::stoull(opened.substr(3));
    ASSERT_TRUE(drive->step_until([&] {
        for (const quarn::DmConversationDescriptor& c : state().dm_conversations)
            if (c.conversation_id == conv) return true;
        return false;
    }));
    state().navigate_dm(conv, 0);
    ASSERT_TRUE(drive->step_until([&] { return key_settled(conv) && notices_shown == 1; }));
    EXPECT_TRUE(drive->visible("Off the Record##otr_start"));

    // Do not disturb, chosen from the footer's menu.
    ASSERT_TRUE(drive->right_click("##sidebar_self"));
    ASSERT_TRUE(drive->hover("Status"));
    ASSERT_TRUE(drive->click("Do Not Disturb"));
    ASSERT_TRUE(drive->step_until([&] { return listed_status() == pres::kDoNotDisturb; }));
    EXPECT_NE(footer().find("Donotdisturb"), std::string::npos) << footer();

    const int at = server.port;
    server.kill();
    {
        jevtest::PortHold hold(at);
        ASSERT_TRUE(hold.held()) << "the server's port was taken";
        ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kReconnectWait; }));
    }
    ASSERT_TRUE(start_server(at));
    ASSERT_TRUE(bob_signed_in());
    ASSERT_TRUE(jevtest::step_until([&] { (void)ann->cmd("pump 20"); drive->step(); },
                                    [&] { return ann->state()["connection"] == kLoggedIn; }, kSessionBackMs));

    // The server, and with it everyone, hears the presence again; the footer still shows it.
    EXPECT_TRUE(drive->step_until([&] { return listed_status() == pres::kDoNotDisturb; }))
        << "the server lists bob as " << listed_status();
    EXPECT_EQ(state().own_status, pres::kDoNotDisturb);
    EXPECT_NE(footer().find("Donotdisturb"), std::string::npos) << footer();
    // The key is made again without a second notice, and "Off the Record" is offered again.
    ASSERT_TRUE(drive->step_until([&] { return key_settled(conv); }));
    EXPECT_EQ(notices_shown, 1u) << "the key notice came again after the reconnect";
    EXPECT_TRUE(drive->visible("Off the Record##otr_start", 20000)) << "no Off the Record after the reconnect";
    drive->screenshot(dir, "resumed.png");

    // A new login takes the presence the server still holds, as the others see it.
    h->app->end_session();
    drive->step();
    h->log_in(at, "bob", "pass-bob", false);
    ASSERT_TRUE(bob_signed_in());
    ASSERT_TRUE(drive->step_until([&] { return listed_status() >= 0; }));
    EXPECT_EQ(listed_status(), pres::kDoNotDisturb);
    EXPECT_EQ(state().own_status, pres::kDoNotDisturb);
    EXPECT_TRUE(drive->step_until([&] { return footer().find("Donotdisturb") != std::string::npos; })) << footer();
    drive->screenshot(dir, "signed_in_again.png");
}

}  // namespace
