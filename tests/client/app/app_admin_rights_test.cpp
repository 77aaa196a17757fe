// Rights that change under a running session: bob in the real window, alice (the demo world's
// owner) in a second client process. Before alice gives bob a role the server refuses him the
// member list and his window offers no administration; after it, his new rights arrive and the
// window draws the pages they open, answered by the server.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/paths.h"
#include "core/records_admin.h"
#include "core/records_text.h"
#include "tests/client/app/driven_window_test.h"
#include "tests/client/app/driver_process.h"
#include "client/state/connection_codes.h"

using jevtest::ChatServer;
using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

constexpr uint32_t kBob = 8, kModerator = 2, kIdeas = 6;
constexpr uint64_t kManageRoles = uint64_t{1} << 10;

class AdminRights : public jevtest::DrivenWindowTest {
protected:
    AdminRights() : DrivenWindowTest("app_admin_rights") {}

    void TearDown() override {
        alice.reset();
        DrivenWindowTest::TearDown();
    }
    bool toast_since(const std::string& text, int64_t since) {
        for (const quarn::client::Toast& t : state().toasts)
            if (t.text == text && t.created_at >= since) return true;
        return false;
    }
    size_t refusals(const std::string& type) {
        size_t n = 0;
        std::ifstream in(events);
        for (std::string line; std::getline(in, line);)
            n += line.find("\"refused\"") != std::string::npos && line.find("\"" + type + "\"") != std::string::npos;
        return n;
    }

    bool toast_with(const std::string& text) {
        for (const quarn::client::Toast& t : state().toasts)
            if (t.text == text) return true;
        return false;
    }
    std::string channel_name(uint32_t id) {
        for (const auto& c : state().channels)
            if (c.channel_id == id) return c.name;
        return "";
    }
    // The owner, in the real window, on the demo world.
    void owner_signs_in(const std::vector<std::string>& more = {}) {
        events = dir + "/events.jsonl";
        std::vector<std::string> args = {"--user", "alice:secret", "--demo", "--quiet", "--user", "bob:pass-b",
                                         "--owner", "alice", "--events", events};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && !state().channels.empty(); }))
            << "state " << state().connection_state << " " << state().auth_error;
        ASSERT_TRUE(drive->click("Admin"));
    }
    // Renames #ideas on the Channels page, through the row's field and Enter.
    void rename_ideas(const std::string& to) {
        ASSERT_TRUE(drive->click("Channels##admin_page"));
        ASSERT_TRUE(drive->click("##adm_rename_" + channel_name(kIdeas)));
        ASSERT_TRUE(drive->click("##rename"));
        for (size_t i = 0; i < channel_name(kIdeas).size(); ++i) drive->press(SDL_SCANCODE_BACKSPACE);
        drive->type(to);
        drive->press(SDL_SCANCODE_RETURN);
    }

    std::unique_ptr<jevtest::Driver> alice;
    std::string events;
};

TEST_F(AdminRights, ARoleGivenByTheOwnerOpensTheMembersOwnAdminPages) {
    events = dir + "/events.jsonl";
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "alice:secret", "--demo", "--quiet", "--user", "bob:pass-b", "--owner", "alice",
                              "--events", events}));
    h->log_in(server.port, "bob", "pass-b", false);
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn; }))
        << "state " << state().connection_state << " " << state().auth_error;
    ASSERT_EQ(state().own_user_id, kBob);
    ASSERT_TRUE(drive->visible("Channels"));
    EXPECT_FALSE(drive->seen("Admin")) << "an ordinary member has no Admin tab";

    // Asked for raw, the member list is refused with the reason.
    const int64_t asked = quarn::now_ms();
    quarn::BinaryWriter w;
    quarn::serialize(w, quarn::AdminMemberListRequest{"", 0, 0, 50});
    h->app->net->send(MessageType::AdminMemberListRequest, w);
    EXPECT_TRUE(drive->step_until([&] { return toast_since("You cannot view the member list", asked); }, 10000));
    EXPECT_EQ(refusals("15a0"), 1u);
    EXPECT_FALSE(state().admin_members_loaded);

    // The owner, in her own client, makes bob a moderator.
    std::filesystem::create_directories(dir + "/alice");
    alice = std::make_unique<jevtest::Driver>(dir + "/alice",
                                              std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir + "/alice/config"}});
    ASSERT_EQ(alice->cmd("login " + std::to_string(server.port) + " alice secret"), "ok");
    ASSERT_EQ(alice->cmd("role_assign " + std::to_string(kBob) + " " + std::to_string(kModerator)),
              "ok Role assignment updated.");

    ASSERT_TRUE(drive->step_until([&] { return (state().my_permissions & kManageRoles) != 0; }, 10000))
        << "bob's new rights arrive without a new login";
    ASSERT_TRUE(drive->click("Admin"));
    // The Moderator role's rights open Members, Roles and Customize; the rest stays shut.
    for (const char* page : {"Overview", "Members", "Roles & permissions", "Customize"})
        EXPECT_TRUE(drive->visible(std::string(page) + "##admin_page")) << page;
    for (const char* page : {"Moderation", "Channels", "Integrations", "Server settings"})
        EXPECT_FALSE(drive->seen(std::string(page) + "##admin_page")) << page;
    drive->screenshot(dir, "admin_rights_sidebar.png");

    ASSERT_TRUE(drive->click("Roles & permissions##admin_page"));
    EXPECT_TRUE(drive->visible("Role Management"));
    EXPECT_FALSE(drive->seen("Channel Permissions")) << "an Administrator's section";

    // The members page is answered now: the owner is listed, online.
    ASSERT_TRUE(drive->click("Members##admin_page"));
    ASSERT_TRUE(drive->visible("##mem_footer", 10000));
    EXPECT_TRUE(drive->visible("##adm_member_alice"));
    bool alice_online = false;
    for (const auto& m : state().admin_members)
        if (m.username == "alice") alice_online = m.online;
    EXPECT_TRUE(alice_online);
    EXPECT_EQ(refusals("15a0"), 1u);
    drive->screenshot(dir, "admin_rights_members.png");
}

// The Overview's health is the demo server's own, as it stands: one connection signed in, the
// world's people online and in its rooms, its traffic, and a message just sent counted in the
// last minute. The storage bar's text can be read over its fill.
TEST_F(AdminRights, TheOverviewShowsTheServerAsItStandsAndAStorageBarThatCanBeRead) {
    ASSERT_NO_FATAL_FAILURE(owner_signs_in());
    ASSERT_TRUE(drive->click("Overview##admin_page"));
    ASSERT_TRUE(drive->step_until([&] { return state().server_health_time != 0 && state().storage_stats_loaded; }, 10000));
    const quarn::ServerHealthResponse first = state().server_health;
    const auto online = static_cast<uint32_t>(std::count_if(state().online_users.begin(), state().online_users.end(),
                                                            [](const quarn::UserInfo& u) { return u.online; }));
    EXPECT_EQ(first.online_users, online) << "the member list's people online";
    EXPECT_GE(first.connections, 1u);
    EXPECT_LE(first.connections, 2u) << "alice's connection, and at most the server list's probe";
    EXPECT_LT(first.uptime_seconds, 600u) << "the server started just now";
    EXPECT_GT(first.memory_bytes, 0u);
    EXPECT_GT(first.bytes_in, 0u);
    EXPECT_GT(first.bytes_out, first.bytes_in) << "the world's history went out";
    size_t in_rooms = 0;
    std::set<uint32_t> rooms;
    for (const auto& [channel, people] : state().voice_users)
        if (!people.empty()) in_rooms += people.size(), rooms.insert(channel);
    EXPECT_EQ(first.voice_users, in_rooms);
    EXPECT_EQ(first.voice_channels, rooms.size());

    quarn::TextMessageSend m;
    m.channel_id = 1;
    m.content = "counted in the last minute";
    quarn::BinaryWriter w;
    quarn::serialize(w, m);
    h->app->net->send(MessageType::TextMessageSend, w);
    EXPECT_TRUE(drive->step_until([&] { return state().server_health.messages_last_minute > first.messages_last_minute; },
                                  15000))
        << "the page, asked again while shown, counts the new message";
    EXPECT_GE(state().server_health.messages_last_hour, state().server_health.messages_last_minute);

    // Over the filled part of the bar, the overlay's pixels stand out from the fill.
    ASSERT_TRUE(drive->visible("##storage_bar"));
    const JevTestRect bar = *drive->seen("##storage_bar");
    const std::string shot = drive->screenshot(dir, "admin_storage_bar.png");
    int w_px = 0, h_px = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w_px, &h_px, &n, 4);
    ASSERT_NE(px, nullptr);
    const auto lum = [&](int x, int y) {
        const unsigned char* p = px + (static_cast<size_t>(y) * w_px + x) * 4;
        const auto lin = [](unsigned char c) {
            const double v = c / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2]);
    };
    const auto& st = state().storage_stats;
    const double used = 1.0 - static_cast<double>(st.disk_free_bytes) / static_cast<double>(st.disk_total_bytes);
    const int x0 = static_cast<int>(bar.min_x) + 3, x1 = static_cast<int>(bar.min_x + (bar.max_x - bar.min_x) * used) - 3;
    const int y0 = static_cast<int>(bar.min_y) + 2, y1 = static_cast<int>(bar.max_y) - 2;
    ASSERT_LT(x0, x1);
    const double fill = lum(x0, y0);
    double best = 1.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double a = lum(x, y);
            best = std::max(best, (std::max(a, fill) + 0.05) / (std::min(a, fill) + 0.05));
        }
    stbi_image_free(px);
    EXPECT_GE(best, 4.5) << "the text over the bar's fill has too little contrast with it";
}

// The demo world answers its owner's Overview and channel changes as a server would: the health
// and storage figures come, a rename reaches the channel list, a refused one says why.
TEST_F(AdminRights, TheOwnersOverviewAndChannelChangesAreAnsweredByTheDemoWorld) {
    ASSERT_NO_FATAL_FAILURE(owner_signs_in());
    ASSERT_TRUE(drive->click("Overview##admin_page"));
    EXPECT_TRUE(drive->step_until([&] { return state().server_health_time != 0 && state().storage_stats_loaded; }, 10000))
        << "the Server Health and Storage sections leave \"Loading...\"";
    ASSERT_TRUE(drive->click("Server settings##admin_page"));
    EXPECT_TRUE(drive->step_until([&] { return state().server_settings_loaded; }, 10000));
    EXPECT_TRUE(drive->visible("##setting_server_name"));

    ASSERT_EQ(channel_name(kIdeas), "ideas");
    ASSERT_NO_FATAL_FAILURE(rename_ideas("proposals"));
    EXPECT_TRUE(drive->step_until([&] { return channel_name(kIdeas) == "proposals"; }, 10000))
        << "the new name comes back in the channel list";
    EXPECT_TRUE(drive->visible("##adm_ch_proposals"));
    drive->screenshot(dir, "admin_channel_renamed.png");

    ASSERT_NO_FATAL_FAILURE(rename_ideas("general"));
    EXPECT_TRUE(drive->step_until([&] { return toast_with("The channel was not changed: A channel of that name exists"); },
                                  10000));
    EXPECT_EQ(channel_name(kIdeas), "proposals");
    EXPECT_TRUE(state().admin_waits.empty()) << "both answers ended their waits";
}

// A change the server never answers is reported, not left to pass unseen.
TEST_F(AdminRights, AnUnansweredChannelChangeIsReported) {
    ASSERT_NO_FATAL_FAILURE(owner_signs_in({"--withhold", "0x090B"}));
    ASSERT_NO_FATAL_FAILURE(rename_ideas("proposals"));
    EXPECT_TRUE(drive->step_until([&] { return toast_with("No answer from the server about the channel change."); },
                                  20000));
    EXPECT_EQ(channel_name(kIdeas), "ideas");
}

}  // namespace
