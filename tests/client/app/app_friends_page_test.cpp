// The friends page in the real client under Xvfb, between two accounts of the fixture server
// signed in one after the other from the same client: alice asks bob from the "Add friend"
// modal (her own name is refused and never sent), bob accepts from his page and opens the DM
// with her from it, which the server creates first.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stb_image.h>

#include <array>
#include <cstdlib>


#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/message_type.h"
#include "core/records_admin.h"
#include "core/records_dm.h"
#include "core/records_users.h"
#include "client/ui/flair.h"
#include "client/ui/theme_presets.h"
#include "tests/client/app/drawn_glyphs.h"
#include "tests/client/app/driven_window_test.h"
#include "client/state/connection_codes.h"
#include "client/state/friend_codes.h"

using jevtest::ChatServer;
using quarn::MessageType;
namespace friendship = quarn::client::friendship;
namespace conn = quarn::client::conn;

namespace {

constexpr uint32_t kAlice = 7, kBob = 8;

class FriendsPage : public jevtest::DrivenWindowTest {
protected:
    FriendsPage() : DrivenWindowTest("app_friends_page") {}

    void SetUp() override {
        DrivenWindowTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                                 {"--user", "alice:secret", "--user", "bob:hunter2", "--demo", "--quiet"}));
    }
    quarn::client::FriendsPanel& panel() { return h->app->ui->friends_panel; }

    void sign_in(const std::string& user, const std::string& password) {
        h->log_in(server.port, user, password, false);
        ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));
        state().navigate_friends();
        ASSERT_TRUE(drive->visible("##friend_search"));
    }
    size_t count(MessageType t) const { return jevtest::frames_of(server, static_cast<uint16_t>(t)).size(); }
    template <typename R>
    R last(MessageType t) const {
        R r;
        const auto frames = jevtest::frames_of(server, static_cast<uint16_t>(t));
        if (!frames.empty()) {
            EXPECT_TRUE(jevtest::decode_frame(frames.back(), r));
        }
        return r;
    }
    // Frames on one connection arrive in order: what was not sent before this request was not
    // sent. The mark is set again at each step: the answer to an earlier request clears it.
    void barrier() {
        const size_t n = count(MessageType::FriendListRequest);
        ASSERT_TRUE(drive->step_until([&] {
            state().friends_stale = true;
            return count(MessageType::FriendListRequest) > n;
        }));
    }
    const quarn::FriendInfo* friend_entry(uint32_t id) {
        for (const auto& f : state().friends)
            if (f.user_id == id) return &f;
        return nullptr;
    }
    void erase(size_t n) {
        for (size_t i = 0; i < n; ++i) drive->press(SDL_SCANCODE_BACKSPACE);
    }
    void look(const std::string& name) { drive->screenshot(h->dir, name); }
};

TEST_F(FriendsPage, AskedAcceptedAndTheDmOpenedFromThePage) {
    sign_in("alice", "secret");
    // A search that matches nobody says so.
    ASSERT_TRUE(drive->click("##friend_search"));
    drive->type("zzz");
    ASSERT_TRUE(drive->visible("No friends match \"zzz\"."));
    erase(3);
    ASSERT_TRUE(drive->visible("Friends - 2"));
    look("friends_alice.png");

    // Her own name: "That's you.", and neither the button nor Enter sends.
    ASSERT_TRUE(drive->click("Add friend..."));
    ASSERT_TRUE(drive->visible("##add_user"));
    drive->type("alice");
    ASSERT_TRUE(drive->visible("That's you."));
    look("friends_add_self.png");
    drive->press(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(drive->click("Send request"));
    barrier();
    EXPECT_EQ(count(MessageType::FriendRequestSend), 0u);

    // A name the server does not know: the dialog stays open with the server's reason, the name kept.
    ASSERT_TRUE(drive->click("##add_user"));
    erase(5);
    drive->type("nobody");
    ASSERT_TRUE(drive->click("Send request"));
    ASSERT_TRUE(drive->visible("No such user")) << "the refusal is shown in the dialog";
    EXPECT_EQ(count(MessageType::FriendRequestSend), 1u);
    EXPECT_TRUE(panel().show_add_friend);
    EXPECT_STREQ(panel().add_name, "nobody");
    look("friends_add_unknown.png");

    // bob with a note; Enter in the note field sends and closes the modal once the server has it.
    ASSERT_TRUE(drive->click("##add_user"));
    erase(6);
    drive->type("bob");
    EXPECT_FALSE(drive->seen("That's you."));
    ASSERT_TRUE(drive->click("##add_note"));
    drive->type("from the meetup");
    {
        // The request is drawn as the dialog's action, in the accent colour; Cancel is not.
        const JevTestRect send = *drive->seen("Send request");
        const JevTestRect cancel = *drive->seen("Cancel##add_friend");
        const std::string shot = drive->screenshot(h->dir, "friends_add_default.png");
        int w = 0, hgt = 0, n = 0;
        unsigned char* px = stbi_load(shot.c_str(), &w, &hgt, &n, 3);
        ASSERT_NE(px, nullptr);
        const auto fill = [&](const JevTestRect& r) {
            const unsigned char* p = px + (static_cast<size_t>((r.min_y + r.max_y) / 2) * w + static_cast<size_t>(r.min_x) + 3) * 3;
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        const auto far = [](std::array<int, 3> a, const quarn::client::Color4& c) {
            return std::abs(a[0] - int(c.r * 255)) + std::abs(a[1] - int(c.g * 255)) + std::abs(a[2] - int(c.b * 255));
        };
        const auto& accent = state().theme.accent_button;
        EXPECT_LT(far(fill(send), accent), 24) << "Send request is not in the accent colour";
        EXPECT_GT(far(fill(cancel), accent), 60) << "Cancel looks like the action";
        stbi_image_free(px);
    }
    drive->press(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(drive->step_until([&] { return count(MessageType::FriendRequestSend) == 2; }));
    const auto request = last<quarn::FriendRequestSend>(MessageType::FriendRequestSend);
    EXPECT_EQ(request.username, "bob");
    EXPECT_EQ(request.note, "from the meetup");
    EXPECT_TRUE(drive->step_until([&] { return !panel().show_add_friend; }));
    EXPECT_FALSE(drive->seen("No such user")) << "the old reason went with the new request";
    EXPECT_EQ(panel().add_name[0], 0);
    ASSERT_TRUE(drive->step_until([&] { return friend_entry(kBob) != nullptr; }));
    ASSERT_TRUE(drive->hover("friend_row:bob"));
    EXPECT_TRUE(drive->seen("Cancel request:bob"));
    look("friends_alice_asked.png");

    // bob, on the same client after a sign-out, finds the request and accepts it.
    h->app->end_session();
    sign_in("bob", "hunter2");
    ASSERT_TRUE(drive->step_until([&] { return friend_entry(kAlice) != nullptr; }));
    EXPECT_EQ(friend_entry(kAlice)->friend_state, 1);
    EXPECT_EQ(friend_entry(kAlice)->note, "from the meetup");
    ASSERT_TRUE(drive->hover("friend_row:alice"));
    look("friends_bob_request.png");
    ASSERT_TRUE(drive->click("Accept:alice"));
    ASSERT_TRUE(drive->step_until([&] { return count(MessageType::FriendRequestAccept) == 1; }));
    EXPECT_EQ(last<quarn::FriendRequestAccept>(MessageType::FriendRequestAccept).user_id, kAlice);
    ASSERT_TRUE(drive->step_until([&] { return friend_entry(kAlice) && friend_entry(kAlice)->friend_state == friendship::kFriends; }));

    // A friend row opens the DM: no conversation yet, so the server makes one and the page opens it.
    ASSERT_TRUE(drive->click("friend_row:alice"));
    ASSERT_TRUE(drive->step_until([&] { return count(MessageType::DmConversationCreate) == 1; }));
    EXPECT_EQ(last<quarn::DmConversationCreate>(MessageType::DmConversationCreate).participant_ids,
              std::vector<uint32_t>{kAlice});
    ASSERT_TRUE(drive->step_until([&] { return state().dm_area_open && state().current_dm_id == 9001; }));
    EXPECT_FALSE(state().friends_view_open);
    look("friends_bob_dm_open.png");
}

// On the light theme the page's heading, a rainbow name (its yellows and greens) and a yellow
// role's name are drawn dark enough to read on the near-white; the dark theme keeps the colours
// as they are.
TEST_F(FriendsPage, HeadingRainbowNameAndRoleReadOnTheLightTheme) {
    sign_in("alice", "secret");
    quarn::UserFlair rainbow;
    rainbow.name_style = 4;
    state().flairs[state().own_user_id] = rainbow;
    constexpr uint32_t kYellowRole = 7;
    const quarn::client::Color4 yellow{0xf1 / 255.0f, 0xc4 / 255.0f, 0x0f / 255.0f, 1};
    // Kept each frame: the server's role list, which replaces both lists, comes once after the
    // sign-in at a time of its own.
    h->app->test_frame_hook = [&] {
        auto& s = state();
        if (std::none_of(s.roles.begin(), s.roles.end(), [&](const auto& r) { return r.role_id == kYellowRole; }))
            s.roles.push_back(quarn::RoleDescriptor{kYellowRole, "Sunny", 0, "#f1c40f", 3, {}});
        auto own = std::find_if(s.user_roles.begin(), s.user_roles.end(), [&](const auto& m) { return m.user_id == s.own_user_id; });
        if (own == s.user_roles.end()) own = s.user_roles.insert(s.user_roles.end(), quarn::MemberRoleInfo{s.own_user_id, {}});
        if (std::find(own->role_ids.begin(), own->role_ids.end(), kYellowRole) == own->role_ids.end()) own->role_ids.push_back(kYellowRole);
    };
    state().flair_motion = 0;  // the rainbow still, so that its colours are known
    const auto colours_in = [&](const std::string& mark) {
        std::vector<quarn::client::Color4> out;
        const auto r = drive->seen(mark);
        if (!r) return out;
        for (const auto& g : jevtest::glyphs_in(*r)) {
            const ImVec4 c = ImGui::ColorConvertU32ToFloat4(g.colour);
            out.push_back({c.x, c.y, c.z, 1});
        }
        return out;
    };
    for (const char* key : {"light", "dark"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(quarn::client::Theme::from_preset(key, h->app->theme));
        h->app->theme.apply();
        state().theme = h->app->theme;
        const quarn::client::Theme& t = h->app->theme;
        const bool light = quarn::client::luminance(t.window_bg) > 0.4f;
        state().profile_user_id = 0;
        state().navigate_friends();
        ASSERT_TRUE(drive->visible("##friends_heading"));
        for (int i = 0; i < 2; ++i) drive->step();
        const auto heading = colours_in("##friends_heading");
        ASSERT_EQ(heading.size(), 7u) << "the heading's glyphs";
        for (const auto& c : heading) {
            if (light)
                EXPECT_GE(quarn::client::contrast_ratio(c, t.child_bg), 4.5f) << "the heading is faint";
            else
                EXPECT_NEAR(c.r, 0.8f, 0.01f) << "the dark theme's heading changed";
        }
        state().profile_user_id = state().own_user_id;
        state().profile_username = "alice";
        ASSERT_TRUE(drive->visible("##profile_name"));
        for (int i = 0; i < 2; ++i) drive->step();
        if (light) look("rainbow_name_light.png");
        const auto name = colours_in("##profile_name");
        ASSERT_EQ(name.size(), 5u) << "the name's glyphs";
        for (size_t i = 0; i < name.size(); ++i) {
            const ImVec4 hue = quarn::client::ui::name_glyph_colour(4, static_cast<int>(i), 5, 0, false, {}, {});
            if (light)
                EXPECT_GE(quarn::client::contrast_ratio(name[i], t.popup_bg), 4.5f) << "glyph " << i << " is unreadable";
            else
                EXPECT_NEAR(name[i].g, hue.y, 0.01f) << "the dark theme's rainbow changed at glyph " << i;
        }
        const std::string role_mark = "##profile_role_" + std::to_string(kYellowRole);
        ASSERT_TRUE(drive->step_until([&] { return colours_in(role_mark).size() == 5; })) << "the role's glyphs";
        const auto role = colours_in(role_mark);
        for (const auto& c : role) {
            if (light)
                EXPECT_GE(quarn::client::contrast_ratio(c, t.popup_bg), 4.5f) << "the role's name is unreadable";
            else
                EXPECT_NEAR(c.b, yellow.b, 0.01f) << "the dark theme's role colour changed";
        }
    }
    h->app->test_frame_hook = nullptr;
    state().profile_user_id = 0;
}

// A friend's line under the name, with no message to preview, says the presence the dot
// shows: as the server reports it, a custom status in its place.
class FriendPresence : public jevtest::DrivenWindowTest {
protected:
    FriendPresence() : DrivenWindowTest("app_friend_presence") {}
};

TEST_F(FriendPresence, TheLineNamesTheStatusTheDotShows) {
    constexpr uint32_t kSora = 107;  // a demo friend with no one-to-one conversation
    server.with_stdin = true;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "alice:secret", "--demo", "--quiet"}));
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));
    state().navigate_friends();
    ASSERT_TRUE(drive->visible("friend_row:sora", 10000));
    const struct {
        uint8_t status;
        const char* text;
        const char* shown;
    } cases[] = {
        {0, "", "Online"},  {1, "", "Idle"},       {2, "", "Do not disturb"}, {3, "", "Offline"},
        {4, "", "Lurking"}, {9, "", "Offline"},    {2, "focus time", "focus time"},
    };
    for (const auto& c : cases) {
        quarn::UserListResponse list;
        list.users.push_back({kAlice, "alice", true, false, "", 0, ""});
        list.users.push_back({kSora, "sora", true, false, "Release manager.", c.status, c.text});
        quarn::BinaryWriter w;
        quarn::serialize(w, list);
        ASSERT_TRUE(server.push("{\"op\": \"frame\", \"type\": " + std::to_string(static_cast<int>(MessageType::UserListResponse)) +
                                ", \"hex\": \"" + jevtest::to_hex(std::vector<uint8_t>(w.data(), w.data() + w.size())) + "\"}"));
        EXPECT_TRUE(drive->visible(std::string("friend_subtitle:sora:") + c.shown, 10000))
            << "status " << int(c.status) << " should read " << c.shown;
        if (c.status == 2 && !*c.text) drive->screenshot(dir, "friend_dnd.png");
    }
}

}  // namespace
