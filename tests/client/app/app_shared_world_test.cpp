// The demo server as one world for every account, as a real server is: alice in the real window,
// bob in a second client process (tests/tools/app_driver), both on one fixture. They see each
// other's messages, typing, edits and presence; the owner gives roles; what they sent outlives a
// restart of the server (polls, scheduled messages and conversations with demo members too); a
// friend request to a demo member stays listed as pending.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "client/ui/ui_manager.h"
#include "client/dm/dm_input_bar.h"
#include "client/media/upload.h"
#include "core/records_admin.h"
#include "core/records_dm.h"
#include "core/records_polls.h"
#include "core/records_server.h"
#include "core/records_text.h"
#include "core/records_threads.h"
#include "core/records_users.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_test.h"
#include "client/state/connection_codes.h"
#include "client/state/friend_codes.h"
#include "client/state/interface_codes.h"
#include "client/state/admin_codes.h"

using quarn::MessageType;
namespace admin_page = quarn::client::admin_page;
namespace right_tab = quarn::client::right_tab;
namespace friendship = quarn::client::friendship;
namespace conn = quarn::client::conn;

namespace {

constexpr uint32_t kAlice = 7, kBob = 8, kGeneral = 1, kRandom = 2, kDev = 4;  // #dev has a slow mode of 10 s
// The newest seeded message of #general (its id is the channel's times a million plus its place).
constexpr uint64_t kNewestSeeded = 1'000'000 + 320;
constexpr uint64_t kManageRoles = uint64_t{1} << 10;

class SharedWorld : public jevtest::LoggedWindowTest {
protected:
    SharedWorld() : LoggedWindowTest("app_shared_world") {}

    void start(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--demo", "--quiet", "--user", "bob:pass-b", "--owner", "alice",
                                         "--store", h->dir + "/store"};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_NO_FATAL_FAILURE(sign_in(args));
        state().navigate_channel(kGeneral, 0);
        ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(kGeneral) > 0; }, 15000));
    }
    // Bob's client, signed in unless the login is answered otherwise (`login` is what it said).
    std::unique_ptr<jevtest::Driver> start_bob(const std::string& login = "ok", const std::string& folder = "bob") {
        const std::string at = h->dir + "/" + folder;
        std::filesystem::create_directories(at);
        // The folder is bob's device: a client started again in it keeps his keys and history.
        auto bob = std::make_unique<jevtest::Driver>(
            at, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", at + "/config"}, {"JEV_DRIVER_DIR", at}});
        EXPECT_EQ(bob->cmd("login " + std::to_string(server.port) + " bob pass-b"), login);
        return bob;
    }
    const quarn::UserInfo* user(uint32_t id) {
        for (const quarn::UserInfo& u : state().online_users)
            if (u.user_id == id) return &u;
        return nullptr;
    }
    const quarn::TextMessageBroadcast* message_with(const std::string& text) {
        for (const auto& m : state().channel_messages[kGeneral])
            if (m.content == text) return &m;
        return nullptr;
    }
    void send_own(const std::string& text, uint32_t channel = kGeneral) {
        quarn::TextMessageSend m;
        m.channel_id = channel;
        m.content = text;
        send(MessageType::TextMessageSend, m);
    }
    template <typename Record>
    void send(MessageType t, const Record& r) {
        quarn::BinaryWriter w;
        quarn::serialize(w, r);
        h->app->net->send(t, w);
    }
    bool toast_seen(const std::string& text) {
        return h->pump_until(
            [&] { return std::any_of(state().toasts.begin(), state().toasts.end(), [&](const auto& t) { return t.text == text; }); },
            10000);
    }
    // On the same port, as a server comes back: the clients keep their account folders and so
    // their DM keys (on another port each would be a new device, with new keys to trust).
    // `edit`, when given, is Python run on the stopped server's world.json (as `d`) before it starts again.
    void restart_server(const std::vector<std::string>& more = {}, const std::string& edit = "") {
        const int port = server.port;
        server.kill();
        if (!edit.empty()) {
            int rc = 0;
            const std::string script = "import json,sys,time; p=sys.argv[1]; d=json.load(open(p)); now=int(time.time()*1000)\n" +
                                       edit + "\njson.dump(d, open(p, 'w'))";
            const std::string out = jevtest::run_capture("python3 -c \"" + script + "\" " + h->dir + "/store/world.json 2>&1", &rc);
            ASSERT_EQ(rc, 0) << "world.json is not what the test expects: " << out;
        }
        std::vector<std::string> args = {"--user", "alice:secret", "--demo", "--quiet", "--user", "bob:pass-b", "--owner",
                                         "alice", "--store", h->dir + "/store"};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", port, args));
    }
    // Alice's client finds the server again on its port by itself; a second sign-in meanwhile
    // would race its own.
    void wait_for_reconnect() {
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state != conn::kLoggedIn; }, 10000));
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 30000));
    }
};

}  // namespace

TEST_F(SharedWorld, TwoAccountsSeeEachOthersMessagesTypingEditsPresenceAndRoles) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(state().own_user_id, kAlice);
    ASSERT_TRUE(state().my_permissions & (uint64_t{1} << 31)) << "the owner holds the Admin role";
    ASSERT_NE(user(kBob), nullptr) << "bob is a member of the world";
    EXPECT_FALSE(user(kBob)->online);

    auto bob = start_bob();
    ASSERT_TRUE(h->pump_until([&] { return user(kBob) && user(kBob)->online && shown_now("##member_bob"); }, 10000))
        << "bob comes online in alice's member list";

    // Bob's message and typing reach alice's window; alice's message reaches bob.
    ASSERT_EQ(bob->cmd("channel_send 1 hello from bob"), "ok");
    ASSERT_TRUE(h->pump_until([&] { return message_with("hello from bob") != nullptr; }, 10000));
    EXPECT_EQ(message_with("hello from bob")->sender_id, kBob);
    EXPECT_EQ(message_with("hello from bob")->sender_name, "bob");
    const uint64_t bobs = message_with("hello from bob")->message_id;
    EXPECT_TRUE(h->pump_until([&] { return shown_now("##msg_" + std::to_string(bobs)); }, 5000));
    ASSERT_EQ(bob->cmd("typing 1"), "ok");
    EXPECT_TRUE(h->pump_until([&] { return shown_now("##typing"); }, 10000)) << "bob's typing is shown to alice";

    send_own("hello from alice");
    const std::string seen = bob->cmd("channel_wait 1 hello from alice");
    ASSERT_EQ(seen.rfind("ok ", 0), 0u) << seen;
    EXPECT_EQ(seen.substr(seen.rfind(' ') + 1), std::to_string(kAlice)) << seen;

    // Alice's edit reaches both; bob may not edit alice's message.
    ASSERT_TRUE(h->pump_until([&] { return message_with("hello from alice") != nullptr; }, 10000));
    const uint64_t mine = message_with("hello from alice")->message_id;
    quarn::BinaryWriter edit;
    quarn::serialize(edit, quarn::MessageEditRequest{kGeneral, mine, "hello again from alice", {}});
    h->app->net->send(MessageType::MessageEditRequest, edit);
    ASSERT_TRUE(h->pump_until([&] { return message_with("hello again from alice") != nullptr; }, 10000));
    EXPECT_TRUE(message_with("hello again from alice")->edited);
    EXPECT_EQ(bob->cmd("channel_wait 1 hello again from alice"), "ok " + std::to_string(mine) + " 7 edited");

    // The owner gives bob a role; bob's rights follow and alice's list shows it.
    quarn::BinaryWriter assign;
    quarn::serialize(assign, quarn::RoleAssignRequest{kBob, 2, true, 0});
    h->app->net->send(MessageType::RoleAssignRequest, assign);
    const std::string perms = bob->cmd("perms_wait " + std::to_string(kManageRoles));
    EXPECT_EQ(perms.rfind("ok ", 0), 0u) << "the Moderator role's rights reach bob: " << perms;
    EXPECT_TRUE(h->pump_until(
        [&] {
            for (const auto& r : state().user_roles)
                if (r.user_id == kBob) return std::find(r.role_ids.begin(), r.role_ids.end(), 2u) != r.role_ids.end();
            return false;
        },
        10000));

    // Bob leaves: alice sees him go offline.
    bob.reset();
    EXPECT_TRUE(h->pump_until([&] { return user(kBob) && !user(kBob)->online; }, 10000));
    keep("shared_world_alice.png");
}

TEST_F(SharedWorld, WhatTheAccountsSentOutlivesARestartOfTheServer) {
    ASSERT_NO_FATAL_FAILURE(start());
    send_own("kept across a restart");
    ASSERT_TRUE(h->pump_until([&] { return message_with("kept across a restart") != nullptr; }, 10000));
    const uint64_t id = message_with("kept across a restart")->message_id;
    ASSERT_TRUE(std::filesystem::exists(h->dir + "/store/world.json"));

    // The same folder, a new server process: bob, signing in for the first time, reads it.
    server.kill();
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0,
                             {"--user", "alice:secret", "--demo", "--quiet", "--user", "bob:pass-b", "--owner", "alice",
                              "--store", h->dir + "/store"}));
    auto bob = start_bob();
    EXPECT_EQ(bob->cmd("channel_wait 1 kept across a restart"), "ok " + std::to_string(id) + " 7");
}

// What a demo member says after a sign-in (the live mentions) is kept with the rest: a restart lost
// it, so a message everyone had read was gone from the channel afterwards.
TEST_F(SharedWorld, WhatADemoMemberSaidAfterASignInOutlivesARestart) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--user", "bob:pass-b", "--owner", "alice", "--store", h->dir + "/store"}));
    const std::string said = "@alice did you see the new sidebar?";
    // Heard in the Inbox, with #random never opened: nothing the client sends saves the world meanwhile.
    const auto live = [&] {
        for (const auto& n : state().notifications)
            if (n.channel_id == kRandom && n.preview == said) return n.message_id;
        return uint64_t{0};
    };
    ASSERT_TRUE(h->pump_until([&] { return live() != 0; }, 20000));
    const uint64_t id = live();
    server.kill();
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0,
                             {"--user", "alice:secret", "--demo", "--quiet", "--user", "bob:pass-b", "--owner", "alice",
                              "--store", h->dir + "/store"}));
    auto bob = start_bob();
    EXPECT_EQ(bob->cmd("channel_wait 2 " + said), "ok " + std::to_string(id) + " 102");
}

// A reply written in the composer shows whom and what it answers; a message pinned through its
// menu is listed in the Pins tab and is still pinned after a restart of the server.
TEST_F(SharedWorld, AReplyShowsWhatItAnswersAndAPinOutlivesARestart) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto& loaded = state().channel_messages[kGeneral];
    ASSERT_FALSE(loaded.empty());
    const quarn::TextMessageBroadcast parent = loaded.back();
    const std::string text = ">>" + std::to_string(parent.message_id) + " on it";
    state().focus_composer = true;
    ASSERT_TRUE(h->pump_until([&] { return h->app->ui->input_bar.field.active(); }, 5000));
    jevtest::push_text(text.c_str());
    frames(2);
    jevtest::push_key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(h->pump_until([&] { return message_with(text) != nullptr; }, 10000));
    const quarn::TextMessageBroadcast reply = *message_with(text);
    EXPECT_EQ(reply.reply_to_id, parent.message_id);
    EXPECT_EQ(reply.reply_author, parent.sender_name);
    EXPECT_EQ(reply.reply_excerpt, parent.content.substr(0, 80));
    const std::string line = "ref line @" + parent.sender_name;
    EXPECT_TRUE(h->pump_until([&] {
        for (const auto& [label, frame] : seen.frame_of)
            if (label.rfind(line, 0) == 0 && shown_now(label)) return true;
        return false;
    }, 5000)) << "the reply's line is not drawn";
    keep("shared_world_reply.png");

    // With the Pins tab open on the seeded pins, a message pinned through its menu joins them.
    state().right_panel_tab = right_tab::kPins;
    state().right_panel_tab_requested = true;
    const auto pins = [&]() -> const std::vector<quarn::TextMessageBroadcast>* {
        const auto it = state().pinned_messages.find(kGeneral);
        return it == state().pinned_messages.end() ? nullptr : &it->second;
    };
    const auto listed = [&](uint64_t id) {
        for (const auto& m : pins() ? *pins() : std::vector<quarn::TextMessageBroadcast>{})
            if (m.message_id == id) return true;
        return false;
    };
    ASSERT_TRUE(h->pump_until([&] { return pins() && !pins()->empty() && shown_now("##pins_filter"); }, 10000));
    const size_t seeded = pins()->size();
    bool pinned = false;
    for (auto& a : h->app->ui->message_panel.build_message_actions(state(), *h->app->net, h->app->config, reply))
        if (a.label == "Pin Message") pinned = (a.fn(), true);
    ASSERT_TRUE(pinned) << "the owner's menu has no Pin Message";
    ASSERT_TRUE(h->pump_until([&] { return listed(reply.message_id) && shown_now("##pins_filter"); }, 10000))
        << "the open Pins tab does not list the new pin";
    EXPECT_EQ(pins()->size(), seeded + 1);
    keep("shared_world_pins.png");

    // A new server process on the same folder: the pin is still there.
    server.kill();
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state != conn::kLoggedIn; }, 10000));
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0,
                             {"--user", "alice:secret", "--demo", "--quiet", "--user", "bob:pass-b", "--owner", "alice",
                              "--store", h->dir + "/store"}));
    auto bob = start_bob();
    EXPECT_EQ(bob->cmd("channel_wait 1 " + text), "ok " + std::to_string(reply.message_id) + " 7 pinned");
}

// Bob writes in #general, the server stops, and it starts again an hour later (every stamp the
// folder holds moved an hour back): alice, signing in for the first time, finds bob's message
// after the seeded history, as its newest line, and stamped later than every seeded line.
TEST_F(SharedWorld, SeededHistoryStaysBeforeWhatTheAccountsWroteAfterARestart) {
    const std::string store = h->dir + "/store";
    const std::vector<std::string> args = {"--user", "alice:secret", "--demo", "--quiet", "--user", "bob:pass-b",
                                           "--owner", "alice", "--store", store};
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, args));
    {
        auto bob = start_bob();
        ASSERT_EQ(bob->cmd("channel_send 1 written before the restart"), "ok");
        ASSERT_EQ(bob->cmd("channel_wait 1 written before the restart").rfind("ok ", 0), 0u);
    }
    server.kill();
    int rc = 0;
    const std::string shift =
        "import json,sys; p=sys.argv[1]; d=json.load(open(p)); h=3600000\n"
        "for m in d.get('messages', []): m['timestamp'] -= h\n"
        "if 'start_ms' in d: d['start_ms'] -= h\n"
        "json.dump(d, open(p, 'w'))";
    jevtest::run_capture("python3 -c \"" + shift + "\" " + store + "/world.json 2>&1", &rc);
    ASSERT_EQ(rc, 0) << "world.json is not what the test expects";
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, args));
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }, 15000));
    state().navigate_channel(kGeneral, 0);
    ASSERT_TRUE(h->pump_until([&] { return message_with("written before the restart") != nullptr; }, 15000));
    state().scroll_to_bottom = true;
    frames(10);
    keep("shared_world_restart_order.png");
    const auto& messages = state().channel_messages[kGeneral];
    ASSERT_FALSE(messages.empty());
    const uint64_t id = message_with("written before the restart")->message_id;
    EXPECT_EQ(messages.back().message_id, id) << "the newest line is \"" << messages.back().content << "\"";
    for (const auto& m : messages) {
        EXPECT_LE(m.timestamp, messages.back().timestamp) << "\"" << m.content << "\" (" << m.message_id
                                                          << ") is stamped after bob's message";
    }
    // On screen too: the last row drawn is bob's.
    const std::string own = "##msg_" + std::to_string(id);
    ASSERT_TRUE(shown_now(own));
    for (const auto& [label, frame] : seen.frame_of) {
        if (label.rfind("##msg_", 0) != 0 || label == own || !shown_now(label)) continue;
        EXPECT_LT(seen.by_label[label].min_y, seen.by_label[own].min_y) << label << " is drawn below bob's message";
    }
}

TEST_F(SharedWorld, AFriendRequestToADemoMemberStaysListedAsPending) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##member_kofi"); }, 10000));
    click("##member_kofi", true);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Add Friend"); }, 5000));
    frames(2);
    click("Add Friend");
    ASSERT_TRUE(h->pump_until(
        [&] {
            const quarn::FriendInfo* f = state().find_friend(104);
            return f && f->friend_state == 3;
        },
        10000))
        << "the sent request comes back in the friend list as outgoing";
    state().navigate_friends();
    ASSERT_TRUE(h->pump_until([&] { return shown_now("friend_row:kofi") && shown_now("Pending - 3"); }, 10000))
        << "Pending lists it";
    EXPECT_GT(seen.by_label["friend_row:kofi"].min_y, seen.by_label["Pending - 3"].min_y);
    // The member menu says so in place of offering the request again.
    click("##member_kofi", true);
    EXPECT_TRUE(h->pump_until([&] { return shown_now("View profile"); }, 5000));
    frames(2);
    EXPECT_FALSE(shown_now("Add Friend"));
    keep("shared_world_pending.png");
}

// A conversation between two accounts of the demo: bob opens it and writes; alice's list shows it
// as it is made, the server gives each the other's key, and his message reaches her window.
TEST_F(SharedWorld, TwoAccountsWriteToEachOtherInADirectConversation) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    const std::string opened = bob->cmd("dm_open " + std::to_string(kAlice));
    ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
    const uint64_t conv = std::stoull(opened.substr(3));
    auto listed = [&] {
        for (const auto& c : state().dm_conversations)
            if (c.conversation_id == conv) return true;
        return false;
    };
    ASSERT_TRUE(h->pump_until(listed, 10000)) << "alice's list shows the conversation bob made";
    state().navigate_dm(conv, 0);  // as a click on it: the open conversation asks for bob's key
    ASSERT_TRUE(h->pump_until([&] { return state().dm_conversation_keys.count(conv) != 0; }, 10000))
        << "the server gives alice bob's key";

    ASSERT_EQ(bob->cmd("dm_send hello alice, in private"), "ok");
    ASSERT_EQ(bob->cmd("dm_wait 1"), "ok") << "bob's own copy comes back numbered";
    auto received = [&]() -> uint64_t {
        for (const auto& m : state().dm_messages[conv])
            if (m.content == "hello alice, in private" && m.sender_id == kBob) return m.message_id;
        return 0;
    };
    ASSERT_TRUE(h->pump_until([&] { return received() != 0; }, 15000)) << "bob's message reaches alice, decrypted";
    ASSERT_EQ(bob->cmd("typing 0 " + std::to_string(conv)), "ok");
    EXPECT_TRUE(h->pump_until([&] { return !state().dm_typing[conv].empty() && state().dm_typing[conv][0].user_id == kBob; }, 10000))
        << "bob's typing reaches alice";
    EXPECT_TRUE(h->pump_until([&] { return shown_now("##dmrow_" + std::to_string(received())); }, 5000))
        << "and is drawn in her open conversation";
    keep("shared_world_dm.png");

    // A new server process on the same folder still knows the conversation: what bob writes in it
    // reaches alice.
    bob.reset();
    ASSERT_NO_FATAL_FAILURE(restart_server());
    // Alice's client finds the server again on its port by itself; a second sign-in meanwhile
    // would race its own.
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state != conn::kLoggedIn; }, 10000));
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 30000));
    bob = start_bob();
    ASSERT_EQ(bob->cmd("dm_open " + std::to_string(kAlice)), opened) << "the same conversation";
    ASSERT_EQ(bob->cmd("dm_send after the restart"), "ok");
    EXPECT_TRUE(h->pump_until(
        [&] {
            for (const auto& m : state().dm_messages[conv])
                if (m.content == "after the restart" && m.sender_id == kBob) return true;
            return false;
        },
        15000))
        << "a DM after the restart goes nowhere";
}

// Bob, a plain member, may not ban; the owner bans him, which signs him out and refuses his next
// logins, also those to the server started again, lists him, and unbans him, after which he signs
// in again.
TEST_F(SharedWorld, BansNeedTheRightSignTheMemberOutAndAreListed) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    EXPECT_EQ(bob->cmd("ban " + std::to_string(kAlice)), "ok Ban failed: You cannot ban members");

    // With his address: on loopback it is alice's own, which no ban may take.
    send(MessageType::UserBanRequest, quarn::UserBanRequest{kBob, "", 0, true});
    EXPECT_TRUE(toast_seen("Ban failed: You cannot ban your own address"));
    send(MessageType::UserBanRequest, quarn::UserBanRequest{kBob, "spam", 0, false});
    ASSERT_TRUE(toast_seen("User banned"));
    send(MessageType::UserBanRequest, quarn::UserBanRequest{kAlice, "", 0, false});
    EXPECT_TRUE(toast_seen("Ban failed: You cannot ban yourself"));
    ASSERT_TRUE(h->pump_until([&] { return user(kBob) && !user(kBob)->online; }, 10000)) << "bob is signed out";
    bob.reset();
    bob = start_bob("err refused: You are banned from this server");
    h->app->net->send(MessageType::BanListRequest, quarn::BinaryWriter{});
    ASSERT_TRUE(h->pump_until([&] { return state().bans.size() == 1; }, 10000));
    EXPECT_EQ(state().bans[0].user_id, kBob);
    EXPECT_EQ(state().bans[0].reason, "spam");

    // Kept in the store: a new server process still refuses him.
    bob.reset();
    ASSERT_NO_FATAL_FAILURE(restart_server());
    bob = start_bob("err refused: You are banned from this server");
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state != conn::kLoggedIn; }, 10000));
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000));

    send(MessageType::UserUnbanRequest, quarn::UserUnbanRequest{kBob});
    ASSERT_TRUE(toast_seen("User unbanned"));
    bob.reset();
    bob = start_bob();
    EXPECT_TRUE(h->pump_until([&] { return user(kBob) && user(kBob)->online; }, 10000)) << "bob is back";
}

// In #dev (slow mode 10 s) bob's second message at once is refused with the wait; the owner's
// right lets hers through.
TEST_F(SharedWorld, SlowModeHoldsAMemberWithTheServersReason) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    ASSERT_EQ(bob->cmd("channel_send 4 first of bob"), "ok");
    ASSERT_EQ(bob->cmd("channel_wait 4 first of bob").rfind("ok ", 0), 0u);
    ASSERT_EQ(bob->cmd("channel_send 4 second of bob"), "ok");
    const std::string refused = bob->cmd("toast_from Slow mode: wait");
    EXPECT_EQ(refused.rfind("ok Slow mode: wait ", 0), 0u) << refused;
    EXPECT_NE(refused.find(" s before your next message here"), std::string::npos) << refused;

    state().navigate_channel(kDev, 0);
    send_own("first of alice", kDev);
    send_own("second of alice", kDev);
    EXPECT_TRUE(h->pump_until(
        [&] {
            int n = 0;
            for (const auto& m : state().channel_messages[kDev]) n += m.content.find("of alice") != std::string::npos;
            return n == 2;
        },
        10000));
    EXPECT_EQ(bob->cmd("channel_wait 4 second of alice").rfind("ok ", 0), 0u);
    for (const auto& m : state().channel_messages[kDev]) EXPECT_NE(m.content, "second of bob");
}

// Alice blocks bob: the server's block list says so and his friend request is refused; unblocked,
// it goes through.
TEST_F(SharedWorld, ABlockedAccountsFriendRequestIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    send(MessageType::UserBlockAdd, quarn::UserBlockAdd{kBob});
    ASSERT_TRUE(h->pump_until([&] { return state().blocked_user_ids.count(kBob) != 0; }, 10000));
    EXPECT_EQ(bob->cmd("friend alice"), "ok Friend request failed: This user does not accept your friend requests");
    send(MessageType::UserBlockRemove, quarn::UserBlockRemove{kBob});
    ASSERT_TRUE(h->pump_until([&] { return state().blocked_user_ids.empty(); }, 10000));
    EXPECT_EQ(bob->cmd("friend alice"), "ok Friend request sent");
    EXPECT_TRUE(h->pump_until(
        [&] {
            const quarn::FriendInfo* f = state().find_friend(kBob);
            return f && f->friend_state == friendship::kRequestReceived;
        },
        10000))
        << "the request reaches alice";
}

// Bob and alice become friends and alice asks carol: after a restart of the server the list the
// server sends again still has both, and the member list marks bob as a friend.
TEST_F(SharedWorld, FriendsAndRequestsBetweenAccountsOutliveARestart) {
    constexpr uint32_t kCarol = 9;
    const std::vector<std::string> carol = {"--user", "carol:pass-c"};
    ASSERT_NO_FATAL_FAILURE(start(carol));
    auto bob = start_bob();
    EXPECT_EQ(bob->cmd("friend alice"), "ok Friend request sent");
    ASSERT_TRUE(h->pump_until([&] { return state().find_friend(kBob) != nullptr; }, 10000));
    send(MessageType::FriendRequestAccept, quarn::FriendRequestAccept{kBob});
    send(MessageType::FriendRequestSend, quarn::FriendRequestSend{"carol", ""});
    ASSERT_TRUE(h->pump_until([&] { return state().is_friend(kBob) && state().find_friend(kCarol) != nullptr; }, 10000));
    bob.reset();

    ASSERT_NO_FATAL_FAILURE(restart_server(carol));
    // What alice knew goes, so that only the list of the new server can bring it back.
    state().friends.clear();
    state().friend_index_dirty = true;
    ASSERT_NO_FATAL_FAILURE(wait_for_reconnect());
    EXPECT_TRUE(h->pump_until([&] { return state().is_friend(kBob); }, 10000)) << "the friendship is lost";
    EXPECT_TRUE(h->pump_until(
        [&] {
            const quarn::FriendInfo* f = state().find_friend(kCarol);
            return f && f->friend_state != friendship::kFriends && f->friend_state != friendship::kRequestReceived;
        },
        10000))
        << "the request to carol is lost";
    state().navigate_channel(kGeneral, 0);
    EXPECT_TRUE(h->pump_until([&] { return shown_now("##member_friend_bob"); }, 10000)) << "the member list does not mark bob";
    keep("shared_world_friends_after_restart.png");
}

// A friend who signs out, and in again later, shows so on the friends page of the one who stayed:
// the server's word comes by itself, not only with the next whole friend list.
TEST_F(SharedWorld, AFriendWhoGoesAndComesBackShowsSoOnTheFriendsPage) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    EXPECT_EQ(bob->cmd("friend alice"), "ok Friend request sent");
    ASSERT_TRUE(h->pump_until([&] { return state().find_friend(kBob) != nullptr; }, 10000));
    send(MessageType::FriendRequestAccept, quarn::FriendRequestAccept{kBob});
    const auto bob_online = [&](bool online) {
        return h->pump_until(
            [&] {
                const quarn::FriendInfo* f = state().find_friend(kBob);
                return f && f->friend_state == friendship::kFriends && f->online == online;
            },
            10000);
    };
    ASSERT_TRUE(bob_online(true));
    state().navigate_friends();
    ASSERT_TRUE(h->pump_until([&] { return shown_now("friend_row:bob"); }, 10000));

    bob.reset();
    EXPECT_TRUE(bob_online(false)) << "bob signed out and still shows online";
    keep("shared_world_friend_gone.png");
    bob = start_bob();
    EXPECT_TRUE(bob_online(true)) << "bob signed in again and still shows offline";
    EXPECT_TRUE(shown_now("friend_row:bob"));
}

// How far alice has read is the server's: a channel she read, with one message of bob's since,
// shows that one as unread after a restart, not the demo's seeded count again; one she never
// opened keeps its seeded count.
TEST_F(SharedWorld, ReadMarkersOutliveARestart) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(h->pump_until([&] { return state().channel_unread.count(kRandom) && state().channel_unread.count(kDev); }, 10000));
    state().navigate_channel(kRandom, 0);
    ASSERT_TRUE(h->pump_until([&] {
        const auto marks = jevtest::sent_records<quarn::ChannelMarkRead>(server, MessageType::ChannelMarkRead);
        return !state().channel_unread.count(kRandom) &&
               std::any_of(marks.begin(), marks.end(), [](const auto& m) { return m.channel_id == kRandom; });
    }, 10000));
    state().navigate_channel(kGeneral, 0);
    ASSERT_TRUE(h->pump_until([&] { return state().current_channel_id == kGeneral; }, 5000));
    auto bob = start_bob();
    ASSERT_EQ(bob->cmd("channel_send 2 after alice read"), "ok");
    ASSERT_TRUE(h->pump_until([&] { return state().channel_unread.count(kRandom) && state().channel_unread[kRandom] == 1; }, 10000))
        << "#random's unread: " << (state().channel_unread.count(kRandom) ? state().channel_unread[kRandom] : 0u);
    const uint32_t dev = state().channel_unread[kDev];
    bob.reset();

    ASSERT_NO_FATAL_FAILURE(restart_server());
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state != conn::kLoggedIn; }, 10000));
    // What the client counted before goes, so that only the markers of the server started again count.
    state().channel_unread.clear();
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 30000));
    ASSERT_TRUE(h->pump_until([&] { return state().channel_unread.count(kDev) != 0; }, 15000)) << "no read markers after the restart";
    EXPECT_EQ(state().channel_unread[kDev], dev);
    EXPECT_EQ(state().channel_unread.count(kRandom) ? state().channel_unread[kRandom] : 0u, 1u);
}

// A reaction on a seeded message is there for the next sign-in and after a restart of the server.
TEST_F(SharedWorld, AReactionOutlivesASignInAndARestart) {
    ASSERT_NO_FATAL_FAILURE(start());
    send(MessageType::ReactionAdd, quarn::ReactionAdd{kNewestSeeded, "fire"});
    send(MessageType::ReactionAdd, quarn::ReactionAdd{999'000'001, "fire"});  // no such message: refused
    {
        auto bob = start_bob();
        const std::string seen = bob->cmd("reactions 1 " + std::to_string(kNewestSeeded));
        EXPECT_NE(seen.find(" fire:1"), std::string::npos) << seen;
    }
    ASSERT_NO_FATAL_FAILURE(restart_server());
    auto bob = start_bob();
    const std::string seen = bob->cmd("reactions 1 " + std::to_string(kNewestSeeded));
    EXPECT_NE(seen.find(" fire:1"), std::string::npos) << seen;
}

// IP bans are an Administrator's: bob is refused with the reason; alice's ban is listed, kept
// across a restart and lifted. A careful server refuses what no ban can mean (no address, the
// requester's own, a second ban of one address). A ban made for an address refuses its logins.
TEST_F(SharedWorld, IpBansNeedTheAdministratorAreKeptAndRefuseTheAddress) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    EXPECT_EQ(bob->cmd("ip_ban 192.0.2.9"), "ok IP ban failed: You cannot ban addresses");
    EXPECT_EQ(bob->cmd("ip_unban 192.0.2.9"), "ok IP unban failed: You cannot ban addresses");

    send(MessageType::IpBanRequest, quarn::IpBanRequest{"192.0.2.9", "scan", 3600});
    ASSERT_TRUE(toast_seen("IP banned"));
    const struct {
        const char* address;
        const char* toast;
    } refused[] = {
        {"not-an-address", "IP ban failed: Not an IP address"},
        {"127.0.0.1", "IP ban failed: You cannot ban your own address"},
        {"::ffff:127.0.0.1", "IP ban failed: You cannot ban your own address"},
        {" 192.0.2.9", "IP ban failed: Already banned"},
    };
    for (const auto& c : refused) {
        send(MessageType::IpBanRequest, quarn::IpBanRequest{c.address, "", 0});
        EXPECT_TRUE(toast_seen(c.toast)) << c.address;
    }
    const auto listed = [&] {
        h->app->net->send(MessageType::IpBanListRequest, quarn::BinaryWriter{});
        quarn::IpBanListEntry unanswered;
        unanswered.ip = "unanswered";
        state().ip_bans = {unanswered};
        return h->pump_until([&] { return state().ip_bans.empty() || state().ip_bans[0].ip != "unanswered"; }, 10000);
    };
    ASSERT_TRUE(listed());
    ASSERT_EQ(state().ip_bans.size(), 1u);
    EXPECT_EQ(state().ip_bans[0].ip, "192.0.2.9");
    EXPECT_EQ(state().ip_bans[0].reason, "scan");
    EXPECT_EQ(state().ip_bans[0].banned_by, "alice");
    EXPECT_GT(state().ip_bans[0].expires_at, state().ip_bans[0].banned_at);

    bob.reset();
    ASSERT_NO_FATAL_FAILURE(restart_server());
    // Alice's client finds the server again on its port by itself; a second sign-in meanwhile
    // would race its own.
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state != conn::kLoggedIn; }, 10000));
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 30000));
    ASSERT_TRUE(listed());
    ASSERT_EQ(state().ip_bans.size(), 1u) << "the ban is kept across a restart";
    send(MessageType::IpUnbanRequest, quarn::IpUnbanRequest{"192.0.2.9"});
    ASSERT_TRUE(toast_seen("IP unbanned"));
    send(MessageType::IpUnbanRequest, quarn::IpUnbanRequest{"192.0.2.9"});
    EXPECT_TRUE(toast_seen("IP unban failed: Not banned"));
    ASSERT_TRUE(listed());
    EXPECT_TRUE(state().ip_bans.empty());

    // A ban of the loopback address, made from elsewhere, refuses the logins that come from it.
    server.kill();
    int rc = 0;
    const std::string ban =
        "import json,sys; p=sys.argv[1]; d=json.load(open(p))\n"
        "d['ip_bans'] = [['127.0.0.1', 'from elsewhere', 0, 0, 'admin']]\n"
        "json.dump(d, open(p, 'w'))";
    jevtest::run_capture("python3 -c \"" + ban + "\" " + h->dir + "/store/world.json 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0,
                             {"--user", "alice:secret", "--demo", "--quiet", "--user", "bob:pass-b", "--owner", "alice",
                              "--store", h->dir + "/store"}));
    bob = start_bob("err refused: Your address is banned from this server");
}

// A lockdown's slow mode holds a member in a channel with none of its own, a channel with a longer
// one keeps that, the banner shows the lockdown's seconds, a member who signs in later (also to
// the server started again) is told of it, and the end of the lockdown lets him write again. The
// slow modes are long, so that no wait of the machine's can let a second message through.
TEST_F(SharedWorld, ALockdownSlowModeHoldsMembersEverywhere) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    send(MessageType::ServerSettingUpdateRequest, quarn::ServerSettingUpdateRequest{"lockdown_slowmode_sec", "abc"});
    EXPECT_TRUE(toast_seen("Could not save lockdown_slowmode_sec: A whole number from 0 to 21600"));
    send(MessageType::ChannelUpdateRequest, quarn::ChannelUpdateRequest{kDev, "", 255, 0xFFFFFFFF, "", 3600});
    send(MessageType::ServerSettingUpdateRequest, quarn::ServerSettingUpdateRequest{"lockdown_slowmode_sec", "600"});
    send(MessageType::ServerSettingUpdateRequest, quarn::ServerSettingUpdateRequest{"lockdown", "true"});
    ASSERT_TRUE(h->pump_until([&] { return state().member_gate.lockdown; }, 10000));
    EXPECT_EQ(state().member_gate.lockdown_slow_mode_seconds, 600u);
    EXPECT_EQ(bob->cmd("gate_wait 600"), "ok");

    // #general has no slow mode of its own; #dev's hour is longer than the lockdown's and stays.
    const struct {
        int channel;
        int low, high;  // the wait the refusal may name, in seconds
    } cases[] = {{1, 500, 600}, {4, 3500, 3600}};
    for (const auto& c : cases) {
        const std::string ch = std::to_string(c.channel);
        ASSERT_EQ(bob->cmd("channel_send " + ch + " first of bob in " + ch), "ok");
        ASSERT_EQ(bob->cmd("channel_wait " + ch + " first of bob in " + ch).rfind("ok ", 0), 0u);
        ASSERT_EQ(bob->cmd("channel_send " + ch + " second of bob in " + ch), "ok");
        const std::string refused = bob->cmd("send_toast Slow mode: wait");
        ASSERT_EQ(refused.rfind("ok Slow mode: wait ", 0), 0u) << refused;
        const int wait = std::atoi(refused.c_str() + std::string("ok Slow mode: wait ").size());
        EXPECT_GE(wait, c.low) << refused;
        EXPECT_LE(wait, c.high) << refused;
    }
    // The owner's right lets hers through.
    send_own("first of alice");
    send_own("second of alice");
    EXPECT_TRUE(h->pump_until([&] { return message_with("second of alice") != nullptr; }, 10000));

    state().navigate_channel(kGeneral, 0);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##LockdownBanner"); }, 5000));
    keep("shared_world_lockdown.png");

    // A later sign-in, and one to the server started again, learns of the lockdown.
    bob.reset();
    ASSERT_NO_FATAL_FAILURE(restart_server());
    bob = start_bob();
    EXPECT_EQ(bob->cmd("gate_wait 600"), "ok");
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state != conn::kLoggedIn; }, 10000));
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000));
    send(MessageType::ServerSettingUpdateRequest, quarn::ServerSettingUpdateRequest{"lockdown", "false"});
    EXPECT_EQ(bob->cmd("gate_wait 0"), "ok");
    ASSERT_EQ(bob->cmd("channel_send 1 after the lockdown"), "ok");
    ASSERT_EQ(bob->cmd("channel_send 1 right after the lockdown"), "ok");
    EXPECT_EQ(bob->cmd("channel_wait 1 right after the lockdown").rfind("ok ", 0), 0u);
}

// The Overview counts the members online, as the server's health does, not every member listed.
TEST_F(SharedWorld, TheOverviewCountsTheMembersOnlineAsTheServersHealthDoes) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    ASSERT_TRUE(h->pump_until([&] { return user(kBob) && user(kBob)->online; }, 10000));
    const auto& users = state().online_users;
    const auto online = std::count_if(users.begin(), users.end(), [](const quarn::UserInfo& u) { return u.online; });
    ASSERT_LT(static_cast<size_t>(online), users.size()) << "the demo world lists members who are offline";
    state().admin_view_open = true;
    state().admin_page = admin_page::kOverview;
    EXPECT_TRUE(h->pump_until(
        [&] { return shown_now("##overview_online_" + std::to_string(online)) && state().server_health_time != 0; },
        10000));
    EXPECT_EQ(state().server_health.online_users, static_cast<uint32_t>(online));
    frames(3);
    keep("shared_world_overview.png");
}

// A demo member's later message is like any other: a reaction and a thread on it reach the other
// account, and both, with the message, are there after a restart of the server.
TEST_F(SharedWorld, AReactionAndAThreadOnADemoMembersMessageAreBroadcastAndKept) {
    ASSERT_NO_FATAL_FAILURE(start({"--chatter", "1"}));
    auto bob = start_bob();
    uint64_t id = 0;
    ASSERT_TRUE(h->pump_until(
        [&] {
            for (const auto& m : state().channel_messages[kGeneral])
                if (m.message_id > kNewestSeeded && m.sender_id != kAlice && m.sender_id != kBob) id = m.message_id;
            return id != 0;
        },
        15000))
        << "no demo member wrote";
    send(MessageType::ReactionAdd, quarn::ReactionAdd{id, "fire"});
    const std::string reactions = "reactions 1 " + std::to_string(id);
    // Bob holds the message already: the reaction reaches him as a broadcast, a moment later.
    std::string seen = bob->cmd(reactions);
    for (int i = 0; i < 100 && seen.find(" fire:1") == std::string::npos; ++i) {
        ASSERT_EQ(bob->cmd("pump 100"), "ok");
        seen = bob->cmd(reactions);
    }
    EXPECT_NE(seen.find(" fire:1"), std::string::npos) << seen;

    send(MessageType::ThreadCreateRequest, quarn::ThreadCreateRequest{kGeneral, id, "about this", false, ""});
    uint64_t thread = 0;
    ASSERT_TRUE(h->pump_until(
        [&] {
            for (const auto& t : state().threads[kGeneral])
                if (t.parent_message_id == id) thread = t.thread_id;
            return thread != 0;
        },
        10000));
    send(MessageType::ThreadMessageSend, quarn::ThreadMessageSend{thread, "said in the thread", 0});
    EXPECT_EQ(bob->cmd("thread_wait " + std::to_string(thread) + " said in the thread"), "ok 7")
        << "the thread's message reaches the other account";

    bob.reset();
    ASSERT_NO_FATAL_FAILURE(restart_server());
    bob = start_bob();
    seen = bob->cmd(reactions);
    EXPECT_NE(seen.find(" fire:1"), std::string::npos) << "after a restart: " << seen;
    EXPECT_EQ(bob->cmd("thread_history " + std::to_string(thread) + " said in the thread"), "ok 7");
}

// A thread another account starts is added to what the channel lists: the archived threads the
// client asked for stay.
TEST_F(SharedWorld, AThreadAnotherAccountStartsKeepsTheArchivedOnesListed) {
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr uint64_t kArchived = 9003;  // "Old server migration"
    const auto listed = [&](const std::function<bool(const quarn::ThreadDescriptor&)>& which) {
        for (const auto& t : state().threads[kGeneral])
            if (which(t)) return true;
        return false;
    };
    ASSERT_TRUE(h->pump_until([&] { return listed([&](const auto& t) { return t.thread_id == kArchived && t.is_archived; }); }, 10000));
    auto bob = start_bob();
    const std::string made = bob->cmd("thread_create 1 plans for friday");
    ASSERT_EQ(made.rfind("ok ", 0), 0u) << made;
    ASSERT_TRUE(h->pump_until([&] { return listed([&](const auto& t) { return t.name == "plans for friday"; }); }, 10000));
    EXPECT_TRUE(listed([&](const auto& t) { return t.thread_id == kArchived; })) << "the archived thread went from the list";
}

// In a conversation with a demo member, a reaction to the member's answer and a thread off it
// are answered as a server answers them, though the member is no client.
TEST_F(SharedWorld, AReactionAndAThreadInADemoMembersConversationAreAnswered) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto bob = start_bob();
    constexpr uint64_t kWithMira = 5001;
    ASSERT_EQ(bob->cmd("dm_show " + std::to_string(kWithMira)), "ok");
    ASSERT_EQ(bob->cmd("dm_send hello mira"), "ok");
    ASSERT_EQ(bob->cmd("dm_wait 2"), "ok") << "bob's own copy and mira's answer";
    const std::string last = bob->cmd("dm_last");
    ASSERT_EQ(last.rfind("ok 101 ", 0), 0u) << last;
    const std::string answer = last.substr(7);
    const std::string id = bob->cmd("dm_id " + answer).substr(3);
    ASSERT_EQ(bob->cmd("dm_react " + id + " fire"), "ok");
    std::string shown;
    for (int i = 0; i < 50 && shown.find(answer + "::fire") == std::string::npos; ++i) {
        ASSERT_EQ(bob->cmd("pump 100"), "ok");
        shown = bob->cmd("dm_shown");
    }
    EXPECT_NE(shown.find(answer + "::fire"), std::string::npos) << shown;

    std::istringstream created(bob->cmd("dm_thread_create about the answer"));
    std::string ok, thread, parent;
    created >> ok >> thread >> parent;
    ASSERT_EQ(ok, "ok");
    EXPECT_EQ(parent, id);
    ASSERT_EQ(bob->cmd("click ##dm_thread_input"), "ok");
    ASSERT_EQ(bob->cmd("type in the thread"), "ok");
    ASSERT_EQ(bob->cmd("click Send##dm_thread_send"), "ok");
    EXPECT_EQ(bob->cmd("dm_thread_wait 1"), "ok 1");
}

// A login refused for a ban leaves nothing behind: once unbanned, the client that was signed out
// and refused on its way back signs in, and so do a client refused at its first login and a
// client started again in the same folder.
TEST_F(SharedWorld, ALoginRefusedForABanSpoilsNoLaterLogin) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string login = "login " + std::to_string(server.port) + " bob pass-b";
    const auto ban = [&](bool on) {
        state().toasts.clear();
        if (on) send(MessageType::UserBanRequest, quarn::UserBanRequest{kBob, "", 0, false});
        else send(MessageType::UserUnbanRequest, quarn::UserUnbanRequest{kBob});
        ASSERT_TRUE(toast_seen(on ? "User banned" : "User unbanned"));
    };
    auto bob = start_bob();
    ASSERT_NO_FATAL_FAILURE(ban(true));
    // Signed out, his client tries to sign in again and is refused.
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        ASSERT_EQ(bob->cmd("pump 100"), "ok");
        refused = bob->cmd("state").find(" connection=0 ") != std::string::npos;
    }
    ASSERT_TRUE(refused) << bob->cmd("state");
    ASSERT_NO_FATAL_FAILURE(ban(false));
    EXPECT_EQ(bob->cmd(login), "ok") << "the client that was signed out";
    EXPECT_EQ(bob->cmd("channel_send 1 back again"), "ok");
    EXPECT_EQ(bob->cmd("channel_wait 1 back again").rfind("ok ", 0), 0u);
    bob.reset();

    ASSERT_NO_FATAL_FAILURE(ban(true));
    bob = start_bob("err refused: You are banned from this server", "bob_new");
    ASSERT_NO_FATAL_FAILURE(ban(false));
    EXPECT_EQ(bob->cmd(login), "ok") << "the client refused at its first login";
    bob.reset();

    ASSERT_NO_FATAL_FAILURE(ban(true));
    bob = start_bob("err refused: You are banned from this server");
    bob.reset();
    ASSERT_NO_FATAL_FAILURE(ban(false));
    bob = start_bob();
    EXPECT_TRUE(h->pump_until([&] { return user(kBob) && user(kBob)->online; }, 10000)) << "a client in the same folder";
}

// A poll with alice's vote and her scheduled messages are kept across a restart: the poll shows
// again with its question and the vote, one that came due while the server was down is posted as
// it starts, one due soon after is posted when due, and one far ahead stays listed.
TEST_F(SharedWorld, APollAndScheduledMessagesOutliveARestart) {
    ASSERT_NO_FATAL_FAILURE(start());
    send(MessageType::PollCreate, quarn::PollCreate{kGeneral, "Lunch where?", {"pizza", "soup", ""}, false, false, 0});
    uint64_t poll = 0;
    ASSERT_TRUE(h->pump_until(
        [&] {
            for (const auto& [id, p] : state().polls)
                if (p.question == "Lunch where?") poll = id;
            return poll != 0;
        },
        10000));
    ASSERT_EQ(state().polls[poll].options.size(), 2u) << "the empty option is left out";
    const std::string soup = "##poll_opt_" + std::to_string(poll) + "_1";
    state().scroll_to_bottom = true;
    ASSERT_TRUE(h->pump_until([&] { return shown_now(soup); }, 10000));
    click(soup);
    const auto voted = [&] {
        const auto it = state().polls.find(poll);
        return it != state().polls.end() && it->second.question == "Lunch where?" && it->second.options.size() == 2 &&
               it->second.options[1].voter_ids == std::vector<uint32_t>{kAlice} && it->second.options[0].voter_ids.empty();
    };
    ASSERT_TRUE(h->pump_until(voted, 10000)) << "the click does not vote";
    keep("shared_world_poll.png");

    const int64_t hour = 3'600'000, now = state().now();
    for (const auto& [text, at] : {std::pair{"due while the server is down", now + hour},
                                   std::pair{"due soon after the restart", now + hour},
                                   std::pair{"due tomorrow", now + 24 * hour}})
        send(MessageType::ScheduledMessageCreate, quarn::ScheduledMessageCreate{kGeneral, text, {}, {}, uint64_t(at)});
    ASSERT_TRUE(h->pump_until([&] { return state().scheduled_messages.size() == 3; }, 10000));

    // Stopped, the first comes due; the second will, a moment after the start.
    ASSERT_NO_FATAL_FAILURE(restart_server(
        {}, "for e in d['scheduled']:\n"
            "    if e['content'] == 'due while the server is down': e['send_at'] = now - 60000\n"
            "    if e['content'] == 'due soon after the restart': e['send_at'] = now + 3000"));
    ASSERT_NO_FATAL_FAILURE(wait_for_reconnect());
    state().navigate_channel(kGeneral, 0);
    EXPECT_TRUE(h->pump_until(voted, 15000)) << "the poll is not shown with its vote after the restart";
    state().scroll_to_bottom = true;
    EXPECT_TRUE(h->pump_until([&] { return shown_now(soup); }, 10000));
    EXPECT_TRUE(h->pump_until([&] { return message_with("due while the server is down") != nullptr; }, 10000))
        << "a message that came due while the server was down is not posted at its start";
    EXPECT_TRUE(h->pump_until([&] { return message_with("due soon after the restart") != nullptr; }, 15000));
    EXPECT_TRUE(h->pump_until(
        [&] { return state().scheduled_messages.size() == 1 && state().scheduled_messages[0].content == "due tomorrow"; },
        10000))
        << state().scheduled_messages.size() << " scheduled";
    for (const char* text : {"due while the server is down", "due soon after the restart"}) {
        if (const auto* m = message_with(text)) {
            EXPECT_EQ(m->sender_id, kAlice) << text;
        }
    }
    keep("shared_world_poll_restart.png");

    // Votes after the restart count on the kept poll.
    click(soup);
    EXPECT_TRUE(h->pump_until([&] { return state().polls[poll].options[1].voter_ids.empty(); }, 10000))
        << "a second click does not withdraw the kept vote";
}

// In alice's conversation with the demo member mira, her message, mira's answer, a reaction on
// it and a thread off it are the server's to keep: after a restart the thread is listed and its
// message read back, the reaction is the server's (so it can be taken back), and new messages get
// ids that no earlier message of the conversation had.
TEST_F(SharedWorld, ADemoMembersConversationKeepsItsMessagesReactionsAndThreads) {
    constexpr uint64_t kWithMira = 5001;
    constexpr uint32_t kMira = 101;
    ASSERT_NO_FATAL_FAILURE(start());
    quarn::client::DmInputBar& bar = h->app->ui->dm_input_bar;
    const auto say = [&](const std::string& text) {
        state().navigate_dm(kWithMira, 0);
        ASSERT_TRUE(h->pump_until([&] { return !quarn::client::get_dm_aes_key(state()).empty(); }, 15000));
        bar.composer.focus_request = true;
        ASSERT_TRUE(h->pump_until([&] { return bar.composer.active(); }, 5000));
        jevtest::push_text(text.c_str());
        ASSERT_TRUE(h->pump_until([&] { return std::string(bar.text) == text; }, 5000));
        jevtest::push_key(SDL_SCANCODE_RETURN);
    };
    const auto answers = [&] {
        std::vector<uint64_t> ids;
        for (const auto& m : state().dm_messages[kWithMira])
            if (m.sender_id == kMira && m.message_id != 0) ids.push_back(m.message_id);
        return ids;
    };
    const auto reactions_on = [&](uint64_t id) {
        std::string out;
        for (const auto& m : state().dm_messages[kWithMira])
            if (m.message_id == id)
                for (const auto& r : m.reactions) out += r.emoji + ":" + std::to_string(r.count) + " ";
        return out;
    };
    ASSERT_NO_FATAL_FAILURE(say("hello mira"));
    ASSERT_TRUE(h->pump_until([&] { return answers().size() == 1; }, 15000)) << "mira does not answer";
    const uint64_t answer = answers()[0];
    send(MessageType::DmReactionAdd, quarn::DmReactionAdd{kWithMira, answer, "fire"});
    ASSERT_TRUE(h->pump_until([&] { return reactions_on(answer) == "fire:1 "; }, 10000));

    send(MessageType::DmThreadCreateRequest, quarn::DmThreadCreateRequest{kWithMira, answer, "about the answer"});
    ASSERT_TRUE(h->pump_until([&] { return state().open_dm_thread_id != 0 && shown_now("##dm_thread_input"); }, 10000));
    const uint64_t thread = state().open_dm_thread_id;
    click("##dm_thread_input");
    jevtest::push_text("said in the thread");
    frames(2);
    click("Send##dm_thread_send");
    const auto thread_said = [&] {
        for (const auto& m : state().dm_thread_messages)
            if (m.message_id != 0 && m.content == "said in the thread") return true;
        return false;
    };
    ASSERT_TRUE(h->pump_until(thread_said, 10000));
    keep("shared_world_demo_dm.png");

    ASSERT_NO_FATAL_FAILURE(restart_server());
    ASSERT_NO_FATAL_FAILURE(wait_for_reconnect());
    state().navigate_dm(kWithMira, 0);
    const std::string button = "Thread (1)##thr_" + std::to_string(answer);
    ASSERT_TRUE(h->pump_until([&] { return shown_now(button); }, 15000)) << "the thread is not listed after the restart";
    EXPECT_EQ(state().dm_threads.size(), 1u);
    EXPECT_EQ(state().dm_threads[0].thread_id, thread);
    click(button);
    EXPECT_TRUE(h->pump_until(thread_said, 10000)) << "the thread's message is not read back";
    EXPECT_TRUE(h->pump_until([&] { return reactions_on(answer) == "fire:1 "; }, 10000));
    keep("shared_world_demo_dm_restart.png");
    send(MessageType::DmReactionRemove, quarn::DmReactionRemove{kWithMira, answer, "fire"});
    EXPECT_TRUE(h->pump_until([&] { return reactions_on(answer).empty(); }, 10000))
        << "the server no longer knows the reaction";

    // The next exchange gets new ids: the stored history keeps all four messages.
    ASSERT_NO_FATAL_FAILURE(say("after the restart"));
    ASSERT_TRUE(h->pump_until([&] { return answers().size() == 2; }, 15000)) << "mira does not answer again";
    EXPECT_NE(answers()[1], answer);
    std::set<uint64_t> ids;
    for (const auto& m : state().dm_messages[kWithMira]) ids.insert(m.message_id);
    EXPECT_EQ(ids.size(), 4u) << "messages of the conversation share ids";
    ASSERT_TRUE(h->pump_until([&] { return h->app->dm_history.load_messages(kWithMira, 100).size() == 4; }, 10000))
        << "the local history holds " << h->app->dm_history.load_messages(kWithMira, 100).size() << " rows";
}

// A reaction and a vote in the showcase channel (made again at each start) are still there
// after a restart.
TEST_F(SharedWorld, ShowcaseReactionsAndVotesOutliveARestart) {
    constexpr uint32_t kShowcase = 901;
    constexpr uint64_t kFirst = 901'000'001, kShowcasePoll = 77;
    ASSERT_NO_FATAL_FAILURE(start({"--showcase"}));
    send(MessageType::ReactionAdd, quarn::ReactionAdd{kFirst, "fire"});
    send(MessageType::PollVote, quarn::PollVote{kShowcasePoll, 2, false});
    const auto comet = [&] {
        const auto it = state().polls.find(kShowcasePoll);
        return it != state().polls.end() && it->second.options.size() == 3 &&
               it->second.options[2].voter_ids == std::vector<uint32_t>{kAlice};
    };
    ASSERT_TRUE(h->pump_until(comet, 10000));
    {
        auto bob = start_bob();
        const std::string seen = bob->cmd("reactions 901 " + std::to_string(kFirst));
        EXPECT_NE(seen.find(" fire:1"), std::string::npos) << seen;
    }
    ASSERT_NO_FATAL_FAILURE(restart_server({"--showcase"}));
    ASSERT_NO_FATAL_FAILURE(wait_for_reconnect());
    auto bob = start_bob();
    const std::string seen = bob->cmd("reactions 901 " + std::to_string(kFirst));
    EXPECT_NE(seen.find(" fire:1"), std::string::npos) << "after a restart: " << seen;
    EXPECT_NE(seen.find(" thumbs_up:2"), std::string::npos) << "the seeded reactions stay: " << seen;
    state().navigate_channel(kShowcase, 0);
    EXPECT_TRUE(h->pump_until(comet, 15000)) << "the vote is lost";
}

// During a lockdown with a wait for new accounts, a new account is told when it may post and its
// messages are refused with the server's reason, while the owner's right lets hers through; an
// account older than the wait (the store says it joined two hours ago) posts though the lockdown
// stays. Alice is held once the server starts again with bob as its owner.
TEST_F(SharedWorld, ALockdownHoldsNewAccountsForItsWait) {
    ASSERT_NO_FATAL_FAILURE(start());
    send(MessageType::ServerSettingUpdateRequest, quarn::ServerSettingUpdateRequest{"lockdown_new_member_hours", "721"});
    EXPECT_TRUE(toast_seen("Could not save lockdown_new_member_hours: A whole number from 0 to 720"));
    send(MessageType::ServerSettingUpdateRequest, quarn::ServerSettingUpdateRequest{"lockdown_new_member_hours", "1"});
    send(MessageType::ServerSettingUpdateRequest, quarn::ServerSettingUpdateRequest{"lockdown", "true"});
    ASSERT_TRUE(h->pump_until([&] { return state().member_gate.lockdown; }, 10000));
    EXPECT_EQ(state().member_gate.can_post_at, 0) << "the owner is not held";
    auto bob = start_bob();
    ASSERT_EQ(bob->cmd("channel_send 1 held back"), "ok");
    const std::string refused = bob->cmd("send_toast During the lockdown new accounts cannot post.");
    EXPECT_EQ(refused.rfind("ok During the lockdown new accounts cannot post. You can post in ", 0), 0u) << refused;
    send_own("the owner writes");
    ASSERT_TRUE(h->pump_until([&] { return message_with("the owner writes") != nullptr; }, 10000));
    for (const auto& m : state().channel_messages[kGeneral]) EXPECT_NE(m.content, "held back");
    bob.reset();

    // Bob's server now (the roles given before are dropped from the store): alice's account is as
    // new as his was.
    ASSERT_NO_FATAL_FAILURE(restart_server({"--owner", "bob"}, "d['account_roles'] = {}"));
    ASSERT_NO_FATAL_FAILURE(wait_for_reconnect());
    ASSERT_TRUE(h->pump_until([&] { return state().member_gate.can_post_at != 0; }, 10000)) << "alice is not told of the wait";
    EXPECT_GT(state().member_gate.can_post_at, state().now() + 50 * 60'000);
    EXPECT_LE(state().member_gate.can_post_at, state().now() + 60 * 60'000);
    EXPECT_EQ(state().posting_blocked_reason().rfind("New accounts cannot post yet. You can post in ", 0), 0u)
        << state().posting_blocked_reason();
    state().navigate_channel(kGeneral, 0);
    frames(5);
    keep("shared_world_new_account_wait.png");
    send_own("too new to post");
    EXPECT_TRUE(h->pump_until(
        [&] {
            for (const auto& t : state().toasts)
                if (t.text.rfind("During the lockdown new accounts cannot post. You can post in ", 0) == 0) return true;
            return false;
        },
        10000))
        << "the server's refusal is not shown";

    ASSERT_NO_FATAL_FAILURE(restart_server({"--owner", "bob"}, "d['account_since']['7'] = now - 2 * 3600000"));
    ASSERT_NO_FATAL_FAILURE(wait_for_reconnect());
    ASSERT_TRUE(h->pump_until([&] { return state().member_gate.lockdown; }, 10000)) << "the lockdown is kept";
    EXPECT_EQ(state().member_gate.can_post_at, 0);
    send_own("old enough now");
    EXPECT_TRUE(h->pump_until([&] { return message_with("old enough now") != nullptr; }, 10000));
    for (const auto& m : state().channel_messages[kGeneral]) EXPECT_NE(m.content, "too new to post");
}
