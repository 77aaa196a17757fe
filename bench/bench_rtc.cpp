// Two processes on loopback over ICE: this one sends a bulk stream on a reliable channel
// to the peer helper (rtc_peer), which hashes it, while small pings go back and forth on
// an unordered channel of the same connection. Prints MB/s, CPU seconds of each side and
// the ping round-trip times. A plain program: the two-process set-up fits Google
// Benchmark's repetition model badly.
#include "rtc/rtc.h"
#include "rtc/tools/signal_lines.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace quarn::rtc;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

template <typename F>
bool wait_until(F done, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    InitLogger(log_level_from_text(std::getenv("JEV_P2P_LOG")));
    tools::PeerProcess child(JEV_RTC_PEER, {});
    if (!child.started()) {
        std::fprintf(stderr, "cannot start %s\n", JEV_RTC_PEER);
        return 1;
    }
    auto pc = std::make_shared<PeerConnection>();
    pc->onLocalDescription([&](Description d) { child.write_line(tools::description_line(d)); });
    pc->onLocalCandidate([&](Candidate c) { child.write_line(tools::candidate_line(c)); });
    child.read_lines([&](const std::string& line) { tools::apply_line(*pc, line); });

    auto sink = pc->createDataChannel("sink");
    DataChannelInit unreliable;
    unreliable.reliability.unordered = true;
    unreliable.reliability.maxRetransmits = 0;
    auto ping = pc->createDataChannel("echo-ping", unreliable);
    if (!wait_until([&] { return sink->isOpen() && ping->isOpen(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }

    std::mutex mutex;
    std::vector<double> rtts;
    std::string reply;
    ping->onMessage([&](message_variant m) {
        auto* b = std::get_if<binary>(&m);
        if (!b || b->size() < 8) return;
        int64_t sent_ns;
        std::memcpy(&sent_ns, b->data(), 8);
        double ms = (Clock::now().time_since_epoch().count() - sent_ns) / 1e6;
        std::lock_guard lock(mutex);
        rtts.push_back(ms);
    });
    sink->onMessage([&](message_variant m) {
        if (auto* s = std::get_if<std::string>(&m)) {
            std::lock_guard lock(mutex);
            reply = *s;
        }
    });

    std::atomic<bool> bulk_running{true};
    size_t pings_sent = 0;
    std::thread pinger([&] {
        binary msg(64);
        while (bulk_running) {
            int64_t now = Clock::now().time_since_epoch().count();
            std::memcpy(msg.data(), &now, 8);
            if (ping->send(msg)) ++pings_sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    const size_t chunk_size = 64 * 1024;
    const size_t total = total_mib << 20;
    binary chunk(chunk_size);
    for (size_t i = 0; i < chunk_size; ++i) chunk[i] = std::byte(static_cast<uint8_t>(i * 7));
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    for (size_t sent = 0; sent < total; sent += chunk_size) {
        while (sink->bufferedAmount() > (2u << 20)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        sink->send(chunk);
    }
    sink->send(std::string("end"));
    bool done = wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return !reply.empty();
        },
        std::chrono::seconds(120));
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpu_seconds() - cpu0;
    bulk_running = false;
    pinger.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
        std::fprintf(stderr, "bulk transfer did not finish\n");
        return 1;
    }
    double peer_cpu = 0;
    unsigned long long peer_bytes = 0;
    char hash[80] = {};
    std::sscanf(reply.c_str(), "%llu %79s %lf", &peer_bytes, hash, &peer_cpu);

    std::lock_guard lock(mutex);
    std::vector<double> sorted = rtts;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) { return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(p * sorted.size()))]; };
    std::printf("bulk: %zu MiB in %.2f s = %.1f MB/s (peer got %llu bytes)\n", total_mib, seconds, total / seconds / 1e6,
                peer_bytes);
    std::printf("cpu: sender %.2f s (%.2f cores), receiver %.2f s (%.2f cores, whole process)\n", cpu, cpu / seconds,
                peer_cpu, peer_cpu / seconds);
    std::printf("unordered ping during bulk: %zu sent, %zu back, rtt median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                pings_sent, rtts.size(), pct(0.5), pct(0.99), sorted.empty() ? 0.0 : sorted.back());
    pc->close();
    return 0;
}
