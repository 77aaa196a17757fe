// The Direct screens in the real App under Xvfb: from the login screen's offer to the home page,
// a contact added through the add popup, a line delivered, an incoming call accepted in the
// dialog with voice both ways and hung up from the call bar, the rendezvous popup, and back to
// the login screen. The contact is a second App without a window in a process of its own,
// meeting through a WebSocket relay on loopback.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "client/direct/contact_codes.h"
#include "client/ui/ui_manager.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/window_driver.h"
#include "tests/client/direct/direct_apps.h"
#include "tests/client/direct/ws_relay_host.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/settings_codes.h"
#include "client/state/voice_codes.h"

using jevtest::AppHarness;
using jevtest::WindowDriver;
namespace talk = quarn::client::talk;
namespace settings_page = quarn::client::settings_page;
namespace conn = quarn::client::conn;
namespace direct_call = quarn::client::direct_call;

namespace {

// Bee's process, when this program was started as one: taken over before any test runs.
struct BeeEnvironment : ::testing::Environment {
    void SetUp() override { directtest::bee_main_if_asked(); }
};
::testing::Environment* const bee_environment = ::testing::AddGlobalTestEnvironment(new BeeEnvironment);

class DirectWindow : public testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<AppHarness>("app_direct");
        dir = h->dir;
        setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/";
        // Bee runs in a process of its own, started before this one opens its window and sound.
        pid = directtest::spawn_bee(dir, url, true, &to_bee, &bee.fd);
        ASSERT_GT(pid, 0);
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        drive = std::make_unique<WindowDriver>(*h);
        auto& c = h->app->config;
        c.direct_rendezvous = {{url, true}};
        c.direct_stun.clear();
        c.direct_name = "Ann";
        c.voice_mode = talk::kToggle;
        c.notification_sounds = false;
    }
    void TearDown() override {
        if (to_bee >= 0) close(to_bee);
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Bee's process: " << status;
        }
        if (bee.fd >= 0) close(bee.fd);
        drive.reset();
        h.reset();
        std::filesystem::remove_all(dir);
    }
    quarn::client::AppState& state() { return h->app->state; }
    bool until(const std::function<bool()>& done) {
        return drive->step_until(
            [&] {
                if (each_frame) each_frame();
                return done();
            },
            60000);
    }
    void shot(const std::string& name) { drive->screenshot(dir, name); }

    jevtest::WsRelayHost relay{"", ""};
    std::unique_ptr<AppHarness> h;
    std::unique_ptr<WindowDriver> drive;
    directtest::ChildLines bee{-1, {}};
    int to_bee = -1;
    pid_t pid = -1;
    std::string dir, url;
    std::function<void()> each_frame;
};

}  // namespace

TEST_F(DirectWindow, FromTheLoginOfferToACallAndBack) {
    ASSERT_TRUE(drive->visible("Use Direct##direct_home_go"));
    shot("direct_login_offer.png");
    ASSERT_TRUE(drive->click("Use Direct##direct_home_go"));
    EXPECT_TRUE(state().direct_home);
    EXPECT_TRUE(h->app->config.direct_enabled);
    ASSERT_TRUE(until([&] { return state().direct_running && bee.has("code "); })) << state().direct_error;
    ASSERT_TRUE(drive->visible("Sign in to a server##direct_home_back"));
    shot("direct_home_empty.png");

    // Paste Bee's code into the add popup; the new contact's chat opens.
    ASSERT_TRUE(drive->click("+##direct_add"));
    ASSERT_TRUE(drive->click("##direct_paste"));
    drive->type(bee.after("code "));
    shot("direct_add_popup.png");
    // From here until the call rings, the header's Call button holds still whatever the status
    // beside it says: the contact comes online, then the link to it opens.
    std::set<std::string> statuses;
    std::set<float> call_x;
    each_frame = [&] {
        const auto call = drive->seen("Call##direct_call");
        const auto status = drive->seen_prefix("direct_status ");
        if (!call || !status) return;
        statuses.insert(*status);
        call_x.insert(call->min_x);
    };
    ASSERT_TRUE(drive->click("Add##direct_add_go"));
    ASSERT_TRUE(until([&] { return !state().direct_rows.empty() && state().selected_direct_key == state().direct_rows[0].fingerprint; }));
    const std::string code = state().direct_code + "\n";
    ASSERT_EQ(write(to_bee, code.data(), code.size()), static_cast<ssize_t>(code.size()));
    state().direct_send_requests.push_back({state().selected_direct_key, "hello Bee"});
    ASSERT_TRUE(until([&] { return state().direct_rows[0].online && state().direct_rows[0].waiting == 0; }));
    ASSERT_TRUE(drive->visible("direct_row:Bee"));
    EXPECT_FALSE(drive->seen("direct_waiting").has_value());

    // Bee calls once it sees Ann online; the dialog accepts and the call bar hangs up.
    ASSERT_TRUE(until([&] { return drive->seen("Accept##direct_ring_accept").has_value(); }));
    ASSERT_TRUE(until([&] { return drive->seen("direct_ringing").has_value(); })) << "the bar says the call rings";
    each_frame = nullptr;
    EXPECT_GE(statuses.size(), 2u) << "the status did not change before the call";
    EXPECT_EQ(call_x.size(), 1u) << "the Call button moved as the status changed (" << statuses.size() << " statuses)";
    const float call_at = call_x.empty() ? 0 : *call_x.begin();
    EXPECT_FALSE(drive->seen("direct_other_call").has_value());
    shot("direct_ring_dialog.png");
    ASSERT_TRUE(drive->click("Accept##direct_ring_accept"));
    ASSERT_TRUE(until([&] { return state().direct_call_state == direct_call::kInCall && h->app->voice.totals.decoded > 5 && bee.has("heard"); }));
    ASSERT_TRUE(drive->visible("Hang Up##direct_hangup"));
    shot("direct_in_call.png");
    // In a narrower window the call's controls stay clear of the contact menu and inside the pane.
    ASSERT_TRUE(drive->visible("Contact...##direct_menu"));
    const float wide_edge = drive->seen("Contact...##direct_menu")->max_x;
    SDL_SetWindowSize(h->app->window, 800, 600);
    ASSERT_TRUE(drive->step_until([&] { return drive->seen("Contact...##direct_menu")->max_x < wide_edge - 100; }, 10000));
    drive->step_until([] { return false; }, 300);
    const auto hang_up = drive->seen("Hang Up##direct_hangup"), menu = drive->seen("Contact...##direct_menu");
    ASSERT_TRUE(hang_up && menu);
    EXPECT_LE(hang_up->max_x, menu->max_x) << "Hang Up runs past the pane";
    EXPECT_TRUE(hang_up->max_x <= menu->min_x || hang_up->min_y >= menu->max_y) << "Hang Up lies under the contact menu";
    shot("direct_in_call_narrow.png");
    ASSERT_TRUE(drive->click("Hang Up##direct_hangup"));
    ASSERT_TRUE(until([&] { return bee.has("ended "); }));
    EXPECT_EQ(bee.after("ended "), "The call ended");
    EXPECT_EQ(state().direct_call_state, direct_call::kIdle);
    ASSERT_TRUE(drive->visible("Call##direct_call"));
    shot("direct_chat.png");
    // Back in the window's first size, whatever the status says now (Bee's process ends after
    // the call), Call stands where it stood before; in the smallest window the header keeps
    // clear of the contact menu.
    SDL_SetWindowSize(h->app->window, 1280, 720);
    ASSERT_TRUE(drive->step_until([&] { return drive->seen("Contact...##direct_menu")->max_x > wide_edge - 1; }, 10000));
    drive->step_until([] { return false; }, 300);
    EXPECT_EQ(drive->seen("Call##direct_call")->min_x, call_at)
        << "Call moved with the status (" << drive->seen_prefix("direct_status ").value_or("none") << ")";
    SDL_SetWindowSize(h->app->window, 640, 480);
    ASSERT_TRUE(drive->step_until([&] { return drive->seen("Contact...##direct_menu")->max_x < wide_edge - 500; }, 10000));
    drive->step_until([] { return false; }, 300);
    shot("direct_chat_640.png");
    {
        const auto call = drive->seen("Call##direct_call"), menu = drive->seen("Contact...##direct_menu");
        ASSERT_TRUE(call && menu);
        EXPECT_TRUE(call->max_x <= menu->min_x || call->min_y >= menu->max_y) << "Call lies under the contact menu";
    }

    // The rendezvous popup lists the relay with its status.
    ASSERT_TRUE(drive->click("Rendezvous...##direct_home_rdv"));
    ASSERT_TRUE(drive->visible("rdv_on:" + url));
    shot("direct_rendezvous.png");
    ASSERT_TRUE(until([&] {
        if (!state().direct_home) return true;
        drive->click("Sign in to a server##direct_home_back");
        return !state().direct_home;
    }));
    EXPECT_TRUE(drive->visible("Import .jev"));
}

// The Direct group of the settings window: turning Direct on shows its status and code, and the
// relay field takes only addresses it accepts, once each.
TEST(DirectSettingsWindow, TurnOnAndEditTheRelays) {
    auto h = std::make_unique<AppHarness>("app_direct_settings");
    const std::string dir = h->dir;
    setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    {
        WindowDriver drive(*h);
        auto& config = h->app->config;
        config.direct_rendezvous.clear();
        config.direct_stun.clear();
        // Opened from the login window, as a user does, so that it lies over it.
        drive.step();
        drive.step();
        h->app->ui->settings_open = true;
        h->app->ui->settings_window.page = settings_page::kPrivacy;
        ASSERT_TRUE(drive.click("Use Direct##direct_enabled"));
        EXPECT_TRUE(config.direct_enabled);
        ASSERT_TRUE(drive.step_until([&] { return h->app->state.direct_running; }));
        // The relay field sits below the page's fold at this window size: scrolled to, as by hand.
        if (const auto page = drive.seen("Use Direct##direct_enabled")) drive.scroll_at(page->max_x, page->max_y, -10);
        // The second time the same address is refused as a duplicate.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(drive.click("##rdv_add"));
            drive.type("ws://relay.example.org/");
            ASSERT_TRUE(drive.click("Add##rdv_add_go"));
        }
        ASSERT_EQ(config.direct_rendezvous.size(), 1u);
        EXPECT_EQ(config.direct_rendezvous[0].url, "ws://relay.example.org/");
        const std::string saved = jevtest::read_file(config.path());
        EXPECT_NE(saved.find("direct_rendezvous=ws://relay.example.org/"), std::string::npos) << saved;
        drive.screenshot(dir, "direct_settings.png");
    }
    h.reset();
    std::filesystem::remove_all(dir);
}

// Signed in to a server: the DM tab carries the Direct section above the conversations, and a
// contact shared in a DM is drawn as a card. Bob's card offers its relay and turns Direct on to
// add him; the user's own card offers neither; once added, the card and the section know him.
TEST(DirectHostsWindow, SectionInTheDmTabAndCardsInADm) {
    auto h = std::make_unique<AppHarness>("app_direct_hosts");
    const std::string dir = h->dir;
    setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!jevtest::make_server_key(dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    {
        jevtest::ChatServer server;
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--user", "alice:secret"}));
        WindowDriver drive(*h);
        auto& config = h->app->config;
        auto& st = h->app->state;
        config.direct_enabled = false;
        config.direct_rendezvous.clear();
        config.direct_stun.clear();
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(drive.step_until([&] { return st.connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));

        using quarn::client::DirectIdentity;
        const std::string bob_code = quarn::client::direct_contact_code(DirectIdentity::generate(), "Bee");
        const std::string own_card = "{direct:" + quarn::client::direct_contact_code(DirectIdentity::generate(), "alice") +
                                     " via=wss://own.example.org/jev-rendezvous}";
        const std::string hint = "wss://bee.example.org/jev-rendezvous";
        constexpr uint64_t kConv = 77;
        quarn::DmConversationDescriptor c;
        c.conversation_id = kConv;
        c.participant_ids = {st.own_user_id, 900};
        c.participant_names = {st.own_username, "bob"};
        st.dm_conversations = {c};
        const auto message = [&](uint64_t id, uint32_t sender, const std::string& name, const std::string& text) {
            quarn::client::AppState::DmDisplayMessage m;
            m.message_id = id;
            m.conversation_id = kConv;
            m.sender_id = sender;
            m.sender_name = name;
            m.content = text;
            m.timestamp = 1700000000000 + static_cast<int64_t>(id) * 1000;
            return m;
        };
        st.dm_messages[kConv] = {message(1, 900, "bob", "{direct:" + bob_code + " via=" + hint + ",ws://plain.example.org}"),
                                 message(2, st.own_user_id, st.own_username, own_card),
                                 message(3, 900, "bob", "{direct:not-a-code}")};
        const auto open_dm = [&] {
            quarn::client::AppState::NavigationRequest nav;
            nav.kind = 2;
            nav.conversation_id = kConv;
            st.nav_request = nav;
        };
        open_dm();

        // Direct off: the section offers to turn it on; bob's card offers his relay and the add.
        ASSERT_TRUE(drive.visible("Turn on##direct_on"));
        ASSERT_TRUE(drive.visible("Turn on Direct and add##direct_card_add"));
        ASSERT_TRUE(drive.visible("direct_card_mine"));
        EXPECT_TRUE(drive.visible("direct_card_rdv:" + hint));
        EXPECT_FALSE(drive.seen("direct_card_rdv:ws://plain.example.org").has_value());
        EXPECT_FALSE(drive.seen("direct_card_rdv:wss://own.example.org/jev-rendezvous").has_value());
        EXPECT_FALSE(drive.seen("+##direct_add").has_value());
        const auto section = *drive.seen("Turn on##direct_on");
        const auto conversations = *drive.seen("+##new_group_dm");
        EXPECT_LT(section.max_y, conversations.min_y) << "the section sits above the conversations";
        drive.screenshot(dir, "direct_hosts_cards.png");

        ASSERT_TRUE(drive.click("direct_card_rdv:" + hint));
        ASSERT_EQ(config.direct_rendezvous.size(), 1u);
        EXPECT_EQ(config.direct_rendezvous[0].url, hint);
        EXPECT_TRUE(drive.step_until([&] { return !drive.seen("direct_card_rdv:" + hint).has_value(); }))
            << "a listed relay is offered no more";
        // The relay is not reachable; the contact is added all the same.
        config.direct_rendezvous.clear();
        ASSERT_TRUE(drive.click("Turn on Direct and add##direct_card_add"));
        EXPECT_TRUE(config.direct_enabled);
        ASSERT_TRUE(drive.step_until([&] { return st.direct_rows.size() == 1 && !st.selected_direct_key.empty(); }))
            << st.direct_error;
        EXPECT_EQ(st.direct_rows[0].name, "Bee");
        EXPECT_EQ(st.selected_direct_key, st.direct_rows[0].fingerprint);
        ASSERT_TRUE(drive.visible("Call##direct_call")) << "the centre shows the Direct chat";
        ASSERT_TRUE(drive.visible("direct_row:Bee"));
        ASSERT_TRUE(drive.visible("+##direct_add"));
        drive.screenshot(dir, "direct_hosts_chat.png");

        open_dm();
        ASSERT_TRUE(drive.visible("direct_card_known"));
        EXPECT_FALSE(drive.seen("Add as Direct contact##direct_card_add").has_value());
        drive.screenshot(dir, "direct_hosts_known.png");
        // A row of the section opens that chat again.
        ASSERT_TRUE(drive.click("direct_row:Bee"));
        EXPECT_TRUE(drive.step_until([&] { return st.selected_direct_key == st.direct_rows[0].fingerprint; }));
    }
    h.reset();
    std::filesystem::remove_all(dir);
}
