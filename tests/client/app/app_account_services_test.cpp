// Account services the shell runs for the settings pages, against the fixture server.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/records_users.h"
#include "tests/client/app/app_harness.h"
#include "client/state/connection_codes.h"
namespace conn = quarn::client::conn;

namespace {

// Sets a custom status through the settings window of a running client, then checks that the
// client clears it when it expires and tells the server once. What was sent is read from the
// frames the fixture server recorded, not from the client's own state. The expiry is moved close
// instead of being waited for.
TEST(AccountServices, AnExpiredCustomStatusIsClearedAndTheServerTold) {
    auto h = std::make_unique<jevtest::AppHarness>("app_account_services");
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    jevtest::ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--user", "alice:pw-alice-1"}));
    std::string why;
    // Where the app cannot start, the test is skipped with the reason instead of failing.
    if (!h->start(why)) GTEST_SKIP() << why;
    h->log_in(server.port, "alice", "pw-alice-1", false);
    auto& state = h->app->state;
    ASSERT_TRUE(h->pump_until([&] { return state.connection_state == conn::kLoggedIn; }, 15000)) << state.auth_error;
    // Decodes all recorded frames anew on each call and leaves out those that do not parse, so its
    // size can serve as a count of the updates so far.
    const auto updates = [&] {
        std::vector<quarn::UserStatusUpdate> out;
        for (const jevtest::Frame& f : server.frames())
            if (f.type == static_cast<uint16_t>(quarn::MessageType::UserStatusUpdate)) {
                quarn::BinaryReader r(f.payload);
                quarn::UserStatusUpdate u;
                if (deserialize(r, u)) out.push_back(u);
            }
        return out;
    };
    // Set on the account page: sent with the presence, and given the chosen expiry.
    {
        jevtest::UiDriver ui(*h);
        h->app->ui->settings_open = true;
        ui.frames(3);
        ui.click("My Account");
        ui.click("##settings_filter");
        ui.type("custom status");
        ui.click("Custom Status##status_text", 0.2f);
        ui.type("back at five");
        h->app->ui->settings_window.status_clear_choice = 1;  // "30 minutes"
        ui.click("Set##status");
    }
    // The fixture records frames as they arrive: give the update time to reach it.
    ASSERT_TRUE(h->pump_until([&] { return !updates().empty(); }, 5000));
    EXPECT_EQ(updates().back().status_text, "back at five");
    EXPECT_EQ(state.own_custom_status, "back at five");
    // Some time has passed since the click, so slightly less than the full 30 minutes is left.
    const auto left = state.custom_status_expires_at - std::chrono::steady_clock::now();
    EXPECT_GT(left, std::chrono::minutes(29));
    EXPECT_LE(left, std::chrono::minutes(30));

    const size_t before = updates().size();
    // With 300 ms to go, the 100 ms pumped next must leave the status alone, and the wait after
    // that must see it cleared.
    state.custom_status_expires_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    h->pump_for(100);
    EXPECT_EQ(state.own_custom_status, "back at five") << "cleared before its time";
    ASSERT_TRUE(h->pump_until([&] { return updates().size() > before; }, 5000));
    const quarn::UserStatusUpdate u = updates().back();
    EXPECT_EQ(u.status_text, "");
    // The update carries the presence along with the text, so clearing the text must repeat the
    // current presence and not change it.
    EXPECT_EQ(u.status, state.own_status);
    EXPECT_TRUE(state.own_custom_status.empty());
    h->pump_for(200);
    EXPECT_EQ(updates().size(), before + 1) << "sent again";
    // The client is destroyed first and the server stopped next, before the directory both were
    // started with is deleted.
    h.reset();
    server.kill();
    std::filesystem::remove_all(dir);
}

}  // namespace
