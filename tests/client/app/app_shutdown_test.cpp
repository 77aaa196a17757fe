// The client shut down while a dropped connection attempt is still ending: every connection
// thread is gone before SDL is, so none can push its last wake event into a freed queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/client/app/app_harness.h"
#include "tests/support/probe_peers.h"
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

// The status probes' threads call the prober's wake-up as each result comes in; a connection
// dropped meanwhile must not rewrite that callback under them (ThreadSanitizer's run sees it).
TEST(AppShutdown, AConnectionDroppedWhileProbesRunLeavesTheirWakeUpAlone) {
    jevtest::AppHarness h("app_shutdown_probes");
    std::string why;
    if (!h.start(why)) GTEST_SKIP() << why;
    // Each probe is refused at once.
    const jevtest::probe_peers::ClosedPort closed[8];
    std::vector<quarn::client::ProbeTarget> targets;
    for (const auto& c : closed) {
        ASSERT_NE(c.port(), 0);
        targets.push_back({"127.0.0.1", c.port(), ""});
    }
    quarn::client::ServerProber& prober = h.app->prober;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(h.pump_until([&] { return !prober.busy(); }, 20000));
        ASSERT_TRUE(prober.probe(targets));
        h.app->drop_connection();
    }
    ASSERT_TRUE(h.pump_until([&] { return !prober.busy(); }, 20000));
    h.app->drop_connection();
    EXPECT_TRUE(static_cast<bool>(prober.on_result)) << "the probes lost their wake-up";
    h.app->shutdown();
}
