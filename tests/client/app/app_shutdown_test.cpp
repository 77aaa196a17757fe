// The client shut down while a dropped connection attempt is still ending: every connection
// thread is gone before SDL is, so none can push its last wake event into a freed queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/client/app/app_harness.h"
#include "tests/support/silent_listener.h"
#include "tests/support/test_support.h"

namespace {

std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

}  // namespace

TEST(AppShutdown, AConnectionStillShakingHandsIsEndedAndJoinedBeforeSdlGoes) {
    jevtest::AppHarness h("app_shutdown");
    std::string why;
    if (!h.start(why)) GTEST_SKIP() << why;
    jevtest::SilentListener server;
    ASSERT_NE(server.port, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::set<std::string> before = thread_ids();
        ASSERT_TRUE(h.app->net->connect("127.0.0.1", server.port, ""));
        ASSERT_TRUE(h.pump_until([&] { return h.app->net->tcp_connected.load(); }, 5000));
        std::set<std::string> connection_threads;
        for (const std::string& id : thread_ids())
            if (!before.count(id)) connection_threads.insert(id);
        ASSERT_FALSE(connection_threads.empty());
        // Dropped mid-handshake: the attempt is retired and ended off the frame loop.
        h.app->drop_connection();
        ASSERT_FALSE(h.app->net->tcp_connected.load()) << "a fresh connection object took over";
        h.app->step();
        if (round == 0) {
            // During a session the frame loop goes on, and the ended thread is joined once done.
            ASSERT_TRUE(h.pump_until([&] {
                for (const std::string& id : connection_threads)
                    if (std::filesystem::exists("/proc/self/task/" + id)) return false;
                return true;
            }, 10000));
            continue;
        }
        h.app->shutdown();
        for (const std::string& id : connection_threads)
            EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + id)) << "thread " << id << " outlived the shutdown";
    }
}
