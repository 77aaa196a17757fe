// Background status probes of the saved servers: each probe is a short connection of its own
// that asks for the server's status. Probes are non-blocking and many run at once on each of
// at most kMaxThreads threads, so neither threads nor the round's time grow with the server
// list, and the main thread never waits on a probe: a batch asked for while the last one
// still runs is refused.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quarn::client {

struct ProbeTarget {
    std::string host;
    uint16_t port = 0;
    std::string fingerprint;  // the pinned key, or empty
};

struct ProbeResult {
    std::string host;
    uint16_t port = 0;
    bool online = false;
    std::string server_name;
    std::string fingerprint;  // what the status payload claims; never a pin
    uint32_t users_online = 0;
    uint32_t max_users = 0;
    uint8_t flag = 0;
    std::string detail;
    // The fingerprint of the key the probe itself saw over TLS; empty over the plain fallback.
    std::string seen_key_fingerprint;
};

class ServerProber {
public:
    static constexpr int kMaxThreads = 16;
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kIoTimeoutMs = 3000;
    static constexpr uint32_t kMaxPayload = 4096;

    // Starts the pool's first thread, which waits for a batch, so no frame pays for it.
    ServerProber();
    ~ServerProber();
    ServerProber(const ServerProber&) = delete;
    ServerProber& operator=(const ServerProber&) = delete;

    // Starts a batch, dropping results not yet taken. False (and nothing started) while the
    // previous batch still runs. After shutdown every target is reported offline at once.
    bool probe(const std::vector<ProbeTarget>& targets);
    // The results finished since the last call, in the order they finished.
    std::vector<ProbeResult> poll_results();
    // Stops every probe (open connections are cut) and joins the pool. Never undone.
    void shutdown();

    bool busy() const { return outstanding_.load() > 0; }
    int thread_count() const;

    // Called on a probe thread after each result is queued (the App wakes its loop); set it
    // before the first batch.
    std::function<void()> on_result;

    // How long a probe waits for its connect, and for each later step without progress. Set
    // before the first batch (tests lengthen them to tell a cut probe from a timed-out one).
    int connect_timeout_ms = kConnectTimeoutMs;
    int io_timeout_ms = kIoTimeoutMs;

    // One probe, on the calling thread.
    ProbeResult probe_one(const ProbeTarget& target);

    struct Probe;

    // Queue one result as a finished probe does.
    void push(ProbeResult r);
    void push_offline(const std::string& host, uint16_t port);

    uint32_t batches = 0;  // batches started, for the round's tests

private:
    void worker();
    // A probe of `target` not yet started, with this prober's time-outs.
    std::unique_ptr<Probe> make_probe(ProbeTarget target) const;
    // Runs probes until `active` is empty, taking more from the queue while `refill` is set.
    void run_probes(std::vector<std::unique_ptr<Probe>>& active, bool refill);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<ProbeResult> results_;
    std::deque<ProbeTarget> queue_;
    std::atomic<bool> stop_{false};
    std::atomic<int> outstanding_{0};
    std::vector<std::thread> threads_;
    int idle_ = 0;  // workers waiting for a batch
};

}  // namespace quarn::client
