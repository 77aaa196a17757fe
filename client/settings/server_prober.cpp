/*
 * Asks servers for their status from worker threads and collects the answers for a caller that
 * polls. A batch goes into a queue, and workers take targets from it and drive each one as a
 * non-blocking Probe with poll() until its stage is Done, then hand the result over under the
 * mutex. A probe tries TLS first and falls back to a plain connection when the handshake fails.
 * Queue, results and thread list share one mutex, while the stop flag and the count of unfinished
 * probes are atomics, so busy() needs no lock.
 */
#include "client/settings/server_prober.h"

#include "client/app/network_client.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <utility>

#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/message_type.h"
#include "core/records_emoji.h"
#include "core/sockets.h"

namespace quarn::client {

namespace {

using Clock = std::chrono::steady_clock;

// Probes one worker runs at once; with kMaxThreads workers this covers long lists in one go.
constexpr size_t kProbesPerThread = 32;


// Compares without regard to case, so "ab:cd" equals "AB:CD". The size check comes first because
// this form of std::equal reads as many characters from b as a has.
bool same_fingerprint(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

// One probe as a small state machine over a non-blocking socket. Every wait is bounded: the
// connect by connect_ms, and each later step by io_ms without progress.
struct ServerProber::Probe {
    // The usual path is Connect, Handshake, Send, Read, Done. PlainConnect comes in after a failed
    // handshake and leads to Send, skipping the TLS setup.
    enum class Stage { Connect, Handshake, PlainConnect, Send, Read, Done };

    ProbeTarget target;
    ProbeResult result;
    sockaddr_in addr{};
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    // A new probe counts as Done until begin() moves it on, so one that is taken after a stop is
    // handed in at once with its default offline result.
    Stage stage = Stage::Done;
    // The poll() events this probe waits for. Zero after start_connect() means the socket
    // connected at once and advance() can go on without polling.
    short events = 0;
    Clock::time_point deadline;
    std::vector<uint8_t> request;
    size_t sent = 0;
    uint8_t header[8] = {};
    size_t have = 0;  // bytes of the current header, then of the payload
    bool in_payload = false;
    std::vector<uint8_t> payload;
    uint16_t type = 0;
    int messages = 0;
    int connect_ms = kConnectTimeoutMs;
    int io_ms = kIoTimeoutMs;

    ~Probe() { release(false); }

    // Each handle is reset once freed, so a second call does nothing. The socket needs its own
    // close because SSL_set_fd leaves ownership of the descriptor with the caller.
    void release(bool clean) {
        if (ssl) {
            if (clean) SSL_shutdown(ssl);  // non-blocking: one close_notify, no wait for the answer
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (ctx) {
            SSL_CTX_free(ctx);
            ctx = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Drops whatever was learned so far, the seen key included, and keeps just host and port so
    // the caller can still match the result to its server. Both are copied out before result is
    // overwritten.
    void offline() {
        release(false);
        const std::string host = result.host;
        const uint16_t port = result.port;
        result = ProbeResult{};
        result.host = host;
        result.port = port;
        stage = Stage::Done;
    }
    void wait_for(short ev, int ms) {
        events = ev;
        deadline = Clock::now() + std::chrono::milliseconds(ms);
    }
    // Returns false when the connection cannot even begin. Otherwise it is either connected
    // (events is 0) or under way, with POLLOUT to wait for and the connect time-out running.
    bool start_connect() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            events = 0;  // connected at once: go on without waiting
            deadline = Clock::now();
            return true;
        }
        if (errno != EINPROGRESS) return false;
        wait_for(POLLOUT, connect_ms);
        return true;
    }
    // poll() reports a failed connect as ready too, so readiness alone proves nothing. SO_ERROR
    // holds the outcome of the attempt.
    bool connected() {
        int err = 0;
        socklen_t len = sizeof err;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    // -1 failed, 0 would wait (events set), 1 done.
    int io_result(int r) {
        if (r > 0) return 1;
        if (ssl) {
            const int e = SSL_get_error(ssl, r);
            if (e == SSL_ERROR_WANT_READ) return wait_for(POLLIN, io_ms), 0;
            if (e == SSL_ERROR_WANT_WRITE) return wait_for(POLLOUT, io_ms), 0;
            return -1;
        }
        // A plain socket keeps waiting for what the stage was doing, which is why Send and Read
        // set events before they call this. A recv() of 0, the peer closing, falls through to -1.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for(events ? events : POLLIN, io_ms), 0;
        return -1;
    }

    // Moves the probe on as far as it goes without waiting.
    void advance() {
        // Loops until a call would block. Stopping earlier could stall a TLS probe, since OpenSSL
        // may already hold decrypted bytes that poll() on the socket does not report.
        for (;;) {
            switch (stage) {
                case Stage::Connect:
                case Stage::PlainConnect: {
                    if (events != 0 && !connected()) return offline();
                    if (stage == Stage::PlainConnect) {
                        stage = Stage::Send;
                        break;
                    }
                    ctx = SSL_CTX_new(TLS_client_method());
                    if (ctx) {
                        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
                        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
                        ssl = SSL_new(ctx);
                    }
                    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
                        // No TLS objects: on without TLS over the same socket.
                        if (ssl) SSL_free(ssl);
                        ssl = nullptr;
                        stage = Stage::Send;
                        break;
                    }
                    stage = Stage::Handshake;
                    break;
                }
                case Stage::Handshake: {
                    const int r = SSL_connect(ssl);
                    if (r == 1) {
                        result.seen_key_fingerprint = peer_key_fingerprint(ssl);
                        if (!target.fingerprint.empty() && !same_fingerprint(result.seen_key_fingerprint, target.fingerprint)) {
                            // Closes with a close_notify first. The release inside offline() then
                            // finds nothing left to free.
                            release(true);
                            return offline();
                        }
                        stage = Stage::Send;
                        break;
                    }
                    const int e = SSL_get_error(ssl, r);
                    if (e == SSL_ERROR_WANT_READ) return wait_for(POLLIN, io_ms);
                    if (e == SSL_ERROR_WANT_WRITE) return wait_for(POLLOUT, io_ms);
                    // Not a TLS server: ask again over a plain connection, bounded like the first.
                    release(false);
                    stage = Stage::PlainConnect;
                    if (!start_connect()) return offline();
                    // Still connecting: back to poll(). If the connect finished at once, the loop
                    // goes straight on to PlainConnect with events at 0, which skips the SO_ERROR
                    // check.
                    if (events != 0) return;
                    break;
                }
                case Stage::Send: {
                    const int n = static_cast<int>(request.size() - sent);
                    const int r = ssl ? SSL_write(ssl, request.data() + sent, n)
                                      : static_cast<int>(::send(fd, request.data() + sent, static_cast<size_t>(n), MSG_NOSIGNAL));
                    events = POLLOUT;
                    const int got = io_result(r);
                    if (got < 0) return offline();
                    if (got == 0) return;
                    // A write may take just part of the request, so sent marks where the next one
                    // resumes.
                    sent += static_cast<size_t>(r);
                    if (sent == request.size()) {
                        stage = Stage::Read;
                        events = POLLIN;
                    }
                    break;
                }
                case Stage::Read: {
                    // The same code fills the header and then the payload. If 5 of the 8 header
                    // bytes have come, have is 5 and the next read asks for the remaining 3.
                    uint8_t* into = in_payload ? payload.data() + have : header + have;
                    const size_t want = (in_payload ? payload.size() : sizeof header) - have;
                    if (want > 0) {
                        const int r = ssl ? SSL_read(ssl, into, static_cast<int>(want)) : static_cast<int>(::recv(fd, into, want, 0));
                        events = POLLIN;
                        const int got = io_result(r);
                        if (got < 0) return offline();
                        if (got == 0) return;
                        have += static_cast<size_t>(r);
                        wait_for(POLLIN, io_ms);  // progress: the time-out starts again
                        if (have < (in_payload ? payload.size() : sizeof header)) break;
                    }
                    if (!in_payload) {
                        // The length is little-endian: bytes 2C 01 00 00 give 0x12C, a payload of
                        // 300 bytes. It is checked against kMaxPayload before the buffer is
                        // allocated, so a peer cannot ask for a huge one.
                        const uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
                        type = static_cast<uint16_t>(header[4] | (header[5] << 8));
                        if (length > kMaxPayload) return offline();
                        payload.assign(length, 0);
                        in_payload = true;
                        have = 0;
                        // An empty payload is already complete, so it falls through to the message
                        // check instead of reading again.
                        if (length > 0) break;
                    }
                    // A whole message.
                    if (type == static_cast<uint16_t>(MessageType::ServerStatusResponse)) return finish();
                    // Up to three messages of other types are skipped, and the fourth ends the
                    // probe. Without the count, a peer that keeps sending would hold the probe for
                    // good, as each read renews the time-out.
                    if (++messages == 4) return offline();
                    in_payload = false;
                    have = 0;
                    break;
                }
                case Stage::Done:
                    return;
            }
        }
    }

    // The connection is closed before the payload is parsed, which works because the payload is
    // held in the probe's own buffer. A payload that does not parse counts as offline.
    void finish() {
        release(true);
        stage = Stage::Done;
        BinaryReader reader(payload.data(), payload.size());
        ServerStatusResponse status;
        if (!deserialize(reader, status)) return offline();
        result.online = true;
        result.server_name = std::move(status.server_name);
        result.fingerprint = std::move(status.fingerprint);
        result.users_online = status.users_online;
        result.max_users = status.max_users;
        result.flag = status.flag;
        result.detail = std::move(status.detail);
    }

    void begin(const ProbeTarget& t) {
        target = t;
        result.host = t.host;
        result.port = t.port;
        request = build_packet(MessageType::ServerStatusRequest, BinaryWriter{}, kProtocolVersion);
        if (!resolve_host(t.host, t.port, addr)) return offline();
        stage = Stage::Connect;
        if (!start_connect()) return offline();
        if (events == 0) advance();
    }
};

// No thread until the first batch: one started with the window would run while SDL starts,
// whose session-bus start forks the process, and a child forked while another thread allocates
// can hang on the allocator's lock.
ServerProber::ServerProber() = default;

ServerProber::~ServerProber() { shutdown(); }

int ServerProber::thread_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(threads_.size());
}

// Results that were not fetched are dropped here. An empty list is accepted but does not count as
// a batch.
bool ServerProber::probe(const std::vector<ProbeTarget>& targets) {
    if (busy()) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.clear();
    }
    if (targets.empty()) return true;
    ++batches;
    if (stop_.load()) {
        for (const ProbeTarget& t : targets) push_offline(t.host, t.port);
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted under the same lock that fills the queue, so no worker can finish a probe before it
    // has been added to the count.
    outstanding_ += static_cast<int>(targets.size());
    queue_.insert(queue_.end(), targets.begin(), targets.end());
    // One thread is started here at most; a worker that finds more than it can take starts
    // the next, so the frame that asks for a batch does not pay for the pool.
    if (threads_.empty()) threads_.emplace_back([this] { worker(); });
    wake_.notify_all();
    return true;
}

std::vector<ProbeResult> ServerProber::poll_results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(results_, {});
}

// The thread list is swapped out under the lock and joined outside it, because workers need the
// mutex to hand in their last results. Workers check the stop flag under that lock before adding a
// thread, so none is added after the swap. A second call finds an empty list.
void ServerProber::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        threads.swap(threads_);
        wake_.notify_all();
    }
    // Workers look at the stop flag at least every 100 ms and end their probes offline.
    for (std::thread& t : threads) t.join();
}

void ServerProber::push(ProbeResult r) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(r));
}

void ServerProber::push_offline(const std::string& host, uint16_t port) {
    ProbeResult r;
    r.host = host;
    r.port = port;
    push(std::move(r));
}

std::unique_ptr<ServerProber::Probe> ServerProber::make_probe(ProbeTarget target) const {
    auto p = std::make_unique<Probe>();
    p->connect_ms = connect_timeout_ms;
    p->io_ms = io_timeout_ms;
    // Host and port go into the result now, so a probe that never begins still reports which
    // server it was for.
    p->result.host = target.host;
    p->result.port = target.port;
    p->target = std::move(target);
    return p;
}

void ServerProber::run_probes(std::vector<std::unique_ptr<Probe>>& active, bool refill) {
    std::vector<pollfd> fds;
    for (;;) {
        if (refill) {
            std::lock_guard<std::mutex> lock(mutex_);
            while (active.size() < kProbesPerThread && !queue_.empty()) {
                active.push_back(make_probe(std::move(queue_.front())));
                queue_.pop_front();
            }
            // Threads start in a chain: of 100 targets the first worker takes 32, and with 68 left
            // and nobody idle it starts another. At the limit of 16 threads, 512 probes run at
            // once and further targets wait for a free place.
            if (!queue_.empty() && !stop_.load() && idle_ == 0 && threads_.size() < static_cast<size_t>(kMaxThreads)) {
                threads_.emplace_back([this] { worker(); });
                wake_.notify_all();
            }
        }
        // Newly taken probes start; finished ones hand in their result.
        const bool stopping = stop_.load();
        for (auto it = active.begin(); it != active.end();) {
            Probe& p = **it;
            // An empty request marks a probe that has not begun. This runs after the lock is
            // released, so name lookup and connecting do not hold up the other workers.
            if (p.request.empty() && !stopping) p.begin(ProbeTarget(p.target));
            if (stopping && p.stage != Probe::Stage::Done) p.offline();
            if (p.stage == Probe::Stage::Done) {
                if (refill) {
                    // The result is queued before the count drops, so once busy() turns false the
                    // whole batch can be fetched. The callback comes last and without the lock, so
                    // it may call poll_results().
                    push(std::move(p.result));
                    --outstanding_;
                    if (on_result) on_result();
                    it = active.erase(it);
                    continue;
                }
                return;  // probe_one: its single probe is done
            }
            ++it;
        }
        if (active.empty()) return;
        fds.clear();
        auto soonest = Clock::time_point::max();
        for (const auto& p : active) {
            fds.push_back(pollfd{p->fd, p->events, 0});
            soonest = std::min(soonest, p->deadline);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
        // The division cuts to whole milliseconds, so 1 is added to avoid waking just short of the
        // deadline: 2.4 ms left gives a wait of 3. The cap of 100 ms lets the loop notice a stop
        // and new queue entries.
        const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left + 1, 0, 100)));
        if (n < 0 && errno != EINTR) {
            for (auto& p : active) p->offline();
            continue;
        }
        const auto now = Clock::now();
        for (size_t i = 0; i < active.size(); ++i) {
            Probe& p = *active[i];
            // Errors and hang-ups set revents as well, and advance() finds the failure through its
            // next call. fds[i] belongs to active[i] because the list does not change between the
            // two loops.
            if (fds[i].revents != 0) p.advance();
            else if (now >= p.deadline) p.offline();  // no progress within its time-out
        }
    }
}

void ServerProber::worker() {
    std::vector<std::unique_ptr<Probe>> active;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            wake_.wait(lock, [this] { return stop_.load() || !queue_.empty(); });
            --idle_;
            // After a stop with targets still queued the worker goes on, so those targets get an
            // offline result and the count of unfinished probes returns to zero.
            if (queue_.empty() && stop_.load()) return;
        }
        run_probes(active, true);
        // After a stop, what is left in the queue is reported offline without a connection.
        if (stop_.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            while (!queue_.empty()) {
                ProbeResult r;
                r.host = queue_.front().host;
                r.port = queue_.front().port;
                queue_.pop_front();
                results_.push_back(std::move(r));
                --outstanding_;
            }
            return;
        }
    }
}

// Shares the probe loop but not the queue, the results or the busy count. With refill off,
// run_probes() leaves the finished probe in the list, so its result can be taken from there.
ProbeResult ServerProber::probe_one(const ProbeTarget& target) {
    std::vector<std::unique_ptr<Probe>> one;
    one.push_back(make_probe(target));
    run_probes(one, false);
    return std::move(one[0]->result);
}

}  // namespace quarn::client
