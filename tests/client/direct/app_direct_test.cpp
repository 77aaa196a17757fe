// Direct mode in the shell: two Apps in one process (no windows), each with its own Direct
// folder and settings file, meet through a WebSocket relay on loopback by pasting each other's
// contact code, and chat. The secret is kept protected, and one that cannot be unlocked is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/app/app.h"
#include "tests/client/direct/direct_apps.h"
#include "tests/client/direct/ws_relay_host.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/interface_codes.h"

using quarn::client::App;
using quarn::client::AppState;
namespace nav_kind = quarn::client::nav_kind;
namespace conn = quarn::client::conn;
namespace fs = std::filesystem;
using directtest::DirectApp;
using directtest::pump_until;
using namespace std::chrono_literals;

namespace {

class AppDirectTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = jevtest::make_temp_dir("app-direct");
        // The protecting key lives under this test's own folder, never in a keyring.
        setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 0);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string root;
};

}  // namespace

TEST_F(AppDirectTest, TwoAppsPasteCodesMeetAndChat) {
    jevtest::WsRelayHost relay("", "");
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/";
    DirectApp a(root, "Ann", url), b(root, "Bee", url);
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.st().direct_running && b.st().direct_running; }))
        << a.st().direct_error;

    // A secret was made once, saved protected, and the Direct folder got an identity.
    const std::string settings = jevtest::read_file(a.app->config.settings_path);
    ASSERT_EQ(a.app->config.direct_secret.size(), 64u);
    EXPECT_NE(settings.find("direct_secret_encrypted"), std::string::npos);
    EXPECT_EQ(settings.find(a.app->config.direct_secret), std::string::npos) << "secret in the clear";
    EXPECT_TRUE(fs::exists(a.app->direct_folder + "/identity.key"));

    // Codes that are not a contact: the own one and a stray text.
    a.st().direct_add_request = a.st().direct_code;
    a.app->update_direct();
    EXPECT_TRUE(a.toasted("That's your own code"));
    a.st().direct_add_request = "hello";
    a.app->update_direct();
    EXPECT_TRUE(a.toasted("That isn't a Jev contact code (it starts with jev1-)"));
    EXPECT_TRUE(a.st().direct_rows.empty());

    a.st().direct_add_request = b.st().direct_code;
    b.st().direct_add_request = a.st().direct_code;
    a.app->update_direct();
    b.app->update_direct();
    EXPECT_TRUE(a.toasted("Added Bee as a Direct contact"));
    ASSERT_TRUE(a.st().nav_request.has_value());
    EXPECT_EQ(a.st().nav_request->kind, nav_kind::kDirect);
    EXPECT_EQ(a.st().nav_request->text, b.st().direct_fingerprint);
    a.st().direct_add_request = b.st().direct_code;
    a.app->update_direct();
    EXPECT_TRUE(a.toasted("Contact updated: Bee"));

    ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.row() && b.row() && a.row()->online && b.row()->online; }));
    EXPECT_EQ(a.row()->check_number, b.row()->check_number);
    EXPECT_EQ(a.row()->met, "contact code");
    EXPECT_EQ(a.row()->name, "Bee");
    EXPECT_EQ(a.st().direct_status, "Connected");
    ASSERT_EQ(a.st().direct_rendezvous_rows.size(), 1u);
    EXPECT_EQ(a.st().direct_rendezvous_rows[0].name, url);

    a.st().direct_send_requests.push_back({b.st().direct_fingerprint, "first line"});
    a.app->update_direct();
    EXPECT_EQ(a.row()->waiting, 1u);
    const std::string fa = a.st().direct_fingerprint;
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.row()->waiting == 0 && b.st().direct_unread[fa] == 1; }));
    EXPECT_TRUE(b.toasted("Ann (Direct): first line"));
    EXPECT_TRUE(a.row()->connected);

    // With the chat on screen, a new line raises neither a toast nor a count.
    b.st().home_view = true;
    b.st().selected_direct_key = fa;
    a.st().direct_send_requests.push_back({b.st().direct_fingerprint, "second line"});
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.st().direct_lines.size() == 2; }));
    EXPECT_EQ(b.st().direct_unread[fa], 1u);
    EXPECT_FALSE(b.toasted("Ann (Direct): second line"));
    EXPECT_EQ(b.st().direct_lines[1].text, "second line");
    EXPECT_FALSE(b.st().direct_lines[1].mine);

    // A file to a contact that is gone offline is refused with a toast.
    b.app->config.direct_enabled = false;
    b.app->update_direct();
    EXPECT_FALSE(b.st().direct_running);
    EXPECT_TRUE(pump_until({&a}, [&] { return !a.row()->online; })) << "no bye";
    AppState::P2pFileAction send;
    send.kind = AppState::P2pFileAction::Send;
    send.users = {a.row()->peer_id};
    send.path = a.app->config.settings_path;
    a.st().direct_file_actions.push_back(send);
    a.app->update_direct();
    EXPECT_TRUE(a.toasted("Bee is offline: files go while you're both online"));
}

// Two idle windows: each app runs only when its own wait for the next pass ends, as nothing from
// the relay or the peer link wakes it. The first line still goes once the link can carry it:
// while the link is being made and a received line owes its answer, neither sleeps a full second.
TEST_F(AppDirectTest, TheFirstLineGoesOnceTheLinkIsMadeThoughNothingWakesTheWindows) {
    jevtest::WsRelayHost relay("", "");
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/";
    DirectApp a(root, "Ann", url), b(root, "Bee", url);
    ASSERT_TRUE(directtest::pair_up(a, b));
    ASSERT_FALSE(a.row()->connected) << "a link stands before any line";
    using Clock = std::chrono::steady_clock;
    struct Side {
        DirectApp* app;
        Clock::time_point due{};
        int long_sleeps = 0;  // passes that slept a second while its link was being made
    } sides[] = {{&a}, {&b}};
    const auto start = Clock::now();
    a.st().direct_send_requests.push_back({b.st().direct_fingerprint, "first line"});
    a.app->update_direct();
    ASSERT_EQ(a.row()->waiting, 1u);
    while (Clock::now() - start < 30s && a.row()->waiting != 0) {
        for (Side& side : sides) {
            if (Clock::now() < side.due) continue;
            side.app->app->update_direct();
            const int64_t wait = side.app->app->background_wait_ms();
            const auto& row = *side.app->row();
            const uint32_t link = side.app->app->direct_mode->links->state(row.peer_id);
            if (wait >= 1000 && (link == quarn::client::P2pLinks::Connecting || (link == quarn::client::P2pLinks::Connected && !row.connected)))
                ++side.long_sleeps;
            side.due = Clock::now() + std::chrono::milliseconds(wait);
        }
        std::this_thread::sleep_for(2ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ASSERT_EQ(a.row()->waiting, 0u) << "not delivered in 30 s";
    std::printf("first line delivered after %lld ms\n", static_cast<long long>(took));
    EXPECT_EQ(sides[0].long_sleeps, 0) << "the sender slept while its link was being made";
    EXPECT_EQ(sides[1].long_sleeps, 0) << "the receiver slept while its link was being made";
    // The rest is the receiver's flush before its answer (2 s) and its first wait for the offer.
    EXPECT_LT(took, jevtest::load_tolerant_ms(5000));
    // Settled, both sleep again.
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.app->background_wait_ms() >= 1000 && b.app->background_wait_ms() >= 1000; }));
}

TEST_F(AppDirectTest, ASecretThatCannotBeUnlockedIsKeptAndNothingStarts) {
    DirectApp a(root, "Ann", "ws://127.0.0.1:1/");
    jevtest::write_file(a.app->config.settings_path, "direct_enabled=1\ndirect_secret_encrypted=bm90IG91cnM=\n");
    ASSERT_TRUE(a.app->config.load_from_file());
    EXPECT_TRUE(a.app->config.direct_secret.empty());
    a.app->config.direct_rendezvous = {{"ws://127.0.0.1:1/", true}};
    a.app->update_direct();
    EXPECT_FALSE(a.st().direct_running);
    EXPECT_NE(a.st().direct_error, "");
    EXPECT_FALSE(fs::exists(a.app->direct_folder + "/identity.key"));
    ASSERT_TRUE(a.app->config.save_to_file());
    EXPECT_NE(jevtest::read_file(a.app->config.settings_path).find("direct_secret_encrypted=bm90IG91cnM="),
              std::string::npos);
}

// A new secret that cannot be written to the settings file seals nothing: the next start would
// make another and could not open what this one sealed.
TEST_F(AppDirectTest, ANewSecretThatCannotBeSavedStartsNothing) {
    DirectApp a(root, "Ann", "ws://127.0.0.1:1/");
    fs::create_directories(a.app->config.settings_path);  // the file's place taken by a folder
    a.app->update_direct();
    EXPECT_FALSE(a.st().direct_running);
    EXPECT_EQ(a.st().direct_error, "The Direct secret can't be stored safely here, so Direct mode is off");
    EXPECT_TRUE(a.app->config.direct_secret.empty());
    EXPECT_FALSE(fs::exists(a.app->direct_folder + "/identity.key"));
}

// The chat server as one more rendezvous: present only while wanted, replaced when the server
// changes, frames cut at the record's limit, and frames from before the link never replayed.
TEST_F(AppDirectTest, ServerLinkFollowsSignInAndSettings) {
    DirectApp a(root, "Ann", "");
    a.app->config.direct_rendezvous.clear();
    AppState& s = a.st();
    s.connection_state = conn::kLoggedIn;
    s.server_host = "chat.example";
    s.server_port = 7000;
    s.p2p_config_received = true;
    s.p2p_config.rendezvous_allowed = false;
    a.app->net = std::make_unique<quarn::client::NetworkClient>();
    s.rendezvous_frames.push_back({{1, 2, 3}});
    a.app->update_direct();
    ASSERT_TRUE(s.direct_running) << s.direct_error;
    EXPECT_TRUE(s.direct_rendezvous_rows.empty()) << "a server that does not carry rendezvous";
    EXPECT_TRUE(s.rendezvous_frames.empty());

    s.p2p_config.rendezvous_allowed = true;
    a.app->update_direct();
    ASSERT_EQ(s.direct_rendezvous_rows.size(), 1u);
    EXPECT_EQ(s.direct_rendezvous_rows[0].name, "server:chat.example:7000");
    EXPECT_EQ(a.app->direct_server_link_name, "server:chat.example:7000");
    EXPECT_TRUE(a.app->direct_send_frame(std::vector<uint8_t>(20480, 0)));
    EXPECT_FALSE(a.app->direct_send_frame(std::vector<uint8_t>(20481, 0)));

    s.server_port = 7001;
    a.app->update_direct();
    ASSERT_EQ(s.direct_rendezvous_rows.size(), 1u);
    EXPECT_EQ(s.direct_rendezvous_rows[0].name, "server:chat.example:7001");

    a.app->config.direct_use_servers = false;
    a.app->update_direct();
    EXPECT_TRUE(s.direct_rendezvous_rows.empty());
    EXPECT_EQ(a.app->direct_server_link, nullptr);

    // A relay address spelled like the server link takes its place; the App keeps no reference.
    a.app->config.direct_use_servers = true;
    a.app->config.direct_rendezvous = {{"server:chat.example:7001", true}};
    a.app->update_direct();
    ASSERT_EQ(s.direct_rendezvous_rows.size(), 1u);
    EXPECT_EQ(a.app->direct_server_link, nullptr);
    EXPECT_EQ(a.app->direct_server_link_name, "");

    a.app->net.reset();
    EXPECT_FALSE(a.app->direct_send_frame({1}));
}
