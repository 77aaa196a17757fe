// The server status prober over 200 loopback servers at once: 50 up over TLS, 50 closed ports,
// 50 that accept and stay silent, 50 whose key differs from the pin. Reports the prober's
// threads, the round's time, the longest the main thread spent in probe() or poll_results()
// (called every 16 ms as the frame loop does), peak memory and whether every socket closed.
//
// usage: bench_prober [--rounds N]   (default 3)
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/settings/server_prober.h"
#include "core/sockets.h"
#include "tests/support/probe_peers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace jevtest::probe_peers;
using quarn::client::ProbeResult;
using quarn::client::ProbeTarget;
using quarn::client::ServerProber;

// The key must include its colon. For a line such as "VmRSS:    1234 kB", atol skips the blanks,
// reads 1234 and stops at the unit. A key that isn't found gives 0.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses. These three
// are the same in each call, so only the difference between two counts has a meaning.
int open_fds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    quarn::init_sockets();
    Key other;
    // These vectors own the peers and keep them alive until main() returns, so the ports stay in
    // the same state through all rounds.
    std::vector<std::unique_ptr<Listener>> peers;
    std::vector<std::unique_ptr<ClosedPort>> closed;
    std::vector<ProbeTarget> targets;
    for (int i = 0; i < 50; ++i) {
        // Each pass adds four targets but only three listeners, which makes 200 targets on 150
        // listeners and mixes the four kinds evenly through the list.
        peers.push_back(std::make_unique<Listener>(Listener::Tls, status_frame()));
        targets.push_back({"127.0.0.1", peers.back()->port, key_a().fingerprint});
        peers.push_back(std::make_unique<Listener>(Listener::Silent, std::vector<uint8_t>{}));
        targets.push_back({"127.0.0.1", peers.back()->port, ""});
        // This listener uses the other key while its target is pinned to the fingerprint of key_a,
        // which is what makes the mismatch.
        peers.push_back(std::make_unique<Listener>(Listener::Tls, status_frame(), &other));
        targets.push_back({"127.0.0.1", peers.back()->port, key_a().fingerprint});
        closed.push_back(std::make_unique<ClosedPort>());
        targets.push_back({"127.0.0.1", closed.back()->port(), ""});
    }
    std::printf("targets: %zu (50 up, 50 closed, 50 silent, 50 wrong key) on %zu listeners\n", targets.size(), peers.size());
    const long rss0 = status_kib("VmRSS:");
    // Taken with all peers running but before the prober exists, so descriptors the prober leaves
    // open show up as a surplus in the round's line.
    const int fds0 = open_fds();
    ServerProber prober;
    for (int round = 1; round <= rounds; ++round) {
        const auto t0 = Clock::now();
        const bool started = prober.probe(targets);
        // The call to probe() is the first candidate for the longest main-thread call; the polls
        // below can only raise it.
        double longest_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        size_t got = 0, online = 0;
        int threads = prober.thread_count();
        // The round ends when there are as many results as targets, or after 30 s, so missing
        // results can't hang the program.
        while (got < targets.size() && Clock::now() - t0 < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            const auto p0 = Clock::now();
            const std::vector<ProbeResult> r = prober.poll_results();
            // Only poll_results() is inside the timed span; the 16 ms sleep comes before p0.
            longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
            // The thread count is sampled once per poll, so this is the highest value seen at
            // those moments.
            threads = std::max(threads, prober.thread_count());
            got += r.size();
            for (const ProbeResult& x : r) online += x.online;
        }
        // Read before the pause below, which therefore doesn't lengthen the reported round.
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the peers close their ends
        std::printf("round %d: started %s, results %zu, online %zu, %.2f s, prober threads %d, longest main-thread call %.3f ms, "
                    "open fds %d (before %d)\n",
                    round, started ? "yes" : "no", got, online, secs, threads, longest_ms, open_fds(), fds0);
    }
    prober.shutdown();
    // VmHWM is the highest resident size since the process started, so it covers all rounds as
    // well as the set-up.
    std::printf("peak RSS %ld KiB, RSS before the rounds %ld KiB (listeners and their keys included)\n", status_kib("VmHWM:"), rss0);
    return 0;
}
