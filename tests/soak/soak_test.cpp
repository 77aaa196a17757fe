// One signed-in client under a steady mix of valid and hostile traffic with reconnect storms
// (tests/fixtures/chat_server/soak.py), sampled as it goes: it survives, signs in again after
// every storm and keeps its descriptors and threads. The short form runs two minutes (one in a
// sanitizer build); scripts/soak-test runs the hour and writes the samples out.
//
// JEV_SOAK_MINUTES, JEV_SOAK_RATE (valid items a second), JEV_SOAK_STORM (seconds between
// storms) change the run; JEV_SOAK_REPORT names a file that gets every sample line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/client/app/app_harness.h"
#include "tests/crash/session_process.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kShortMinutes = "1";
#else
constexpr const char* kShortMinutes = "2";
#endif

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The numbers of one flat JSON object.
std::map<std::string, double> numbers(const std::string& json) {
    std::map<std::string, double> out;
    size_t at = 0;
    while ((at = json.find('"', at)) != std::string::npos) {
        const size_t end = json.find('"', at + 1);
        if (end == std::string::npos || end + 1 >= json.size() || json[end + 1] != ':') break;
        out[json.substr(at + 1, end - at - 1)] = std::atof(json.c_str() + end + 2);
        at = end + 2;
    }
    return out;
}

TEST(Soak, HostileTrafficAndReconnectStormsLeaveTheClientSignedInWithItsDescriptorsAndThreads) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run the tests under xvfb-run)";
    const std::string dir = jevtest::make_temp_dir("soak"), client = dir + "/client";
    fs::create_directories(client);
    if (!jevtest::make_server_key(dir, "server")) {
        fs::remove_all(dir);
        GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
    }
    setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string minutes = env_or("JEV_SOAK_MINUTES", kShortMinutes);
    const double mins = std::atof(minutes.c_str());
    // A storm every half minute in the short form.
    const std::string storm = env_or("JEV_SOAK_STORM", mins <= 2 ? "30" : "180");
    const std::string stats = dir + "/soak_stats.json", report = env_or("JEV_SOAK_REPORT", "");
    jevtest::ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "alice:secret", "--soak", env_or("JEV_SOAK_RATE", "30"), "--storm-every", storm,
                              "--storm-drops", "3", "--soak-stats", stats, "--dm-id-blocks"}));
    // The record of every frame the client sent would only fill the disk in an hour.
    fs::remove(server.record_path);
    fs::create_symlink("/dev/null", server.record_path);

    jevtest::SessionProcess p;
    // Software rendering would take a thread per core for every frame: two are plenty here.
    ASSERT_TRUE(p.start({"soak", client, std::to_string(server.port), minutes}, {"LP_NUM_THREADS=" + env_or("LP_NUM_THREADS", "2")}));
    std::vector<std::map<std::string, double>> samples;
    std::string line, last;
    bool back = false;
    std::ofstream out;
    if (!report.empty()) out.open(report, std::ios::app);
    const int limit_ms = static_cast<int>(mins * 60000) + 180000;
    while (p.read_line(line, limit_ms)) {
        last = line;
        if (line.rfind("sample ", 0) == 0) {
            samples.push_back(numbers(line.substr(7)));
            std::printf("soak %s\n", line.c_str() + 7);
            std::fflush(stdout);
            if (out) out << line.substr(7) << std::endl;
        } else if (line == "end 1") {
            back = true;
        } else if (line.rfind("ready ", 0) == 0) {
            std::printf("soak signed in after %s ms\n", line.c_str() + 6);
        }
    }
    const int status = p.wait_exit();
    const std::map<std::string, double> sent = numbers(jevtest::read_file(stats));
    // Per 1000 valid items the fixture sent: the whole process (software rendering's threads
    // included), its main thread, and the model's share of the frames (update without drawing).
    std::map<std::string, double> total;
    for (const auto& s : samples)
        for (const char* k : {"cpu_us", "main_cpu_us", "update_us"}) total[k] += s.at(k);
    double incoming = 0;
    for (const char* k : {"messages", "edits", "reactions", "typing", "presence", "dms"})
        if (sent.count(k)) incoming += sent.at(k);
    const auto per_1000 = [&](const char* k) { return incoming > 0 ? total[k] / 1000 / (incoming / 1000) : 0.0; };
    std::printf("soak: %zu samples, fixture sent %s; per 1000 incoming items: CPU %.0f ms (main thread %.0f ms, "
                "model updates %.0f ms)\n",
                samples.size(), jevtest::read_file(stats).c_str(), per_1000("cpu_us"), per_1000("main_cpu_us"),
                per_1000("update_us"));
    if (out) out << "{\"fixture\":" << jevtest::read_file(stats) << "}" << std::endl;

    EXPECT_EQ(status, 0) << last << "\n" << jevtest::read_file(client + "/jev_client.log").substr(0, 6000);
    ASSERT_GE(samples.size(), 3u);
    EXPECT_GT(sent.count("hostile") ? sent.at("hostile") : 0, 0);
    // Counts that stopped early would make every figure per item wrong.
    EXPECT_GT(sent.count("seconds") ? sent.at("seconds") : 0, mins * 60 - 20) << "the fixture's counts stopped early";
    EXPECT_GE(sent.count("storm_drops") ? sent.at("storm_drops") : 0, 1) << "no reconnect storm happened";
    const auto& first = samples[1];  // after the start-up's own descriptors and threads
    const auto& end = samples.back();
    EXPECT_TRUE(back) << "not signed in again after the storms";
    EXPECT_LE(end.at("fds"), first.at("fds") + 2);
    EXPECT_LE(end.at("threads"), first.at("threads") + 2);
    server.kill();
    fs::remove_all(dir);
}

}  // namespace
