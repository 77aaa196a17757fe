// The member list, the user menu, the user dialogs and the right-hand tabs in the real App
// under Xvfb, signed in to the demo server; rows are found by their test marks.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/records_profile.h"
#include "tests/client/app/window_test.h"
#include "tests/client/media/media_test_util.h"
#include "client/state/connection_codes.h"
#include "client/state/interface_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::Frame;
using quarn::BinaryReader;
using quarn::BinaryWriter;
using quarn::MessageType;
namespace right_tab = quarn::client::right_tab;
namespace conn = quarn::client::conn;

namespace {

using jevtest::push_key;

class People : public jevtest::MarkedWindowTest {
protected:
    People() : MarkedWindowTest("app_people", "people_") {}

    void sign_in(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--demo", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(start_demo_server(args));
        log_in_demo();
        ASSERT_TRUE(step_until([&] { return state().connection_state == conn::kLoggedIn; }));
        for (MessageType t : {MessageType::FriendListRequest, MessageType::RoleListRequest})
            h->app->net->send(t, BinaryWriter{});
        ASSERT_TRUE(step_until([&] { return state().roles.size() == 9 && state().online_users.size() == 13 && !state().friends.empty(); }))
            << state().roles.size() << " roles, " << state().online_users.size() << " users";
        ASSERT_TRUE(step_until([&] { return h->app->ui->splash_done; }));
        step_until([] { return false; }, 300);
    }

    // The pointer stays where it clicked.
    void click(const std::string& label, bool right_button = false) { MarkedWindowTest::click(label, right_button, true); }
    // Hovers a submenu's label until what it opens is drawn.
    // The pointer follows the label while it waits, in case the menu moves.
    void hover_until(const std::string& label, const std::string& inside) {
        ASSERT_TRUE(visible(label)) << label;
        ASSERT_TRUE(step_until(
            [&] {
                if (const auto r = seen(label)) mouse = ImVec2(r->min_x + 8, (r->min_y + r->max_y) / 2);
                return seen(inside).has_value();
            },
            10000))
            << inside << " under " << label;
    }
    bool wait_sent(MessageType t, size_t n) {
        return step_until([&] { return sent(t).size() >= n; }, 10000);
    }
    void keep(const std::string& name) { EXPECT_TRUE(std::filesystem::exists(screenshot(name))) << name; }
};

TEST_F(People, MembersByRoleEveryRowReportedAndTheMenuBlocksAndBefriends) {
    sign_in();
    auto& s = state();
    // Headers in role order, then the members without a role: those online, then the others.
    const std::vector<std::string> headers = {"ADMIN - 1", "MODERATOR - 2", "DESIGNER - 2", "BOT - 1", "ONLINE - 5",
                                              "OFFLINE - 2"};
    float y = -1;
    for (const std::string& header : headers) {
        ASSERT_TRUE(visible(header)) << header;
        EXPECT_GT(seen(header)->min_y, y) << header;
        y = seen(header)->min_y;
    }
    const std::vector<quarn::UserInfo> users = s.online_users;  // frames may replace the list
    for (const quarn::UserInfo& u : users) EXPECT_TRUE(visible("##member_" + u.username)) << u.username;
    // Under ONLINE only members who are; the offline ones (ravi, pim) under OFFLINE.
    const float online_top = seen("ONLINE - 5")->min_y, offline_top = seen("OFFLINE - 2")->min_y;
    for (const quarn::UserInfo& u : users) {
        const float y = seen("##member_" + u.username)->min_y;
        if (y > online_top && y < offline_top) {
            EXPECT_TRUE(u.online) << u.username << " under ONLINE";
        }
        if (y > offline_top) {
            EXPECT_FALSE(u.online) << u.username << " under OFFLINE";
        }
    }
    EXPECT_GT(seen("##member_ravi")->min_y, offline_top);
    EXPECT_GT(seen("##member_pim")->min_y, offline_top);
    keep("member_list.png");

    // Block: the menu asks first, the confirmation sends it.
    click("##member_theo", true);
    click("Block...");
    ASSERT_TRUE(s.confirm.has_value());
    EXPECT_EQ(s.confirm->title, "Block theo?");
    keep("block_confirm.png");
    click("##confirm_go");
    ASSERT_TRUE(wait_sent(MessageType::UserBlockAdd, 1));
    const Frame block = sent(MessageType::UserBlockAdd).back();
    BinaryReader br(block.payload.data(), block.payload.size());
    EXPECT_EQ(br.read_u32(), 102u);
    // The server's block list answers it; the menu then offers to unblock, which it sends at once.
    ASSERT_TRUE(step_until([&] { return s.blocked_user_ids.count(102) != 0; }));
    click("##member_theo", true);
    click("Unblock");
    ASSERT_TRUE(wait_sent(MessageType::UserBlockRemove, 1));
    ASSERT_TRUE(step_until([&] { return s.blocked_user_ids.empty(); }));
    // Blocking the member whose friend request waits takes the request off the list.
    ASSERT_NE(s.find_friend(112), nullptr);
    BinaryWriter nick;
    nick.write_u32(112);
    h->app->net->send(MessageType::UserBlockAdd, nick);
    ASSERT_TRUE(step_until([&] { return s.blocked_user_ids.count(112) != 0; }));
    s.friends_stale = true;
    EXPECT_TRUE(step_until([&] { return s.find_friend(112) == nullptr; })) << "the blocked member's request is still listed";

    // kofi is no friend: the menu offers a request by name with an empty note.
    click("##member_kofi", true);
    keep("user_menu.png");
    click("Add Friend");
    ASSERT_TRUE(wait_sent(MessageType::FriendRequestSend, 1));
    const Frame add = sent(MessageType::FriendRequestSend).back();
    BinaryReader ar(add.payload.data(), add.payload.size());
    EXPECT_EQ(ar.read_string(), "kofi");
    EXPECT_EQ(ar.read_string(), "");
}

TEST_F(People, ModerationByMaskSendsTheChosenLengths) {
    // Mute Users only: the dialog offers the one action it may take.
    sign_in({"--permissions", std::to_string(1ull << 9)});
    auto& s = state();
    ASSERT_TRUE(step_until([&] { return s.my_permissions == (1ull << 9); }));
    click("##member_theo", true);
    hover_until("Moderate", "Timeout...");
    EXPECT_FALSE(seen("Kick..."));
    EXPECT_FALSE(seen("Ban..."));
    click("Timeout...");
    ASSERT_TRUE(visible("Timeout##mod_go"));
    EXPECT_TRUE(seen("Timeout"));
    EXPECT_FALSE(seen("Kick"));
    EXPECT_FALSE(seen("Ban"));
    keep("moderate_timeout.png");
    click("Timeout##mod_go");
    ASSERT_TRUE(wait_sent(MessageType::UserMuteRequest, 1));
    const Frame mute = sent(MessageType::UserMuteRequest).back();
    BinaryReader mr(mute.payload.data(), mute.payload.size());
    EXPECT_EQ(mr.read_u32(), 102u);
    EXPECT_EQ(mr.read_u8(), 2u);
    EXPECT_EQ(mr.read_u8(), 1u);
    EXPECT_EQ(mr.read_u32(), 300u);  // the default row, 5 minutes
    EXPECT_EQ(mr.read_string(), "");
    EXPECT_EQ(s.moderate_request.user_id, 0u);
}

TEST_F(People, AdministratorBansForeverAndTheTabsAskTheServer) {
    sign_in({"--permissions", std::to_string(1ull << 31)});
    auto& s = state();
    ASSERT_TRUE(step_until([&] { return s.my_permissions == (1ull << 31); }));
    click("##member_sora", true);
    hover_until("Moderate", "Ban...");
    click("Ban...");
    ASSERT_TRUE(visible("Ban##mod_go"));
    for (const char* radio : {"Timeout", "Kick", "Ban"}) EXPECT_TRUE(seen(radio)) << radio;
    click("Ban##mod_go");
    ASSERT_TRUE(wait_sent(MessageType::UserBanRequest, 1));
    const Frame ban = sent(MessageType::UserBanRequest).back();
    BinaryReader br(ban.payload.data(), ban.payload.size());
    EXPECT_EQ(br.read_u32(), 107u);
    EXPECT_EQ(br.read_string(), "");
    EXPECT_EQ(br.read_u64(), 0u);  // "Permanent" is the default length

    // Pins: one request per opening of the tab.
    click("Pins");
    ASSERT_TRUE(wait_sent(MessageType::PinnedMessagesRequest, 1));
    ASSERT_TRUE(step_until([&] { return s.pinned_messages.count(1) && !s.pinned_messages[1].empty(); }));
    step_until([] { return false; }, 300);
    keep("pins.png");
    EXPECT_EQ(sent(MessageType::PinnedMessagesRequest).size(), 1u);
    click("Members");
    click("Pins");
    ASSERT_TRUE(wait_sent(MessageType::PinnedMessagesRequest, 2));

    // Ctrl+Shift+F selects Search with the field focused; Enter sends the query.
    push_key(SDL_SCANCODE_F, KMOD_LCTRL | KMOD_LSHIFT);
    ASSERT_TRUE(step_until([&] { return s.right_panel_tab == right_tab::kSearch && ImGui::GetIO().WantTextInput; }, 5000));
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "long");
    SDL_PushEvent(&e);
    step_until([] { return false; }, 200);
    push_key(SDL_SCANCODE_RETURN, KMOD_NONE);
    ASSERT_TRUE(wait_sent(MessageType::MessageSearchRequest, 1));
    const Frame search = sent(MessageType::MessageSearchRequest).back();
    BinaryReader sr(search.payload.data(), search.payload.size());
    EXPECT_EQ(sr.read_u32(), s.current_channel_id);
    EXPECT_EQ(sr.read_string(), "long");
    EXPECT_EQ(sr.read_u16(), 50u);
    EXPECT_TRUE(visible("##result_" + std::string(147, 'L') + "..."));
    keep("search.png");
}

TEST_F(People, ASavedNicknameIsInTheSettingsFileAtOnce) {
    sign_in();
    const auto settings_line = [&] {
        std::ifstream in(dir + "/jev_settings.ini");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("nickname_ines=", 0) == 0) return line;
        return std::string();
    };
    const struct {
        const char* typed;
        const char* line;
    } cases[] = {{"Icons", "nickname_ines=Icons"}, {"", ""}};
    for (const auto& c : cases) {
        click("##member_ines", true);
        click(h->app->config.nicknames.count("ines") ? "Change nickname..." : "Set nickname...");
        ASSERT_TRUE(visible("Save")) << c.typed;
        ASSERT_TRUE(step_until([] { return ImGui::GetIO().WantTextInput; }, 5000));
        for (int i = 0; i < 8; ++i) {  // one key a frame, as typed
            push_key(SDL_SCANCODE_BACKSPACE, KMOD_NONE);
            step();
            step();
        }
        if (*c.typed) {
            SDL_Event e{};
            e.type = SDL_TEXTINPUT;
            std::snprintf(e.text.text, sizeof e.text.text, "%s", c.typed);
            SDL_PushEvent(&e);
            step_until([] { return false; }, 150);
        }
        click("Save");
        ASSERT_TRUE(step_until([&] { return state().nickname_username.empty(); }, 5000));
        EXPECT_EQ(settings_line(), c.line) << c.typed;
    }
}

// ines's picture arrives while her menu is open: its place was kept meanwhile and the items
// stay where they were. The test asks for the picture itself once the menu is drawn.
TEST_F(People, AMembersMenuKeepsItsItemsStillWhileTheAvatarLoads) {
    sign_in();
    ASSERT_FALSE(state().avatar_textures.count(103));
    state().avatar_requested.insert(103);  // the hover asks nothing
    MarkedWindowTest::click("##member_ines", true, true);
    ASSERT_TRUE(visible("Set nickname..."));
    step();
    const JevTestRect before = *seen("Set nickname...");
    BinaryWriter ask;
    quarn::serialize(ask, quarn::UserAvatarRequest{103});
    h->app->net->send(MessageType::UserAvatarRequest, ask);
    ASSERT_TRUE(step_until([&] {
        const auto it = state().avatar_textures.find(103);
        return it != state().avatar_textures.end() && it->second != 0;
    }));
    step();
    ASSERT_TRUE(seen("Set nickname..."));
    EXPECT_EQ(seen("Set nickname...")->min_y, before.min_y);
    keep("menu_avatar.png");
}

TEST_F(People, DmCardsShowTheOthersAndOpenTheProfile) {
    sign_in();
    auto& s = state();
    h->app->net->send(MessageType::DmConversationListRequest, BinaryWriter{});
    ASSERT_TRUE(step_until([&] { return s.dm_conversations.size() == 2; }));
    const struct {
        uint64_t conversation;
        const char* header;
    } cases[] = {{5001, "PROFILE"}, {5002, "MEMBERS"}};
    for (const auto& c : cases) {
        s.navigate_dm(c.conversation, 0);
        ASSERT_TRUE(step_until([&] { return s.current_dm_id == c.conversation && s.dm_area_open; }, 5000));
        ASSERT_TRUE(visible(c.header)) << c.conversation;
        // A copy: the list is replaced whenever the server sends it again.
        quarn::DmConversationDescriptor conv;
        for (const auto& d : s.dm_conversations)
            if (d.conversation_id == c.conversation) conv = d;
        ASSERT_EQ(conv.conversation_id, c.conversation);
        size_t others = 0;
        for (size_t i = 0; i < conv.participant_ids.size(); ++i) {
            if (conv.participant_ids[i] == s.own_user_id) continue;
            ++others;
            EXPECT_TRUE(visible("##dmcard_" + conv.participant_names[i])) << conv.participant_names[i];
        }
        size_t cards = 0;
        for (const auto& [label, at] : marks.by_label) cards += at.first == marks.frame && label.rfind("##dmcard_", 0) == 0;
        EXPECT_EQ(cards, others) << c.conversation;
        keep("dm_" + std::to_string(c.conversation) + ".png");
    }
    // The one-to-one card's profile window: a friend gets "Message", which opens the conversation.
    s.navigate_dm(5001, 0);
    ASSERT_TRUE(step_until([&] { return s.current_dm_id == 5001; }, 5000));
    click("View profile");
    ASSERT_NE(s.profile_user_id, 0u);
    ASSERT_TRUE(visible("Message"));
    EXPECT_TRUE(seen("Nickname..."));
    keep("profile.png");
    click("Message");
    EXPECT_TRUE(step_until([&] { return s.profile_user_id == 0; }, 5000));
    EXPECT_EQ(s.current_dm_id, 5001u);
}

// mira's avatar is one the client refuses or cannot decode: it is asked for once, its refusal
// logged once, and a new picture from her still shows.
class BrokenAvatar : public People, public testing::WithParamInterface<const char*> {};

TEST_P(BrokenAvatar, IsAskedForOnceAndLoggedOnce) {
    constexpr uint32_t kMira = 101;
    auto asked = [&] {
        size_t n = 0;
        for (const auto& f : sent(MessageType::UserAvatarRequest)) {
            quarn::UserAvatarRequest req;
            n += jevtest::decode_frame(f, req) && req.user_id == kMira;
        }
        return n;
    };
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    h->app->config.chat_layout = 1;  // avatars in the member list and beside messages
    server.with_stdin = true;
    testing::internal::CaptureStderr();
    sign_in({"--broken-avatar", GetParam()});
    ASSERT_TRUE(visible("##member_mira"));
    ASSERT_TRUE(step_until([&] { return state().avatar_textures.count(kMira) != 0; }, 15000)) << "the refusal never settled; asked " << asked() << ", pending " << state().pending_avatar_images.size()
        << ", requested " << state().avatar_requested.count(kMira) << "\n" << testing::internal::GetCapturedStderr();
    // Her row, her hover card and many frames: every view that would ask again has its chance.
    const JevTestRect row = *seen("##member_mira");
    mouse = ImVec2((row.min_x + row.max_x) / 2, (row.min_y + row.max_y) / 2);
    step_for(2500);
    mouse = ImVec2(5, 5);
    step_for(500);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked(), 1u);
    EXPECT_EQ(state().avatar_textures.at(kMira), 0u) << "drawn without a picture";
    EXPECT_EQ(count(log, "[Avatar] Picture of user 101 not shown"), 1u) << log.substr(0, 2000);
    EXPECT_LE(count(log, "[Image] Rejected"), 2u) << "one decode: a GIF is tried as an animation, then as a still";

    // A new picture is a new version: it is shown.
    BinaryWriter w;
    quarn::serialize(w, quarn::UserAvatarBroadcast{kMira, mediatest::png_bytes(8, 8, 10, 200, 10)});
    const std::vector<uint8_t> payload(w.data(), w.data() + w.size());
    char line[96];
    std::snprintf(line, sizeof line, "{\"op\": \"frame\", \"type\": %u, \"hex\": \"",
                  static_cast<unsigned>(MessageType::UserAvatarBroadcast));
    ASSERT_TRUE(server.push(line + jevtest::to_hex(payload) + "\"}"));
    EXPECT_TRUE(step_until([&] { return state().avatar_textures.at(kMira) != 0; }, 10000));
    EXPECT_EQ(asked(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrokenAvatar, testing::Values("huge-png", "huge-jpeg", "many-frames-gif", "truncated-jpeg"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             std::string name = i.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(People, CozyRowsDrawAvatarsWithTheirRings) {
    h->app->config.chat_layout = 1;
    sign_in();
    ASSERT_TRUE(visible("##member_mira"));
    step_until([&] { return !state().flairs.empty(); }, 5000);
    step_until([] { return false; }, 300);
    const JevTestRect row = *seen("##member_mira");
    const std::string path = dir + "/cozy.png";
    h->app->test_frame_path = path;
    step();
    if (const char* folder = std::getenv("JEV_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(path, std::string(folder) + "/people_cozy.png", std::filesystem::copy_options::overwrite_existing);
    int w = 0, hgt = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &hgt, &n, 4);
    ASSERT_NE(px, nullptr);
    int ring = 0;  // mira's ring runs from red to amber
    for (int y = int(row.min_y); y < int(row.max_y); ++y)
        for (int x = int(row.min_x); x < int(row.min_x) + 34; ++x) {
            const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
            ring += p[0] > 180 && p[1] > 60 && p[1] < 190 && p[2] < 110;
        }
    stbi_image_free(px);
    EXPECT_GT(ring, 10);
    EXPECT_GE(row.max_y - row.min_y, 28 - 0.5f);  // the 22 px avatar and its 3 px margins
}

}  // namespace
