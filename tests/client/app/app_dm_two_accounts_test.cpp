// Client processes (tests/tools/app_driver), alice, bob and carol, writing to each other through
// the fixture server's DM world: each message reaches both, the server holds ciphertext only, and
// each account's dm_history.db keeps every message once, under the server's id; DM threads reach
// both; what the DM view showed comes back after a restart; a group's key, its typing and a
// one-to-one call reach its members only; on the demo server a group, its thread and a reaction
// reach its members.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/support/test_support.h"

TEST(DmTwoAccounts, MessagesReachBothSidesOnceAndTheServerSeesNoText) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const std::string dir = jevtest::make_temp_dir("dm_two_accounts");
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    {
        jevtest::ChatServer server;
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                                 {"--user", "alice:pass-a", "--user", "bob:pass-b", "--dm-world"}));
        std::filesystem::create_directories(dir + "/a");
        std::filesystem::create_directories(dir + "/b");
        jevtest::Driver alice(dir + "/a", {{"XDG_CONFIG_HOME", dir + "/a/config"}});
        jevtest::Driver bob(dir + "/b", {{"XDG_CONFIG_HOME", dir + "/b/config"}});
        const std::string port = std::to_string(server.port);
        ASSERT_EQ(alice.cmd("login " + port + " alice pass-a"), "ok");
        ASSERT_EQ(bob.cmd("login " + port + " bob pass-b"), "ok");
        // The fixture numbers accounts in the order of --user: alice 7, bob 8.
        const std::string conv = alice.cmd("dm_open 8");
        ASSERT_EQ(conv.rfind("ok ", 0), 0u) << conv;
        ASSERT_EQ(bob.cmd("dm_open 7"), conv) << "both sides hold the one conversation";

        const char* lines[][2] = {{"a", "hello bob, a secret \xC3\xA9"}, {"b", "hi alice"}, {"a", "hello bob, a secret \xC3\xA9"}};
        size_t n = 0;
        for (const auto& l : lines) {
            jevtest::Driver& who = l[0][0] == 'a' ? alice : bob;
            ASSERT_EQ(who.cmd(std::string("dm_send ") + l[1]), "ok");
            ++n;
            ASSERT_EQ(alice.cmd("dm_wait " + std::to_string(n)), "ok");
            ASSERT_EQ(bob.cmd("dm_wait " + std::to_string(n)), "ok");
        }
        // Three rows each (two of the same text), none left as a local copy beside its numbered one.
        EXPECT_EQ(alice.cmd("dm_rows"), "ok 3 2 3");
        EXPECT_EQ(bob.cmd("dm_rows"), "ok 3 2 3");
        const std::vector<jevtest::Frame> frames = server.frames();
        size_t sends = 0;
        for (const jevtest::Frame& f : frames) {
            sends += f.type == 0x0804;
            const std::string payload(f.payload.begin(), f.payload.end());
            EXPECT_EQ(payload.find("secret"), std::string::npos) << "a text reached the server in the clear";
            EXPECT_EQ(payload.find("hi alice"), std::string::npos);
        }
        EXPECT_EQ(sends, 3u);
    }
    std::filesystem::remove_all(dir);
}

namespace {

// A fixture server with the DM world and two signed-in clients in one conversation. Bob's folder
// is named, so that a test can start him again over the same files.
struct TwoAccounts {
    std::string dir = jevtest::make_temp_dir("dm_two_accounts");
    jevtest::ChatServer server;
    std::unique_ptr<jevtest::Driver> alice, bob;
    std::string port;

    bool start() {
        if (!jevtest::make_server_key(dir, "server")) return false;
        if (!server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                          {"--user", "alice:pass-a", "--user", "bob:pass-b", "--dm-world"}))
            return false;
        port = std::to_string(server.port);
        std::filesystem::create_directories(dir + "/a");
        alice = std::make_unique<jevtest::Driver>(dir + "/a", std::map<std::string, std::string>{
                                                                  {"XDG_CONFIG_HOME", dir + "/a/config"}});
        if (alice->cmd("login " + port + " alice pass-a") != "ok") return false;
        // The fixture numbers accounts in the order of --user: alice 7, bob 8.
        return start_bob() && alice->cmd("dm_open 8").rfind("ok ", 0) == 0;
    }
    // `open`: bob opens his conversation with alice, and so reads it.
    bool start_bob(bool open = true) {
        std::filesystem::create_directories(dir + "/b/home");
        bob.reset();
        bob = std::make_unique<jevtest::Driver>(
            dir + "/b", std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir + "/b/config"},
                                                           {"JEV_DRIVER_DIR", dir + "/b/home"}});
        return bob->cmd("login " + port + " bob pass-b") == "ok" && (!open || bob->cmd("dm_open 7").rfind("ok ", 0) == 0);
    }
    ~TwoAccounts() {
        alice.reset();
        bob.reset();
        server.kill();
        std::filesystem::remove_all(dir);
    }
};

}  // namespace

// A thread off a DM: the other member sees its button at once, the creator's posts show once
// (a paste too long for the field is refused with a notice naming the limit), and a closed
// thread opens again from its parent's button.
TEST(DmTwoAccounts, ThreadsShowOnBothSidesPostsShowOnceAndAClosedThreadOpensAgain) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    TwoAccounts w;
    ASSERT_TRUE(w.start());
    jevtest::Driver& alice = *w.alice;
    jevtest::Driver& bob = *w.bob;
    ASSERT_EQ(alice.cmd("dm_send where shall we meet"), "ok");
    ASSERT_EQ(alice.cmd("dm_wait 1"), "ok");
    ASSERT_EQ(bob.cmd("dm_wait 1"), "ok");

    std::istringstream created(alice.cmd("dm_thread_create plans"));
    std::string ok, thread, parent;
    created >> ok >> thread >> parent;
    ASSERT_EQ(ok, "ok");
    const std::string button = "Thread (1)##thr_" + parent;
    EXPECT_EQ(bob.cmd("shown " + button), "ok") << "the other member sees the new thread";

    // The creator's panel opened with the thread, its field holding the caret: typed words and
    // Enter post, and the caret stays for the next post.
    ASSERT_EQ(alice.cmd("shown ##dm_thread_input"), "ok");
    ASSERT_EQ(alice.cmd("type the cafe at noon"), "ok");
    ASSERT_EQ(alice.cmd("press enter"), "ok");
    EXPECT_EQ(alice.cmd("dm_thread_wait 1"), "ok 1") << "one post, one row";
    ASSERT_EQ(alice.cmd("type or at one"), "ok");
    ASSERT_EQ(alice.cmd("press enter"), "ok");
    EXPECT_EQ(alice.cmd("dm_thread_wait 2"), "ok 2") << "the field kept the caret after the first post";
    // A paste longer than the field holds is refused with a notice naming the limit, not dropped unseen.
    ASSERT_EQ(alice.cmd("click ##dm_thread_input"), "ok");
    EXPECT_EQ(alice.cmd("paste 10000"),
              "ok Paste refused: 10,000 bytes do not fit. A message holds at most 2,047 bytes (2,047 left).");
    EXPECT_EQ(alice.cmd("paste 100"), "ok none") << "one that fits lands";
    ASSERT_EQ(alice.cmd("click Send##dm_thread_send"), "ok");
    EXPECT_EQ(alice.cmd("dm_thread_wait 3"), "ok 3");
    ASSERT_EQ(bob.cmd("click " + button), "ok");
    EXPECT_EQ(bob.cmd("dm_thread_wait 3"), "ok 3");

    ASSERT_EQ(alice.cmd("click Close##close_thread"), "ok");
    ASSERT_EQ(alice.cmd("click " + button), "ok") << "the parent still leads to the thread";
    EXPECT_EQ(alice.cmd("dm_thread_wait 3"), "ok 3");

    size_t posts = 0;
    for (const jevtest::Frame& f : w.server.frames()) posts += f.type == 0x1310;
    EXPECT_EQ(posts, 3u) << "each post once";
}

// What bob's DM view showed (a reaction, the quote above a reply, "Seen" under his message)
// shows again after he restarts over the same files.
TEST(DmTwoAccounts, WhatTheViewShowedComesBackAfterARestart) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    TwoAccounts w;
    ASSERT_TRUE(w.start());
    jevtest::Driver& alice = *w.alice;
    ASSERT_EQ(w.bob->cmd("dm_send are you coming"), "ok");
    ASSERT_EQ(alice.cmd("dm_wait 1"), "ok");
    const std::string asked = alice.cmd("dm_id are you coming");
    ASSERT_EQ(asked.rfind("ok ", 0), 0u) << asked;
    const std::string id = asked.substr(3);
    ASSERT_EQ(alice.cmd("dm_reply " + id + " yes, at eight"), "ok");
    ASSERT_EQ(alice.cmd("dm_react " + id + " heart"), "ok");
    ASSERT_EQ(w.bob->cmd("dm_wait 2"), "ok");
    ASSERT_EQ(w.bob->cmd("shown ##dm_rxn_" + id + "_heart"), "ok");
    // Alice has the conversation open, so she has read it.
    ASSERT_EQ(w.bob->cmd("shown dm_seen:Seen"), "ok");
    const std::string before = w.bob->cmd("dm_shown");
    EXPECT_EQ(before, "ok are you coming::heart|yes, at eight:bob:");

    ASSERT_TRUE(w.start_bob());
    EXPECT_EQ(w.bob->cmd("shown dm_seen:Seen"), "ok");
    EXPECT_EQ(w.bob->cmd("shown ##dm_rxn_" + id + "_heart"), "ok");
    EXPECT_EQ(w.bob->cmd("dm_shown"), before);
}

// A DM that came while bob looked elsewhere is still unread after he restarts (the server does not
// send it again), and once he has read it a restart counts nothing.
TEST(DmTwoAccounts, AnUnreadConversationStaysUnreadAcrossARestartUntilRead) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    TwoAccounts w;
    ASSERT_TRUE(w.start());
    ASSERT_EQ(w.bob->cmd("dm_away"), "ok");
    ASSERT_EQ(w.alice->cmd("dm_send are you there"), "ok");
    ASSERT_EQ(w.alice->cmd("dm_send it is about tonight"), "ok");
    ASSERT_EQ(w.bob->cmd("dm_unread 7 2"), "ok 2");

    ASSERT_TRUE(w.start_bob(false));
    EXPECT_EQ(w.bob->cmd("dm_unread 7 2"), "ok 2") << "the unread count went with the restart";

    ASSERT_EQ(w.bob->cmd("dm_open 7").rfind("ok ", 0), 0u);
    ASSERT_EQ(w.bob->cmd("dm_unread 7 0"), "ok 0");
    ASSERT_EQ(w.bob->cmd("pump 300"), "ok");  // the read position is stored with the pump's next pass
    ASSERT_TRUE(w.start_bob(false));
    EXPECT_EQ(w.bob->cmd("dm_unread 7 0"), "ok 0") << "read before the restart, unread after it";
}

TEST(DmTwoAccounts, AGroupsKeyAndTypingReachItsMembersAndACallRingsTheCalleeOnly) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const std::string dir = jevtest::make_temp_dir("dm_group");
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    {
        jevtest::ChatServer server;
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                                 {"--user", "alice:pass-a", "--user", "bob:pass-b", "--user", "carol:pass-c", "--dm-world",
                                  "--calls"}));
        const std::string port = std::to_string(server.port);
        std::vector<std::unique_ptr<jevtest::Driver>> d;
        for (const char* who : {"alice:pass-a", "bob:pass-b", "carol:pass-c"}) {
            const std::string name = std::string(who).substr(0, std::string(who).find(':'));
            std::filesystem::create_directories(dir + "/" + name);
            d.push_back(std::make_unique<jevtest::Driver>(
                dir + "/" + name, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir + "/" + name + "/config"}}));
            ASSERT_EQ(d.back()->cmd("login " + port + " " + name + " " + std::string(who).substr(name.size() + 1)), "ok");
        }
        jevtest::Driver &alice = *d[0], &bob = *d[1], &carol = *d[2];
        // The fixture numbers accounts in the order of --user: alice 7, bob 8, carol 9.
        ASSERT_EQ(alice.cmd("dm_keys 8 9"), "ok");
        const std::string group = alice.cmd("dm_group 8 9");
        ASSERT_EQ(group.rfind("ok ", 0), 0u) << group;
        const std::string conv = group.substr(3);
        for (jevtest::Driver* member : {&bob, &carol}) {
            ASSERT_EQ(member->cmd("dm_keys 7"), "ok");
            ASSERT_EQ(member->cmd("dm_show " + conv), "ok") << "the key alice wrapped for each member opens";
        }
        ASSERT_EQ(alice.cmd("dm_send to the group"), "ok");
        for (jevtest::Driver* member : {&alice, &bob, &carol}) {
            ASSERT_EQ(member->cmd("dm_wait 1"), "ok");
            EXPECT_EQ(member->cmd("dm_last"), "ok 7 to the group");
        }
        ASSERT_EQ(carol.cmd("typing 0 " + conv), "ok");
        EXPECT_EQ(alice.cmd("dm_typing"), "ok carol");
        EXPECT_EQ(bob.cmd("dm_typing"), "ok carol");

        // Alice calls bob in their own conversation: it rings bob and not carol.
        const std::string one = alice.cmd("dm_open 8");
        ASSERT_EQ(one.rfind("ok ", 0), 0u) << one;
        ASSERT_EQ(alice.cmd("call " + one.substr(3)), "ok");
        bool rung = false;
        for (int i = 0; i < 200 && !rung; ++i) {
            rung = bob.cmd("state").find(" call=0 ") == std::string::npos;  // an offer rings in the call slot
            if (!rung) bob.cmd("pump 50");
        }
        EXPECT_TRUE(rung) << "bob's call does not ring";
        // Had it gone to carol too, it would have gone with bob's: by now it would be in.
        ASSERT_EQ(carol.cmd("pump 300"), "ok");
        const std::string carols = carol.cmd("state");
        EXPECT_NE(carols.find(" waiting=0"), std::string::npos) << carols;
        EXPECT_NE(carols.find(" call=0 "), std::string::npos) << carols;
    }
    std::filesystem::remove_all(dir);
}

// On the demo server the accounts' conversations are a real server's too: a group's key opens for
// its members, and a thread and a reaction reach them.
TEST(DmTwoAccounts, OnTheDemoServerAGroupItsThreadAndAReactionReachTheMembers) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const std::string dir = jevtest::make_temp_dir("dm_demo_group");
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    const std::vector<std::string> args = {"--demo", "--quiet", "--user", "alice:pass-a", "--user", "bob:pass-b",
                                           "--user", "carol:pass-c"};
    {
        jevtest::ChatServer server;
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
        auto driver = [&](const std::string& name, const std::string& password) {
            std::filesystem::create_directories(dir + "/" + name);
            auto d = std::make_unique<jevtest::Driver>(
                dir + "/" + name, std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir + "/" + name + "/config"}});
            EXPECT_EQ(d->cmd("login " + std::to_string(server.port) + " " + name + " " + password), "ok");
            return d;
        };
        auto alice = driver("alice", "pass-a"), bob = driver("bob", "pass-b"), carol = driver("carol", "pass-c");
        ASSERT_EQ(alice->cmd("dm_keys 8 9"), "ok");
        const std::string group = alice->cmd("dm_group 8 9");
        ASSERT_EQ(group.rfind("ok ", 0), 0u) << group;
        const std::string conv = group.substr(3);
        for (auto* member : {bob.get(), carol.get()}) {
            ASSERT_EQ(member->cmd("dm_keys 7"), "ok");
            ASSERT_EQ(member->cmd("dm_show " + conv), "ok") << "the key alice wrapped for each member opens";
        }
        ASSERT_EQ(alice->cmd("dm_send to the group"), "ok");
        for (auto* member : {alice.get(), bob.get(), carol.get()}) {
            ASSERT_EQ(member->cmd("dm_wait 1"), "ok");
            EXPECT_EQ(member->cmd("dm_last"), "ok 7 to the group");
        }
        std::istringstream created(alice->cmd("dm_thread_create plans"));
        std::string ok, thread, parent;
        created >> ok >> thread >> parent;
        ASSERT_EQ(ok, "ok");
        const std::string button = "Thread (1)##thr_" + parent;
        EXPECT_EQ(bob->cmd("shown " + button), "ok") << "the other members see the new thread";
        ASSERT_EQ(bob->cmd("dm_react " + parent + " heart"), "ok");
        EXPECT_EQ(carol->cmd("shown ##dm_rxn_" + parent + "_heart"), "ok") << "a reaction reaches the members";
    }
    std::filesystem::remove_all(dir);
}

// A DM the server leaves unanswered shows as sending, then as not sent with "Resend"; once the
// server answers again, the resend reaches the other side once and the row is confirmed.
TEST(DmTwoAccounts, AnUnansweredMessageShowsNotSentAndAResendArrivesOnce) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    TwoAccounts w;
    w.server.with_stdin = true;
    ASSERT_TRUE(w.start());
    jevtest::Driver& alice = *w.alice;
    jevtest::Driver& bob = *w.bob;
    ASSERT_TRUE(w.server.push_and_wait(R"({"op": "withhold", "types": [2052]})", "WITHHOLD 2052"));
    ASSERT_EQ(alice.cmd("click ##dm_input"), "ok");
    ASSERT_EQ(alice.cmd("type are you there"), "ok");
    ASSERT_EQ(alice.cmd("press enter"), "ok");
    EXPECT_EQ(alice.cmd("shown dm_send:Sending..."), "ok");
    ASSERT_EQ(alice.cmd("shown dm_send:Not sent"), "ok");
    EXPECT_EQ(bob.cmd("dm_shown"), "ok ") << "nothing reached the other side";

    ASSERT_TRUE(w.server.push_and_wait(R"({"op": "withhold", "types": []})", "WITHHOLD"));
    ASSERT_EQ(alice.cmd("click Resend##dm_resend"), "ok");
    ASSERT_EQ(bob.cmd("dm_wait 1"), "ok");
    ASSERT_EQ(alice.cmd("dm_wait 1"), "ok");
    EXPECT_EQ(bob.cmd("dm_shown"), "ok are you there::");
    EXPECT_EQ(alice.cmd("dm_shown"), "ok are you there::") << "one row, the server's copy";
    EXPECT_EQ(alice.cmd("dm_rows"), "ok 1 1 1");
}
