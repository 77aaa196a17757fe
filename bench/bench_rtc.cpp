// Two processes on loopback over ICE: first the link set-up time, from the remote
// description's arrival to both channels open on this side, with this side offering and
// with the helper offering (median of 20 fresh links each); then this side sends a bulk
// stream on a reliable channel to the peer helper (rtc_peer), which hashes it, while small
// pings go back and forth on an unordered channel of the same connection. Prints MB/s, CPU
// seconds of each side and the ping round-trip times. A plain program: the two-process
// set-up fits Google Benchmark's repetition model badly.
#include "rtc/rtc.h"
#include "rtc/tools/signal_lines.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quarn::rtc;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system time of all threads in this process since it started. Only the difference of
// two readings tells what a phase cost.
double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Polls every millisecond and tests the condition before the time limit, so one that already holds
// returns true without a sleep. The condition takes any lock it needs by itself, and no lock is
// held while sleeping.
template <typename F>
bool wait_until(F done, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// With no order and no retransmission, a lost ping is simply missing and doesn't hold up the ones
// behind it, so it can't inflate their round-trip times.
DataChannelInit unreliable_init() {
    DataChannelInit init;
    init.reliability.unordered = true;
    init.reliability.maxRetransmits = 0;
    return init;
}

// One fresh link to a fresh helper: milliseconds from the remote description's arrival to
// "sink" and "echo-ping" open on this side, or a negative value when it does not form.
double setup_once(bool we_offer) {
    // Shared between this function and the callbacks, with the mutex guarding both other fields.
    // The callbacks hold it through a shared_ptr, so it lives as long as the last of them.
    struct State {
        std::mutex mutex;
        std::optional<Clock::time_point> remote_at;
        std::vector<std::shared_ptr<DataChannel>> channels;
    };
    auto state = std::make_shared<State>();
    auto child = std::make_shared<tools::PeerProcess>(JEV_RTC_PEER, we_offer ? std::vector<std::string>{}
                                                                              : std::vector<std::string>{"--offer"});
    if (!child->started()) return -1;
    auto pc = std::make_shared<PeerConnection>();
    pc->onLocalDescription([child](Description d) { child->write_line(tools::description_line(d)); });
    pc->onLocalCandidate([child](Candidate c) { child->write_line(tools::candidate_line(c)); });
    pc->onDataChannel([state](std::shared_ptr<DataChannel> ch) {
        std::lock_guard lock(state->mutex);
        state->channels.push_back(ch);
    });
    // The connection's callbacks own the child, so the child's line reader holds the connection
    // only weakly. Strong pointers both ways would form a cycle and keep both alive.
    std::weak_ptr<PeerConnection> weak = pc;
    child->read_lines([state, weak](const std::string& line) {
        // Only the first description sets the start time, and it is taken before the line is
        // applied, so the work of applying it is part of the result.
        if (line.rfind("D ", 0) == 0) {
            std::lock_guard lock(state->mutex);
            if (!state->remote_at) state->remote_at = Clock::now();
        }
        if (auto p = weak.lock()) tools::apply_line(*p, line);
    });
    // When this side offers, it creates both channels itself. Otherwise they arrive through
    // onDataChannel, one at a time.
    if (we_offer) {
        auto sink = pc->createDataChannel("sink");
        auto ping = pc->createDataChannel("echo-ping", unreliable_init());
        std::lock_guard lock(state->mutex);
        state->channels = {sink, ping};
    }
    bool up = wait_until(
        [&] {
            std::lock_guard lock(state->mutex);
            // Counting up to two also covers the case where the helper offers and the list is
            // still empty or holds a single channel.
            size_t open = 0;
            for (auto& ch : state->channels) open += ch->isOpen();
            return open == 2;
        },
        std::chrono::seconds(10));
    // The end time is read before the teardown, so closing the link isn't measured.
    auto end = Clock::now();
    // Clearing the callbacks drops their shared pointers to the child and the state, and keeps
    // them from being run for this link afterwards.
    pc->onLocalDescription(nullptr);
    pc->onLocalCandidate(nullptr);
    pc->onDataChannel(nullptr);
    pc->close();
    std::lock_guard lock(state->mutex);
    if (!up || !state->remote_at) return -1;
    return std::chrono::duration<double, std::milli>(end - *state->remote_at).count();
}

// Failed links are counted apart and don't enter the times. With an even number of links the
// median is the upper of the two middle values: for 20 it is index 10, the eleventh.
void report_setup(bool we_offer, int runs) {
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        double ms = setup_once(we_offer);
        if (ms < 0) ++failed;
        else times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    // The trailing space makes both texts equally long, so the two result lines align.
    const char* who = we_offer ? "this side offers " : "the helper offers";
    if (times.empty()) {
        std::printf("set-up, %s: no link in %d runs\n", who, runs);
        return;
    }
    std::printf("set-up, %s: median %.1f ms, min %.1f, max %.1f over %zu links (%d failed)\n", who,
                times[times.size() / 2], times.front(), times.back(), times.size(), failed);
}

}  // namespace

int main(int argc, char** argv) {
    // The first argument is the amount to send in MiB. Text that isn't a number gives 0, and then
    // only the end marker is sent.
    size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    InitLogger(log_level_from_text(std::getenv("JEV_P2P_LOG")));
    // Remote description to both channels open, 20 fresh links each way.
    report_setup(true, 20);
    report_setup(false, 20);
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
    auto ping = pc->createDataChannel("echo-ping", unreliable_init());
    if (!wait_until([&] { return sink->isOpen() && ping->isOpen(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }

    // Guards rtts and reply, which the channel callbacks write while the main thread waits or
    // reads.
    std::mutex mutex;
    std::vector<double> rtts;
    std::string reply;
    ping->onMessage([&](message_variant m) {
        auto* b = std::get_if<binary>(&m);
        if (!b || b->size() < 8) return;
        int64_t sent_ns;
        std::memcpy(&sent_ns, b->data(), 8);
        // The stamp was written by this same process and is only echoed, so the two sides' clocks
        // needn't agree. The tick count is taken as nanoseconds: a difference of 2,500,000 gives
        // 2.5 ms.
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

    // Atomic because the main thread clears it while the pinger reads it. The plain pings_sent
    // needs no such care: only the pinger changes it, and the main thread reads it after the join.
    std::atomic<bool> bulk_running{true};
    size_t pings_sent = 0;
    std::thread pinger([&] {
        // The first 8 of the 64 bytes carry the send time. The 10 ms pause keeps the rate at no
        // more than about 100 pings a second, little next to the bulk stream.
        binary msg(64);
        while (bulk_running) {
            int64_t now = Clock::now().time_since_epoch().count();
            std::memcpy(msg.data(), &now, 8);
            if (ping->send(msg)) ++pings_sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    const size_t chunk_size = 64 * 1024;
    // A whole number of MiB is always a multiple of the 64 KiB chunk, so no partial chunk is left
    // over: 1024 MiB is 16384 chunks.
    const size_t total = total_mib << 20;
    binary chunk(chunk_size);
    // The value wraps at 256, so byte 37 holds 259 - 256 = 3.
    for (size_t i = 0; i < chunk_size; ++i) chunk[i] = std::byte(static_cast<uint8_t>(i * 7));
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    // Sending pauses while more than 2 MiB is waiting in the channel. Without this the loop could
    // queue the whole transfer in memory far faster than the link carries it.
    for (size_t sent = 0; sent < total; sent += chunk_size) {
        while (sink->bufferedAmount() > (2u << 20)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        sink->send(chunk);
    }
    // A text message marks the end, which sets it apart from the binary chunks. The helper's text
    // reply then ends the wait below.
    sink->send(std::string("end"));
    bool done = wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return !reply.empty();
        },
        std::chrono::seconds(120));
    // The time runs until the reply is here, so the rate covers delivery to the peer and not just
    // handing the data to the channel.
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpu_seconds() - cpu0;
    // The pinger is stopped and joined before the result is checked, because leaving main() with a
    // joinable thread would end the program through std::terminate.
    bulk_running = false;
    pinger.join();
    // Gives echoes still on their way a moment to arrive and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
        std::fprintf(stderr, "bulk transfer did not finish\n");
        return 1;
    }
    double peer_cpu = 0;
    unsigned long long peer_bytes = 0;
    char hash[80] = {};
    // The reply holds the byte count, a hash and the peer's CPU seconds. The width 79 leaves room
    // for the terminating zero in hash, which is read to get past it and isn't printed.
    std::sscanf(reply.c_str(), "%llu %79s %lf", &peer_bytes, hash, &peer_cpu);

    std::lock_guard lock(mutex);
    std::vector<double> sorted = rtts;
    std::sort(sorted.begin(), sorted.end());
    // The fraction times the count is cut to an index: with 250 samples, p99 is 247.5, so index
    // 247. The min keeps a fraction of 1 inside the list, and no samples give 0.
    auto pct = [&](double p) { return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(p * sorted.size()))]; };
    // The size is in MiB but the rate in units of 1,000,000 bytes: 1024 MiB in 2 s prints as 536.9
    // MB/s.
    std::printf("bulk: %zu MiB in %.2f s = %.1f MB/s (peer got %llu bytes)\n", total_mib, seconds, total / seconds / 1e6,
                peer_bytes);
    // CPU time over elapsed time gives the average number of busy cores, so 3 s of CPU in 2 s is
    // 1.5 cores. The sender's figure includes the pinger thread.
    std::printf("cpu: sender %.2f s (%.2f cores), receiver %.2f s (%.2f cores, whole process)\n", cpu, cpu / seconds,
                peer_cpu, peer_cpu / seconds);
    std::printf("unordered ping during bulk: %zu sent, %zu back, rtt median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                pings_sent, rtts.size(), pct(0.5), pct(0.99), sorted.empty() ? 0.0 : sorted.back());
    pc->close();
    return 0;
}
