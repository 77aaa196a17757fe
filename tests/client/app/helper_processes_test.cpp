// The helper processes a test starts (servers, relays, a bus, a sound server) end with it, however
// the test ends: a test process holding one of each is killed, and they go too.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/subprocess.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/coturn.h"
#include "tests/support/private_bus.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_support.h"

namespace {

// "S" (sleeping), "R", "Z" (ended, not yet reaped): the state field of /proc/PID/stat, and the
// parent's id; false when there is no such process.
bool process_status(long pid, char& state, long& parent) {
    const std::string stat = jevtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');  // the name may hold blanks and brackets
    if (name_end == std::string::npos) return false;
    std::istringstream rest(stat.substr(name_end + 1));
    return static_cast<bool>(rest >> state >> parent);
}

bool running(long pid) {
    char state = 0;
    long parent = 0;
    return process_status(pid, state, parent) && state != 'Z';
}

std::vector<long> children_of(long parent) {
    std::vector<long> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        char state = 0;
        long p = 0;
        if (process_status(std::stol(name), state, p) && p == parent && state != 'Z') out.push_back(std::stol(name));
    }
    return out;
}

// Run as a test process of its own (JEV_HOLD_HELPERS names a folder): before any test, starts one
// helper of each way the tests start them, prints their ids and "ready", and waits to be killed.
struct HelperHolder {
    HelperHolder() {
        const char* where = std::getenv("JEV_HOLD_HELPERS");
        if (!where) return;
        const std::string dir = where;
        jevtest::ChatServer server;  // Subprocess
        if (!jevtest::make_server_key(dir, "server") ||
            !server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--user", "ann:pass-a"}))
            _exit(3);
        jevtest::FrameServer peer("--frame 0x0111:1");  // popen
        jevtest::PrivateBus bus;                        // platform::spawn_child
        if (peer.port == 0 || bus.address.empty()) _exit(3);
        std::unique_ptr<jevtest::Coturn> relay;  // fork and exec
        if (access("/usr/bin/turnserver", X_OK) == 0) relay = std::make_unique<jevtest::Coturn>();
        std::unique_ptr<jevtest::PulseServer> sound;
        if (jevtest::PulseServer::installed()) sound = std::make_unique<jevtest::PulseServer>(dir);
        for (long pid : children_of(getpid())) std::printf("%ld\n", pid);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
} holder;

}  // namespace

TEST(HelperProcesses, AKilledTestProcessTakesItsHelpersWithIt) {
    const std::string dir = jevtest::make_temp_dir("helpers");
    setenv("JEV_HOLD_HELPERS", dir.c_str(), 1);
    quarn::Subprocess test_process;
    const bool started = test_process.spawn_with_pipe("/proc/self/exe", {});
    unsetenv("JEV_HOLD_HELPERS");
    ASSERT_TRUE(started);
    std::string out;
    char buf[256];
    while (out.find("ready\n") == std::string::npos) {
        const int n = test_process.read_stdout(buf, sizeof buf);
        ASSERT_GT(n, 0) << "the test process ended before its helpers were up: " << out;
        out.append(buf, static_cast<size_t>(n));
    }
    std::vector<long> helpers;
    std::istringstream lines(out);
    for (long pid; lines >> pid;) helpers.push_back(pid);
    // The chat server, the scripted peer and the bus at least; the relay and the sound server
    // where they are installed.
    ASSERT_GE(helpers.size(), 3u) << out;
    for (long pid : helpers) EXPECT_TRUE(running(pid)) << pid;

    ::kill(test_process.get_pid(), SIGKILL);
    test_process.reset();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(5000));
    const auto left = [&] {
        std::vector<long> l;
        for (long pid : helpers)
            if (running(pid)) l.push_back(pid);
        return l;
    };
    while (!left().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (long pid : left()) {
        std::string name = jevtest::read_file("/proc/" + std::to_string(pid) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        ADD_FAILURE() << "helper " << pid << " (" << name << ") outlived its test process";
        ::kill(pid, SIGKILL);
    }
}
