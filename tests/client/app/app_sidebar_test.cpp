// The channel sidebar in the real App under Xvfb, signed in to the demo server: rows found by
// their test marks and clicked with injected mouse input.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_channels.h"
#include "core/records_text.h"
#include "core/records_users.h"
#include "tests/client/app/window_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"
#include "client/state/admin_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::Frame;
using quarn::BinaryWriter;
using quarn::MessageType;
namespace admin_page = quarn::client::admin_page;
namespace pres = quarn::client::pres;
namespace conn = quarn::client::conn;

namespace {

constexpr uint32_t kGeneral = 1, kRandom = 2;
constexpr uint64_t kOneToOne = 5001, kGroup = 5002;

std::vector<Frame> of_type(const std::vector<Frame>& frames, MessageType t) {
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (f.type == static_cast<uint16_t>(t)) out.push_back(f);
    return out;
}

uint32_t u32_at(const Frame& f) {
    return f.payload.size() < 4 ? 0 : uint32_t(f.payload[0]) | uint32_t(f.payload[1]) << 8 | uint32_t(f.payload[2]) << 16 |
                                          uint32_t(f.payload[3]) << 24;
}

class Sidebar : public jevtest::MarkedWindowTest {
protected:
    Sidebar() : MarkedWindowTest("app_sidebar", "sidebar_") {}

    // Logs in to the demo server and asks what a signed-in client asks first (answered twice
    // when the session start asks too, which the model takes as one).
    void sign_in(const std::vector<std::string>& extra, size_t channels) {
        std::vector<std::string> args = {"--demo"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(start_demo_server(args));
        log_in_demo();
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 20000));
        auto& s = state();
        jevtest::publish_dm_key(*h);
        for (MessageType t : {MessageType::FriendListRequest, MessageType::DmConversationListRequest,
                              MessageType::RoleListRequest, MessageType::ChannelListRequest})
            h->app->net->send(t, BinaryWriter{});
        BinaryWriter threads;
        quarn::serialize(threads, quarn::ThreadListRequest{kGeneral, true});
        h->app->net->send(MessageType::ThreadListRequest, threads);
        ASSERT_TRUE(step_until([&] {
            return s.channels.size() == channels &&
                   (channels != 10 || (s.dm_conversations.size() == 2 && s.threads.count(kGeneral)));
        }))
            << s.channels.size() << " channels";
        ASSERT_TRUE(step_until([&] { return h->app->ui->splash_done; }, 20000)) << "the splash stays";
        step_until([] { return false; }, 300);
    }

    // Pixels of a colour near (r, g, b) inside a rectangle of a saved frame.
    int count_pixels(const std::string& png, const JevTestRect& rect, int r, int g, int b) {
        int w = 0, hgt = 0, n = 0;
        unsigned char* px = stbi_load(png.c_str(), &w, &hgt, &n, 4);
        if (!px) return -1;
        int count = 0;
        for (int y = std::max(0, int(rect.min_y)); y < std::min(hgt, int(rect.max_y)); ++y)
            for (int x = std::max(0, int(rect.min_x)); x < std::min(w, int(rect.max_x)); ++x) {
                const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
                count += std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
            }
        stbi_image_free(px);
        return count;
    }
};

TEST_F(Sidebar, ClickingAChannelNavigatesOnceAndAThreadRowOpensTheThread) {
    sign_in({}, 10);
    auto& s = state();
    screenshot("sidebar.png");
    for (const char* label : {"##ch1", "##ch2", "##vch8", "Channels", "###dms_tab", "Inbox###inbox_btn", "Settings", "+##text",
                              "+##voice", "##thr_1"})
        EXPECT_TRUE(seen(label)) << label;

    const size_t joins_before = of_type(server.frames(), MessageType::ChannelJoin).size();
    const bool loaded_before = s.history_loaded.count(kRandom) != 0;
    click("##ch2");
    // Navigation applies the request at the start of the next frame and sends the switch.
    ASSERT_TRUE(step_until([&] { return s.current_channel_id == kRandom && !s.nav_request; }, 5000))
        << "current channel " << s.current_channel_id;
    ASSERT_TRUE(step_until([&] { return of_type(server.frames(), MessageType::ChannelJoin).size() > joins_before; }, 10000));
    const std::vector<Frame> frames = server.frames();
    const auto leaves = of_type(frames, MessageType::ChannelLeave);
    const auto joins = of_type(frames, MessageType::ChannelJoin);
    ASSERT_FALSE(leaves.empty());
    EXPECT_EQ(u32_at(leaves.back()), kGeneral);
    EXPECT_EQ(u32_at(joins.back()), kRandom);
    size_t leave_at = 0, join_at = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].type == static_cast<uint16_t>(MessageType::ChannelLeave)) leave_at = i;
        if (frames[i].type == static_cast<uint16_t>(MessageType::ChannelJoin)) join_at = i;
    }
    EXPECT_LT(leave_at, join_at) << "leave the old channel before joining the new one";
    step_until([] { return false; }, 500);
    size_t histories = 0;
    for (const Frame& f : of_type(server.frames(), MessageType::TextMessageHistoryRequest)) {
        quarn::BinaryReader r(f.payload.data(), f.payload.size());
        quarn::TextMessageHistoryRequest req;
        // Older pages follow when the rows do not fill the view; the newest page is the switch's.
        histories += quarn::deserialize(r, req) && req.channel_id == kRandom && req.before == 0;
    }
    // Its newest page is asked once, unless it was loaded already.
    EXPECT_EQ(histories, loaded_before ? 0u : 1u);

    // The same row again changes nothing and sends nothing.
    const size_t frames_before = server.frames().size();
    click("##ch2");
    step_until([] { return false; }, 500);
    EXPECT_EQ(s.current_channel_id, kRandom);
    const std::vector<Frame> after = server.frames();
    for (size_t i = frames_before; i < after.size(); ++i)
        EXPECT_TRUE(after[i].type != static_cast<uint16_t>(MessageType::ChannelJoin) &&
                    after[i].type != static_cast<uint16_t>(MessageType::ChannelLeave) &&
                    after[i].type != static_cast<uint16_t>(MessageType::TextMessageHistoryRequest))
            << "sent 0x" << std::hex << after[i].type;

    // Thread rows: the header expands the tree, a row opens its thread.
    click("##thr_1");
    ASSERT_TRUE(s.expanded_thread_channels.count(kGeneral));
    uint64_t open_thread = 0;
    for (const auto& t : s.threads[kGeneral])
        if (!t.is_archived) open_thread = t.thread_id;
    ASSERT_NE(open_thread, 0u);
    click("##thread" + std::to_string(open_thread));
    EXPECT_TRUE(step_until([&] { return s.open_thread_id == open_thread; }, 5000)) << "open thread " << s.open_thread_id;
    screenshot("threads.png");
}

TEST_F(Sidebar, InboxListsMentionsAndMarkAllReadZeroesEveryBadge) {
    sign_in({}, 10);
    auto& s = state();
    // The mention in #random, or the first DM.
    const auto find = [&](bool dm) -> const quarn::client::AppState::Notification* {
        for (const auto& n : s.notifications)
            if (!n.read && (dm ? n.conversation_id != 0 : n.mention && n.channel_id == kRandom)) return &n;
        return nullptr;
    };
    // The demo's two live mentions and its two sealed DMs arrive in the first ten seconds or so
    // after login; a row that arrived between the hover and the press below would move the one
    // pressed, so every one of them is waited for.
    const auto count = [&](bool dm) {
        size_t n = 0;
        for (const auto& nt : s.notifications) n += dm ? nt.conversation_id != 0 : nt.mention;
        return n;
    };
    ASSERT_TRUE(step_until([&] { return count(false) >= 2 && count(true) >= 2; }, 30000))
        << count(false) << " mentions, " << count(true) << " DMs";
    ASSERT_TRUE(find(false) && find(true));
    ASSERT_FALSE(s.channel_unread.empty());
    const uint64_t mention = find(false)->id, dm = find(true)->id;
    const uint64_t dm_conversation = find(true)->conversation_id;
    click("Inbox###inbox_btn");
    const std::string mention_row = "##inbox" + std::to_string(mention), dm_row = "##inbox" + std::to_string(dm);
    ASSERT_TRUE(visible(mention_row));
    ASSERT_TRUE(visible(dm_row));
    const std::string png = screenshot("inbox.png");
    EXPECT_GT(count_pixels(png, *seen(mention_row), 230, 64, 64), 5) << "no unread mark on the mention";

    // "x" marks one read and leaves the popup open and the view where it was.
    const JevTestRect r = *seen(dm_row);
    mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
    ASSERT_TRUE(visible("x##inbox_read"));
    const JevTestRect x = *seen("x##inbox_read");
    press_at((x.min_x + x.max_x) / 2, (x.min_y + x.max_y) / 2, &left);
    const auto by_id = [&](uint64_t id) {
        for (const auto& n : s.notifications)
            if (n.id == id) return &n;
        return static_cast<const quarn::client::AppState::Notification*>(nullptr);
    };
    ASSERT_TRUE(by_id(dm));
    EXPECT_TRUE(by_id(dm)->read);
    EXPECT_NE(s.current_dm_id, dm_conversation);
    EXPECT_TRUE(visible(mention_row)) << "the popup closed";

    s.thread_unread[1] = 2;
    s.thread_mentions[1] = 1;
    s.dm_unread[kOneToOne] = 3;
    click("Mark all read");
    EXPECT_TRUE(s.channel_unread.empty());
    EXPECT_TRUE(s.channel_mentions.empty());
    EXPECT_TRUE(s.dm_unread.empty());
    EXPECT_TRUE(s.thread_unread.empty());
    EXPECT_TRUE(s.thread_mentions.empty());
    EXPECT_EQ(s.total_unread_notifications(), 0);
    step();
    EXPECT_FALSE(seen("Mark all read")) << "nothing is left unread";
    screenshot("all_read.png");

    // A row opens its message's place and closes the popup.
    click(mention_row);
    EXPECT_TRUE(step_until([&] { return s.current_channel_id == kRandom; }, 5000));
    EXPECT_FALSE(seen(mention_row));
}

TEST_F(Sidebar, DmsTabShowsTheConversationsWithUnreadCounts) {
    sign_in({}, 10);
    auto& s = state();
    click("###dms_tab");
    ASSERT_TRUE(visible("##dm" + std::to_string(kOneToOne)));
    ASSERT_TRUE(visible("##dm" + std::to_string(kGroup)));
    EXPECT_TRUE(seen("###friends_btn"));
    EXPECT_TRUE(seen("Saved Messages##notes"));
    s.dm_unread[kGroup] = 4;
    s.dm_unread.erase(kOneToOne);
    const std::string png = screenshot("dms.png");
    const JevTestRect group = *seen("##dm" + std::to_string(kGroup));
    const JevTestRect one = *seen("##dm" + std::to_string(kOneToOne));
    EXPECT_GT(count_pixels(png, group, 217, 38, 38), 20) << "no unread badge on the group conversation";
    EXPECT_EQ(count_pixels(png, one, 217, 38, 38), 0) << "a badge without unread messages";

    click("##dm" + std::to_string(kGroup));
    EXPECT_TRUE(step_until([&] { return s.current_dm_id == kGroup; }, 5000)) << "open DM " << s.current_dm_id;

    // The avatar layout keeps the rows, their badges and their height.
    h->app->config.chat_layout = 1;
    s.dm_unread[kOneToOne] = 2;
    const std::string cozy = screenshot("dms_avatars.png");
    ASSERT_TRUE(seen("##dm" + std::to_string(kOneToOne)));
    const JevTestRect row = *seen("##dm" + std::to_string(kOneToOne));
    EXPECT_GE(row.max_y - row.min_y, 24.0f);
    EXPECT_GT(count_pixels(cozy, row, 217, 38, 38), 20);
    click("Channels");
    screenshot("channels_avatars.png");
}

TEST_F(Sidebar, TabRequestsSelectWithoutNavigatingAndAUserPickNavigates) {
    sign_in({}, 10);
    auto& s = state();
    auto& sidebar = h->app->ui->sidebar;
    ASSERT_EQ(sidebar.active_tab, 0);
    s.show_dms_tab_requested = true;
    ASSERT_TRUE(visible("##dm" + std::to_string(kOneToOne)));
    EXPECT_EQ(sidebar.active_tab, 1);
    EXPECT_FALSE(s.nav_request) << "a requested tab does not navigate";
    EXPECT_FALSE(s.friends_view_open);
    // The user going back to Channels returns to the current channel.
    click("Channels");
    EXPECT_TRUE(visible("##ch1"));
    EXPECT_EQ(sidebar.active_tab, 0);
    // A user pick of DMs with no DM opened yet shows the friends page.
    s.last_dm_conversation_id = 0;
    click("###dms_tab");
    EXPECT_TRUE(step_until([&] { return s.friends_view_open; }, 5000));

    // A request for the tab already shown leaves no trace: a later pick of it still navigates.
    s.show_dms_tab_requested = true;
    step();
    step();
    click("Channels");
    EXPECT_TRUE(step_until([&] { return !s.friends_view_open; }, 5000));
    click("###dms_tab");
    EXPECT_TRUE(step_until([&] { return s.friends_view_open; }, 5000));
}

TEST_F(Sidebar, VoiceRowsJoinAndLeaveAndHideTheFooter) {
    // Tall enough for the voice rows above the voice panel, which keeps its room whatever it shows.
    SDL_SetWindowSize(h->app->window, 1280, 900);
    sign_in({}, 10);
    auto& s = state();
    const auto joins_of = [&](uint32_t channel) {
        size_t n = 0;
        for (const Frame& f : of_type(server.frames(), MessageType::VoiceJoinRequest)) n += u32_at(f) == channel;
        return n;
    };
    // Gaming (voice with text) offers Join on hover; Music (voice only) joins on a click of the row.
    ASSERT_TRUE(visible("##vch9"));
    const JevTestRect gaming = *seen("##vch9");
    mouse = ImVec2(gaming.min_x + 20, (gaming.min_y + gaming.max_y) / 2);
    ASSERT_TRUE(visible("Join##vbtn"));
    const JevTestRect join = *seen("Join##vbtn");
    press_at((join.min_x + join.max_x) / 2, (join.min_y + join.max_y) / 2, &left);
    EXPECT_TRUE(step_until([&] { return joins_of(9) == 1; }, 5000));
    EXPECT_EQ(s.current_channel_id, kGeneral) << "the Join button does not open the channel";
    // Gaming's members fill the voice panel below the list; without them Music stays in view.
    s.voice_users.erase(9);
    click("##vch10");
    EXPECT_TRUE(step_until([&] { return joins_of(10) == 1; }, 5000));

    // A muted and deafened member carries the struck-through letters.
    s.voice_users[8][0].muted = true;
    s.voice_users[8][0].deafened = true;
    const std::string png = screenshot("voice.png");
    const JevTestRect lounge_row = *seen("##vch8");
    const float row_h = lounge_row.max_y - lounge_row.min_y;
    const JevTestRect member{lounge_row.min_x, lounge_row.max_y, lounge_row.max_x, lounge_row.max_y + 1.5f * row_h};
    EXPECT_GT(count_pixels(png, member, 230, 102, 102), 10) << "no M and H after the muted member";

    // In a voice channel: Leave on hover, and no footer.
    s.voice_channel_id = 8;
    mouse = ImVec2(5, 5);
    step();
    EXPECT_FALSE(seen("Settings"));
    const JevTestRect lounge = *seen("##vch8");
    mouse = ImVec2(lounge.min_x + 20, (lounge.min_y + lounge.max_y) / 2);
    ASSERT_TRUE(visible("Leave##vbtn"));
    const JevTestRect leave = *seen("Leave##vbtn");
    press_at((leave.min_x + leave.max_x) / 2, (leave.min_y + leave.max_y) / 2, &left);
    EXPECT_EQ(s.voice_channel_id, 0u);
    EXPECT_TRUE(step_until([&] {
        const auto leaves = of_type(server.frames(), MessageType::VoiceLeave);
        return !leaves.empty() && u32_at(leaves.back()) == 8;
    }, 5000));
    EXPECT_TRUE(visible("Settings"));
}

TEST_F(Sidebar, OwnFooterMenuSetsThePresence) {
    sign_in({}, 10);
    auto& s = state();
    click("##sidebar_self", true);
    ASSERT_TRUE(visible("Status"));
    const JevTestRect status = *seen("Status");
    mouse = ImVec2((status.min_x + status.max_x) / 2, (status.min_y + status.max_y) / 2);
    ASSERT_TRUE(visible("Idle"));
    screenshot("self_menu.png");
    const JevTestRect idle = *seen("Idle");
    press_at((idle.min_x + idle.max_x) / 2, (idle.min_y + idle.max_y) / 2, &left);
    EXPECT_EQ(s.own_status, pres::kIdle);
    EXPECT_TRUE(step_until([&] {
        const auto updates = of_type(server.frames(), MessageType::UserStatusUpdate);
        return !updates.empty() && !updates.back().payload.empty() && updates.back().payload[0] == 1;
    }, 5000));
}

TEST_F(Sidebar, RowMenusOfferWhatTheRightsAllow) {
    sign_in({}, 10);
    auto& s = state();
    const uint64_t none = 0, delete_channel = 1ull << 5, manage = 1ull << 8, threads = 1ull << 15, admin = 1ull << 31;
    const auto menu = [&](const std::string& row) {
        std::set<std::string> items;
        click(row, true);
        step();
        for (const char* item : {"Pin Channel", "Edit Channel...", "Delete Channel...", "Add Member", "Mute Thread",
                                 "Archive Thread", "Unsubscribe", "Delete Thread..."})
            if (seen(item)) items.insert(item);
        press_at(640, 400, &left);  // a click elsewhere closes the menu
        return items;
    };
    // Channels: editing needs Manage Channels; deleting needs Delete Channel and never reaches
    // channels 1 and 2; an encrypted channel offers Add Member to its owner and no editing.
    const struct {
        uint64_t rights;
        const char* row;
        bool encrypted;
        std::set<std::string> items;
    } channels[] = {
        {none, "##ch4", false, {"Pin Channel"}},
        {delete_channel, "##ch4", false, {"Pin Channel", "Delete Channel..."}},
        {delete_channel, "##ch1", false, {"Pin Channel"}},
        {manage, "##ch4", false, {"Pin Channel", "Edit Channel..."}},
        {admin, "##ch4", true, {"Pin Channel", "Add Member", "Delete Channel..."}},
        {manage, "##ch2", true, {"Pin Channel", "Add Member"}},
    };
    for (const auto& c : channels) {
        s.my_permissions = c.rights;
        for (auto& ch : s.channels) {
            ch.is_encrypted = c.encrypted && ch.channel_id != 1;
            ch.owner_id = s.own_user_id;
        }
        EXPECT_EQ(menu(c.row), c.items) << c.row << " with rights " << std::hex << c.rights;
    }
    for (auto& ch : s.channels) ch.is_encrypted = false;

    // Threads: the creator may archive, only moderators delete.
    click("##thr_1");
    auto& list = s.threads[kGeneral];
    list[0].creator_id = s.own_user_id;
    list[0].is_subscribed = true;
    list[1].creator_id = s.own_user_id + 1;
    list[1].is_subscribed = false;
    const std::string mine = "##thread" + std::to_string(list[0].thread_id);
    const std::string theirs = "##thread" + std::to_string(list[1].thread_id);
    s.my_permissions = none;
    EXPECT_EQ(menu(mine), (std::set<std::string>{"Mute Thread", "Archive Thread", "Unsubscribe"}));
    EXPECT_EQ(menu(theirs), (std::set<std::string>{"Mute Thread"}));
    s.my_permissions = threads;
    EXPECT_EQ(menu(theirs), (std::set<std::string>{"Mute Thread", "Archive Thread", "Delete Thread..."}));

    // Deleting asks first, with the name to type; the confirmation sends the request.
    s.my_permissions = delete_channel;
    click("##ch4", true);
    ASSERT_TRUE(visible("Delete Channel..."));
    const JevTestRect item = *seen("Delete Channel...");
    press_at((item.min_x + item.max_x) / 2, (item.min_y + item.max_y) / 2, &left);
    ASSERT_TRUE(s.confirm);
    EXPECT_EQ(s.confirm->title, "Delete #dev?");
    EXPECT_EQ(s.confirm->typed_word, "dev");
    EXPECT_TRUE(of_type(server.frames(), MessageType::ChannelDeleteRequest).empty()) << "sent before the confirmation";
    s.confirm->on_confirm();
    EXPECT_TRUE(s.channels_stale);
    EXPECT_TRUE(step_until([&] {
        const auto deletes = of_type(server.frames(), MessageType::ChannelDeleteRequest);
        return deletes.size() == 1 && u32_at(deletes[0]) == 4;
    }, 5000));
}

TEST_F(Sidebar, PlusButtonsOpenTheCreationWizardOnTheirKind) {
    sign_in({}, 10);
    auto& wizard = h->app->ui->sidebar.create_wizard;
    // The header's small buttons say what they do while hovered.
    for (const auto& [button, tip] : {std::pair<std::string, std::string>{"+##text", "New text channel"},
                                      {"+##voice", "New voice channel"},
                                      {"Inbox###inbox_btn", "Mentions, replies, threads and direct messages"}}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(visible(button));
        const JevTestRect r = *seen(button);
        mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        EXPECT_TRUE(visible("tooltip " + tip)) << "no tooltip";
        mouse = ImVec2(5, 5);
        step_until([&] { return !seen("tooltip " + tip); }, 2000);
    }
    click("+##voice");
    ASSERT_TRUE(visible("Next##chw_next"));
    EXPECT_EQ(wizard.kind, 1);
    click("Next##chw_next");
    ASSERT_TRUE(visible("Create##chw_create"));
    std::snprintf(wizard.name, sizeof wizard.name, "%s", "Studio");
    click("Create##chw_create");
    EXPECT_TRUE(step_until([&] { return !seen("Create##chw_create"); }, 2000)) << "the wizard stays open";
    ASSERT_TRUE(step_until([&] { return !of_type(server.frames(), MessageType::ChannelCreateRequest).empty(); }, 5000));
    const Frame f = of_type(server.frames(), MessageType::ChannelCreateRequest)[0];
    quarn::BinaryReader r(f.payload.data(), f.payload.size());
    quarn::ChannelCreateRequest request;
    ASSERT_TRUE(quarn::deserialize(r, request));
    EXPECT_EQ(request.name, "Studio");
    EXPECT_EQ(request.channel_type, 1);
    EXPECT_TRUE(step_until([&] { return state().channel_create_sent_at == 0; }, 5000)) << "the answer was not taken";
    click("+##text");
    ASSERT_TRUE(visible("Next##chw_next"));
    EXPECT_EQ(wizard.kind, 0);
}

// A created text channel is opened for its creator; a voice room waits for the user's own click.
TEST_F(Sidebar, ACreatedChannelOpensUnlessItIsAVoiceRoom) {
    sign_in({}, 10);
    auto& wizard = h->app->ui->sidebar.create_wizard;
    const struct {
        const char* plus;
        const char* name;
        bool opened;
    } cases[] = {{"+##voice", "Studio", false}, {"+##text", "plans", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = state().current_channel_id;
        click(c.plus);
        click("Next##chw_next");
        ASSERT_TRUE(visible("Create##chw_create"));
        std::snprintf(wizard.name, sizeof wizard.name, "%s", c.name);
        click("Create##chw_create");
        uint32_t created = 0;
        ASSERT_TRUE(step_until([&] {
            for (const auto& ch : state().channels)
                if (ch.name == c.name) created = ch.channel_id;
            return created != 0 && state().channel_create_sent_at == 0;
        }, 10000)) << "the new channel never came in the list: " << [&] {
            std::string t;
            for (const auto& x : state().toasts) t += x.text + "|";
            for (const auto& ch : state().channels) t += ch.name + ",";
            return t;
        }();
        // The answer's frame asks for the channel; the next frames open it.
        if (c.opened) step_until([&] { return state().current_channel_id == created; }, 5000);
        for (int i = 0; i < 3; ++i) step();
        EXPECT_EQ(state().current_channel_id, c.opened ? created : before);
        EXPECT_EQ(state().voice_channel_id, 0u) << "no voice room is joined";
    }
    screenshot("sidebar_created_channel_open.png");
}

// The server takes the request and never answers it: the creation ends in a toast.
TEST_F(Sidebar, AChannelCreationTheServerNeverAnswersEndsInAToast) {
    sign_in({"--withhold", "0x0202"}, 10);
    auto& wizard = h->app->ui->sidebar.create_wizard;
    click("+##text");
    click("Next##chw_next");
    ASSERT_TRUE(visible("Create##chw_create"));
    std::snprintf(wizard.name, sizeof wizard.name, "%s", "lounge");
    // Before the click: the request goes out during it, and a slow click taken into the wait
    // would leave the toast's ten seconds looking short.
    const auto sent_at = std::chrono::steady_clock::now();
    click("Create##chw_create");
    ASSERT_TRUE(step_until([&] { return !of_type(server.frames(), MessageType::ChannelCreateRequest).empty(); }, 5000));
    const std::string text = "No answer from the server about the new channel. Try again.";
    const auto toasted = [&] {
        for (const quarn::client::Toast& t : state().toasts)
            if (t.text == text) return true;
        return false;
    };
    ASSERT_TRUE(step_until(toasted, 20000)) << "no word about the creation";
    EXPECT_GE(std::chrono::steady_clock::now() - sent_at, std::chrono::milliseconds(9900));
    screenshot("create_unanswered.png");
    EXPECT_EQ(state().channels.size(), 10u);
}

TEST_F(Sidebar, AdminTabOnlyWithTheRights) {
    sign_in({}, 10);
    auto& s = state();
    const struct {
        uint64_t mask;
        bool admin;
    } cases[] = {
        {0, false},          {1ull << 5, false},  {1ull << 15, false}, {1ull << 6, true},  {1ull << 8, true},
        {1ull << 9, true},   {1ull << 10, true},  {1ull << 11, true},  {1ull << 31, true}, {~0x80000F40ull, false},
    };
    for (const auto& c : cases) {
        s.my_permissions = c.mask;
        step();
        step();
        EXPECT_EQ(seen("Admin").has_value(), c.admin) << std::hex << c.mask;
        EXPECT_EQ(quarn::client::ChannelSidebar::can_see_admin(s), c.admin) << std::hex << c.mask;
    }
    // The tab lists the pages the rights allow; a page click opens the admin view on it.
    s.my_permissions = 1ull << 8;
    click("Admin");
    ASSERT_TRUE(visible("Channels##admin_page"));
    EXPECT_FALSE(seen("Members##admin_page"));
    screenshot("admin.png");
    click("Channels##admin_page");
    EXPECT_EQ(s.admin_page, admin_page::kChannels);
    EXPECT_TRUE(step_until([&] { return s.admin_view_open; }, 5000));
}

TEST_F(Sidebar, RowMenuStaysOpenWhileTheListScrollsItAway) {
    sign_in({"--size", "300x20", "--quiet"}, 300);
    auto& s = state();
    const std::string first = "##ch" + std::to_string(s.channels.front().channel_id);
    click(first, true);
    ASSERT_TRUE(visible("Pin Channel")) << "the channel menu did not open";
    screenshot("channel_menu.png");
    const JevTestRect row = *seen(first);
    // Scroll the list under the menu until the row is gone.
    mouse = ImVec2((row.min_x + row.max_x) / 2, row.max_y + 200);
    for (int i = 0; i < 20 && seen(first); ++i) {
        wheel = -5;
        step();
    }
    step();
    ASSERT_FALSE(seen(first)) << "the list did not scroll";
    EXPECT_TRUE(seen("Pin Channel")) << "the menu closed when its row scrolled away";
    const JevTestRect item = *seen("Pin Channel");
    press_at((item.min_x + item.max_x) / 2, (item.min_y + item.max_y) / 2, &left);
    EXPECT_TRUE(h->app->config.pinned_channels.count(s.channels.front().channel_id)) << "the clipped row's menu still works";
}

TEST_F(Sidebar, RowsDrawnDoNotGrowWithTheNumberOfChannels) {
    sign_in({"--size", "1000x50", "--quiet"}, 1000);
    using clock = std::chrono::steady_clock;
    const auto frame_time = [&] {
        for (int i = 0; i < 5; ++i) step();
        const auto t0 = clock::now();
        for (int i = 0; i < 40; ++i) step();
        return std::chrono::duration<double, std::milli>(clock::now() - t0).count() / 40;
    };
    const double large = frame_time();
    const size_t rows_large = count_seen("##ch") + count_seen("##vch");
    state().channels.resize(10);
    state().channel_index_dirty = true;
    const double small = frame_time();
    const size_t rows_small = count_seen("##ch") + count_seen("##vch");
    std::printf("[sidebar] 1000 channels: %zu rows drawn, %.2f ms a frame; 10 channels: %zu rows, %.2f ms\n", rows_large, large,
                rows_small, small);
    EXPECT_EQ(rows_small, 10u);
    EXPECT_LT(rows_large, 80u) << "rows outside the view are drawn";
}

}  // namespace
