// Two client processes (tests/tools/app_driver), alice and bob, writing to each other through the
// fixture server's DM world: each message reaches both, the server holds ciphertext only, and
// each account's dm_history.db keeps every message once, under the server's id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
