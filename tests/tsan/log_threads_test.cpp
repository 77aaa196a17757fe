// The logger from many threads while another changes the level and reopens the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"

// Six threads each write 500 lines while a seventh switches the level and, on every fiftieth pass
// starting with the first, calls init again on the same path. All seven are joined before
// shutdown, so nothing logs during teardown.
TEST(LogThreads, WritersLevelChangesAndReopensDoNotRace) {
    char tmpl[] = "/tmp/jev-log-tsan-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/t.log";
    // Keeps the real stderr so that it can be put back after shutdown; in between, descriptor 2
    // leads to /dev/null.
    int saved = ::dup(2), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    quarn::log::init(path, quarn::log::Level::Debug);
    std::atomic<bool> done{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < 6; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 500; ++i) quarn::log::write(quarn::log::Level::Info, "W", "%d %d", t, i);
        });
    std::thread admin([&] {
        for (int i = 0; !done; ++i) {
            quarn::log::set_level(i % 2 ? quarn::log::Level::Warn : quarn::log::Level::Debug);
            if (i % 50 == 0) quarn::log::init(path, quarn::log::Level::Debug);
        }
    });
    for (auto& t : ts) t.join();
    // Set only after the writers are joined, so level changes overlap the whole run.
    done = true;
    admin.join();
    quarn::log::shutdown();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove_all(tmpl);
}
