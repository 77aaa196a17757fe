/*
 * Runs one connection to the server on a worker thread, over TLS or, where permitted, plain TCP.
 * connect() ends the previous worker, resets the state and starts run(), which resolves the host,
 * connects, does the handshake and then stays in frame_loop() until a stop or a break. Other
 * threads meet the worker at two locked queues: send() fills one, and poll() empties the other. An
 * event descriptor wakes the worker for new frames and stops, while on_message tells the owner of
 * arrivals and of an unrequested end. Frames not yet started when a connection ends stay queued
 * for the next one.
 */
#include "client/app/network_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "client/app/connection_info.h"
#include "core/crypto.h"
#include "core/frame_reader.h"
#include "core/sockets.h"

namespace quarn::client {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait while connecting or shaking hands, and so about how long a stop can go
// unnoticed there.
constexpr int kConnectSliceMs = 100;
constexpr auto kConnectTotal = std::chrono::seconds(10);
constexpr int kHandshakeTimeoutMs = 5000;
// Sends and stops write the wake descriptor, so an idle connection waits for it or the socket
// alone; without the descriptor it looks every 10 ms.
constexpr int kLoopWaitNoWakeMs = 10;
constexpr size_t kReadChunk = 8192;
constexpr int kReadsPerPass = 64;           // up to 512 KiB taken per wake before framing
constexpr size_t kJoinLimit = 64 * 1024;    // small frames are joined into writes of about this size
// 4 MiB. The limit is tested before each write, so a pass can exceed it by part of one write.
constexpr size_t kWritePerPass = 4u << 20;

// Applies to TLS 1.2, the lowest version accepted; OpenSSL configures the TLS 1.3 suites
// separately.
constexpr const char* kCipherList =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256";

// Reads errno, so it must directly follow the failed call, before anything else can change it.
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

struct SslDeleter {
    void operator()(SSL* s) const { SSL_free(s); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The error is peeked at, not taken, so that it is still in the queue for the full dump at the
// end, which empties the queue.
void print_handshake_failure(SSL* ssl, int ret) {
    const int ssl_error = ssl ? SSL_get_error(ssl, ret) : 0;
    const unsigned long err = ERR_peek_error();
    char text[256];
    ERR_error_string_n(err, text, sizeof text);
    std::fprintf(stderr, "[Net] TLS handshake failed:\n");
    std::fprintf(stderr, "  SSL_get_error: %d\n", ssl_error);
    std::fprintf(stderr, "  ERR_get_error: %lu\n", err);
    std::fprintf(stderr, "  Error string: %s\n", text);
    std::fprintf(stderr, "  Full error stack:\n");
    ERR_print_errors_fp(stderr);
}

}  // namespace

// Hashes the public key in its DER form, not the whole certificate, so a certificate renewed with
// the same key keeps its fingerprint. The result is empty when the peer sent no certificate or the
// key can't be encoded. The certificate reference and the DER buffer belong to this function and
// are freed here; the key object belongs to the certificate.
std::string peer_key_fingerprint(SSL* ssl) {
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) return {};
    std::string fp;
    unsigned char* der = nullptr;
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (len > 0) fp = crypto::tls_key_fingerprint(crypto::Bytes(der, der + len));
    OPENSSL_free(der);
    X509_free(cert);
    return fp;
}

NetworkClient::NetworkClient() {
    // OpenSSL writes to the socket with write(), so a peer that went away must not kill us.
    static std::once_flag sockets_once;
    std::call_once(sockets_once, [] { init_sockets(); });
    // May fail and leave a negative descriptor: wake() then does nothing and frame_loop() falls
    // back to short timed waits.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

NetworkClient::~NetworkClient() {
    // The worker polls the wake descriptor, so it has to be joined before that is closed.
    disconnect();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Returning true means that the worker was started, not that the server was reached; connected and
// connect_failed tell that later. Must not be called from on_message, which runs on the worker:
// the thread would be joining itself.
bool NetworkClient::connect(const std::string& host, uint16_t port, const std::string& fingerprint) {
    stop_requested = true;
    wake();
    // After the join no worker exists, so the plain members below can be written without a lock.
    // The flag is set and the wake sent before it, or a sleeping loop would never end.
    if (thread_.joinable()) thread_.join();
    connected = false;
    tcp_connected = false;
    ended = false;
    set_end_reason("");
    connect_failed = false;
    host_ = host;
    port_ = port;
    // Folded to upper case here and in is_for(), so the same fingerprint typed in another case
    // counts as equal.
    expected_fingerprint_ = upper_ascii(fingerprint);
    stop_requested = false;
    tls_active = false;
    tls_failed = false;
    key_mismatch = false;
    plaintext_unconfirmed = false;
    plaintext_refused = false;
    // Asked on the caller's thread before the worker exists, so run() just reads a stored answer.
    // Without a callback the answer is Allowed, but run() still checks allow_plaintext and the
    // pinned key.
    fallback_ = plaintext_fallback ? plaintext_fallback(host, port) : PlaintextFallback::Allowed;
    {
        std::lock_guard<std::mutex> lock(fingerprint_mutex_);
        observed_fingerprint_.clear();
    }
    try {
        // std::thread throws when the system can't create a thread; the caller then sees an
        // ordinary failed attempt.
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
        connect_failed = true;
        return false;
    }
    return true;
}

std::string NetworkClient::end_reason() const {
    std::lock_guard<std::mutex> lock(end_mutex_);
    return end_reason_;
}

void NetworkClient::set_end_reason(const char* reason) {
    std::lock_guard<std::mutex> lock(end_mutex_);
    end_reason_ = reason;
}

// Compares with what the last connect() was given, whether or not that connection is up.
bool NetworkClient::is_for(const std::string& host, uint16_t port, const std::string& fingerprint) const {
    return host == host_ && port == port_ && upper_ascii(fingerprint) == expected_fingerprint_;
}

// Blocks until the worker has finished. Because stop_requested is set, run() doesn't report this
// as an unrequested end. Like connect(), it must not be called from on_message.
void NetworkClient::disconnect() {
    stop_requested = true;
    wake();
    if (thread_.joinable()) thread_.join();
    connected = false;
    tls_active = false;
}

void NetworkClient::send(MessageType type, const BinaryWriter& payload) {
    std::vector<uint8_t> frame = build_packet(type, payload, kProtocolVersion);
    // Taken before the move below, which empties the frame.
    const auto size = static_cast<int64_t>(frame.size());
    bool was_empty;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        was_empty = send_queue_.empty();
        send_queue_.push_back(std::move(frame));
    }
    unsent_bytes += size;
    // One wake per filled queue is enough: the event stays readable until the loop reads it, and
    // the loop looks at the queue before each sleep. Frames may also be queued with no connection
    // up; they go out when one is made.
    if (was_empty) wake();
}

std::optional<NetworkClient::IncomingMessage> NetworkClient::poll() {
    // Takes the whole shared queue at once, so that a burst costs one lock, not one per frame.
    if (polled_.empty()) {
        std::lock_guard<std::mutex> lock(recv_mutex_);
        // polled_ has no lock, so a single thread may call poll(). Swapping just when it is empty
        // keeps the frames in order. A caller driven by on_message should go on until nothing is
        // returned, as frames left in polled_ cause no new call.
        polled_.swap(recv_queue_);
    }
    if (polled_.empty()) return std::nullopt;
    IncomingMessage m = std::move(polled_.front());
    polled_.pop_front();
    return m;
}

bool NetworkClient::wait_for_connect(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (connected) return true;
        if (connect_failed) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, as the connection may have come up during the final 20 ms sleep. With a wait
    // of 0 this is the whole check.
    return connected;
}

std::string NetworkClient::observed_key_fingerprint() const {
    std::lock_guard<std::mutex> lock(fingerprint_mutex_);
    return observed_fingerprint_;
}

void NetworkClient::wake() {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    // An event descriptor adds up its writes, so several wakes merge into one readable event that
    // a single read resets.
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

// Can be called twice: the descriptor is set to -1, so a number the system has since reused is not
// closed.
void NetworkClient::close_socket() {
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
    tcp_connected = false;
}

// ---------------------------------------------------------------------------
// Connecting

bool NetworkClient::connect_socket(const void* address) {
    // IPv4 only. On failure the socket can be left open in sock_, and run() closes it with
    // close_socket().
    sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) return false;
    if (!set_nonblocking(sock_)) return false;
    const auto* addr = static_cast<const sockaddr_in*>(address);
    if (::connect(sock_, reinterpret_cast<const sockaddr*>(addr), sizeof *addr) == 0) return true;
    // A non-blocking connect normally ends here with EINPROGRESS; any other error is final.
    if (errno != EINPROGRESS) return false;
    const auto started = Clock::now();
    while (true) {
        if (stop_requested || Clock::now() - started > kConnectTotal) return false;
        pollfd p{sock_, POLLOUT, 0};
        const int r = ::poll(&p, 1, kConnectSliceMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        // Becoming writable means that the attempt is over, not that it worked; SO_ERROR holds the
        // outcome.
        if (getsockopt(sock_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
        if (p.revents & (POLLERR | POLLNVAL)) return false;
        // Left non-blocking: the handshake below waits in short slices so that disconnect()
        // is not held up by a silent server.
        return true;
    }
}

// The worker thread's whole life. A failed attempt sets connect_failed and leaves with the socket
// closed; the other flags set on the way tell why. Queued frames are untouched until frame_loop()
// starts.
void NetworkClient::run() {
    sockaddr_in addr{};
    if (!resolve_host(host_, port_, addr)) {
        std::fprintf(stderr, "[Net] Failed to resolve %s\n", host_.c_str());
        connect_failed = true;
        return;
    }
    if (!connect_socket(&addr)) {
        std::fprintf(stderr, "[Net] Failed to connect to %s:%u\n", host_.c_str(), unsigned(port_));
        close_socket();
        connect_failed = true;
        return;
    }
    tcp_connected = true;

    const bool pinned = crypto::is_tls_key_fingerprint(expected_fingerprint_);
    // A pinned key rules out plaintext even where it is allowed, since a plain connection has no
    // key to compare.
    const bool may_fall_back = allow_plaintext && !pinned;
    auto refuse_plaintext = [&] {
        std::fprintf(stderr, "[Net] TLS required but handshake failed. Disconnecting.\n");
        tls_failed = true;
        connect_failed = true;
        close_socket();
    };
    // The plain connection is not even opened without the user's word: nothing may cross it yet.
    auto fallback_blocked = [&] {
        // Uses the answer stored by connect(). A true result means that the attempt has been ended
        // here and run() must return.
        if (fallback_ == PlaintextFallback::Allowed) return false;
        if (fallback_ == PlaintextFallback::Refused) {
            std::fprintf(stderr, "[Net] TLS handshake failed with %s:%u, which was reached over TLS before. Refusing plaintext.\n",
                         host_.c_str(), unsigned(port_));
            tls_failed = true;
            plaintext_refused = true;
        } else {
            std::fprintf(stderr, "[Net] TLS handshake failed; plaintext waits for the user's consent\n");
            plaintext_unconfirmed = true;
        }
        connect_failed = true;
        close_socket();
        return true;
    };

    // Declared before ssl, so that on an early return the session is freed before its context.
    std::unique_ptr<SSL_CTX, SslDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    std::unique_ptr<SSL, SslDeleter> ssl;
    if (ctx) {
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
        if (SSL_CTX_set_cipher_list(ctx.get(), kCipherList) != 1)
            std::fprintf(stderr, "[Net] WARNING: Failed to set cipher list\n");
        // No chain check: trust comes from the key fingerprint alone.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
        ssl.reset(SSL_new(ctx.get()));
    }
    if (!ctx || !ssl) {
        ssl.reset();
        ctx.reset();
        if (!may_fall_back) return refuse_plaintext();
        if (fallback_blocked()) return;
    } else {
        SSL_set_fd(ssl.get(), sock_);
        // With partial writes SSL_write may return after part of the buffer, which lets write_off_
        // advance in steps. The second mode accepts a retry from a different address holding the
        // same bytes.
        SSL_set_mode(ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // SSL_get_error also looks at this thread's error queue, so an old entry could make a mere
        // wait look like a failure.
        ERR_clear_error();
        int ret = 0;
        bool stopped = false;
        while (true) {
            ret = SSL_connect(ssl.get());
            if (ret == 1) break;
            const int e = SSL_get_error(ssl.get(), ret);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
            // Each wait may take the handshake time-out, as a socket time-out would. The time-out
            // is read on the clock: on a busy machine each slice's poll returns late, and counting
            // slices could stretch the 5 s to several times that.
            pollfd p{sock_, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            const auto wait_ends = Clock::now() + std::chrono::milliseconds(kHandshakeTimeoutMs);
            int r = 0;
            while (!stop_requested && Clock::now() < wait_ends)
                if ((r = ::poll(&p, 1, kConnectSliceMs)) != 0) break;
            if (stop_requested) stopped = true;
            // Zero means that time ran out or a stop came, negative that poll failed. ret is not 1
            // here, so control goes to the failure branch below.
            if (r <= 0) break;
        }
        if (ret == 1) {
            tls_active = true;
            std::printf("[Net] TLS connected: %s\n", SSL_get_cipher_name(ssl.get()));
            const std::string observed = peer_key_fingerprint(ssl.get());
            {
                std::lock_guard<std::mutex> lock(fingerprint_mutex_);
                // Published before the comparison, so observed_key_fingerprint() can show the key
                // that was refused.
                observed_fingerprint_ = observed;
            }
            // Done before connected is set and frame_loop() runs, so no queued frame reaches a
            // server with the wrong key.
            if (pinned && observed != expected_fingerprint_) {
                std::fprintf(stderr, "[Net] SERVER KEY MISMATCH for %s:%u: expected %s, got %s. Refusing to continue.\n",
                             host_.c_str(), unsigned(port_), expected_fingerprint_.c_str(),
                             observed.empty() ? "(none)" : observed.c_str());
                key_mismatch = true;
                ssl.reset();
                ctx.reset();
                tls_active = false;
                // SSL_set_fd doesn't hand over ownership of the descriptor: freeing the session
                // leaves it open, and it is closed here.
                close_socket();
                connect_failed = true;
                return;
            }
        } else {
            if (!stopped) print_handshake_failure(ssl.get(), ret);
            ERR_clear_error();
            ssl.reset();
            ctx.reset();
            if (stopped) {
                close_socket();
                connect_failed = true;
                return;
            }
            if (!may_fall_back) return refuse_plaintext();
            if (fallback_blocked()) return;
            std::fprintf(stderr, "WARNING: Falling back to plaintext (unencrypted) connection\n");
            // The failed handshake has already put TLS bytes on this stream, so plaintext needs a
            // new connection. ssl is null from here on, which makes frame_loop() use recv and
            // send.
            close_socket();
            if (!connect_socket(&addr)) {
                std::fprintf(stderr, "[Net] Reconnect failed after TLS fallback\n");
                close_socket();
                connect_failed = true;
                return;
            }
        }
    }

    set_nonblocking(sock_);
    set_nodelay(sock_);
    connected = true;
    std::printf("[Net] Connected to %s:%u%s\n", host_.c_str(), unsigned(port_), tls_active ? " (TLS)" : "");

    frame_loop(ssl.get());

    if (ssl) {
        ERR_clear_error();
        // Called once: it sends the TLS goodbye and does not wait for the peer's.
        SSL_shutdown(ssl.get());
        ssl.reset();
    }
    ctx.reset();
    tls_active = false;
    close_socket();
    // Before connected turns false, so whoever sees the end finds the unsent frames already back
    // in the queue.
    requeue_unsent();
    tcp_connected = false;
    connected = false;
    std::printf("[Net] Disconnected\n");
    if (!stop_requested) {
        // Nobody asked for this end: the main loop hears of it at once, not at its next timer.
        ended = true;
        if (on_message) on_message();
    }
}

// ---------------------------------------------------------------------------
// The frame loop

// Takes whatever send() queued, then makes the next write: small frames joined up to about
// 64 KiB, a large frame on its own without a copy. False when nothing is left to write.
bool NetworkClient::fill_write_buffer() {
    // Unwritten bytes go first; the buffer isn't touched until write_off_ reaches its end.
    if (write_off_ < write_buf_.size()) return true;
    write_buf_.clear();
    write_ends_.clear();
    write_off_ = 0;
    {
        // The lock is held just while the frames are moved over; outbox_ belongs to the worker and
        // needs none.
        std::lock_guard<std::mutex> lock(send_mutex_);
        while (!send_queue_.empty()) {
            outbox_.push_back(std::move(send_queue_.front()));
            send_queue_.pop_front();
        }
    }
    if (outbox_.empty()) return false;
    // A frame of 65536 bytes or more is moved in whole, so large uploads aren't copied.
    if (outbox_.front().size() >= kJoinLimit) {
        write_buf_ = std::move(outbox_.front());
        outbox_.pop_front();
        write_ends_.push_back(write_buf_.size());
        return true;
    }
    // The first frame is below the limit and so always fits the empty buffer. With frames of 40,
    // 20 and 10 KiB, the first two are joined to 60 KiB and the third waits, as it would make 70.
    while (!outbox_.empty() && write_buf_.size() + outbox_.front().size() <= kJoinLimit) {
        write_buf_.insert(write_buf_.end(), outbox_.front().begin(), outbox_.front().end());
        // write_ends_ records where each frame stops in the buffer: frames of 100 and 250 bytes
        // give 100 and 350. requeue_unsent() needs this to find the frame borders again.
        write_ends_.push_back(write_buf_.size());
        outbox_.pop_front();
    }
    return true;
}

// Frames not yet started go back to the front of the queue for the next connection. A frame
// already partly written is dropped: its tail would be garbage at the start of a new stream.
void NetworkClient::requeue_unsent() {
    std::deque<std::vector<uint8_t>> back;
    size_t start = 0, dropped = 0;
    for (size_t end : write_ends_) {
        // With ends 100, 350 and 400 and 150 bytes written, the first frame is gone, the second
        // loses its last 200 bytes, and the third goes back whole. A frame starting exactly at
        // write_off_ has not been started and is kept.
        if (start >= write_off_) back.emplace_back(write_buf_.begin() + std::ptrdiff_t(start), write_buf_.begin() + std::ptrdiff_t(end));
        else if (end > write_off_) dropped += end - write_off_;
        start = end;
    }
    for (auto& f : outbox_) back.push_back(std::move(f));
    outbox_.clear();
    write_buf_.clear();
    write_ends_.clear();
    write_off_ = 0;
    if (dropped) {
        // Written bytes were subtracted as they went out, so just the dropped tail is left to take
        // off. Frames put back stay counted.
        unsent_bytes -= static_cast<int64_t>(dropped);
        std::fprintf(stderr, "[Net] Dropped a partly sent frame (%zu bytes unsent)\n", dropped);
    }
    if (back.empty()) return;
    std::lock_guard<std::mutex> lock(send_mutex_);
    // Pushed to the front in reverse, which keeps their order and puts them ahead of frames queued
    // meanwhile.
    for (auto it = back.rbegin(); it != back.rend(); ++it) send_queue_.push_front(std::move(*it));
}

// Each pass waits, reads, cuts the bytes into frames, hands those over and then writes. A null
// ssl_handle means a plain connection. FrameReader lives as long as the loop, so a frame split
// over several reads is completed on a later pass, and a new connection starts with an empty one.
void NetworkClient::frame_loop(void* ssl_handle) {
    SSL* ssl = static_cast<SSL*>(ssl_handle);
    FrameReader reader;
    Frame frame;
    std::vector<IncomingMessage> arrived;
    uint8_t chunk[kReadChunk];

    while (!stop_requested) {
        // POLLOUT is asked for just when something waits to be written; an idle socket is nearly
        // always writable, and poll would return at once again and again.
        bool want_write = write_off_ < write_buf_.size() || !outbox_.empty();
        if (!want_write) {
            std::lock_guard<std::mutex> lock(send_mutex_);
            want_write = !send_queue_.empty();
        }
        pollfd fds[2] = {{sock_, short(POLLIN | (want_write ? POLLOUT : 0)), 0}, {wake_fd_, POLLIN, 0}};
        // Bytes already decrypted inside OpenSSL are invisible to poll, which could sleep while
        // they wait; they make the time-out 0.
        const bool buffered = ssl && SSL_pending(ssl) > 0;
        // Nothing to do means sleeping until the socket or the wake event (a send, a stop) says so.
        const int r = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, buffered ? 0 : wake_fd_ >= 0 ? -1 : kLoopWaitNoWakeMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // revents starts at 0, so this is also correct when the wake descriptor isn't polled.
        // Reading resets the event, without which every later poll would return immediately.
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &v, sizeof v);
        }
        // A hang-up or socket error counts as readable, so that the read below finds the end and
        // sets its reason.
        bool readable = buffered || (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
        const bool writable = fds[0].revents & POLLOUT;

        bool closed = false;
        if (readable) {
            for (int pass = 0; pass < kReadsPerPass && !closed; ++pass) {
                if (ssl) {
                    const int n = SSL_read(ssl, chunk, sizeof chunk);
                    if (n > 0) {
                        reader.feed(chunk, size_t(n));
                        continue;
                    }
                    const int e = SSL_get_error(ssl, n);
                    // No complete record has arrived yet, which is not an error; what was read so
                    // far is framed below.
                    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
                    if (e == SSL_ERROR_ZERO_RETURN) std::printf("[Net] Server closed TLS connection\n");
                    else std::fprintf(stderr, "[Net] TLS read error (%d)\n", e);
                    // A peer that just closes its socket (no TLS goodbye) has closed it all the same.
                    const bool eof = e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL ||
                                     ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
                    set_end_reason(eof ? "The server closed the connection" : "The secure connection broke");
                    ERR_clear_error();
                    closed = true;
                } else {
                    const ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
                    if (n > 0) {
                        reader.feed(chunk, size_t(n));
                        // A read that doesn't fill the chunk has most likely emptied the socket,
                        // so another recv would just report that it would block.
                        if (size_t(n) < sizeof chunk) break;
                        continue;
                    }
                    if (n == 0) std::printf("[Net] Server closed connection\n");
                    else if (would_block() || errno == EINTR) break;
                    set_end_reason(n == 0 ? "The server closed the connection" : "The connection broke");
                    closed = true;
                }
            }
        }

        // Frames that arrived complete are handed over even when the peer closed after them.
        bool oversized = false;
        // One read can bring several frames or part of one, so this runs until the reader needs
        // more bytes.
        while (true) {
            const FrameReader::Result res = reader.next(frame);
            if (res == FrameReader::Result::NeedMore) break;
            if (res == FrameReader::Result::Oversized) {
                std::fprintf(stderr, "[Net] Oversized payload from server, disconnecting\n");
                set_end_reason("The server sent a message too large to take");
                // The loop ends after this pass, but the frames completed before the oversized one
                // are still delivered.
                oversized = true;
                break;
            }
            arrived.push_back(IncomingMessage{frame.type_word, std::move(frame.payload)});
        }
        if (!arrived.empty()) {
            bool was_empty;
            {
                std::lock_guard<std::mutex> lock(recv_mutex_);
                was_empty = recv_queue_.empty();
                for (auto& m : arrived) recv_queue_.push_back(std::move(m));
            }
            arrived.clear();
            // Called on the worker thread after the lock is released, and just when the queue was
            // empty before. A consumer that hasn't yet taken the earlier frames gets no second
            // call.
            if (was_empty && on_message) on_message();
        }
        if (closed || oversized) break;

        if (writable) {
            // A TLS write with partial writes on returns after each record, so keep going until
            // the socket is full; the cap keeps a long upload from starving reads.
            size_t written = 0;
            while (written < kWritePerPass && fill_write_buffer()) {
                const uint8_t* p = write_buf_.data() + write_off_;
                const size_t left = write_buf_.size() - write_off_;
                // SSL_write takes an int length, so one call is limited to 1 GiB, which fits.
                const int chunk_len = int(std::min<size_t>(left, 1u << 30));
                long n;
                if (ssl) {
                    n = SSL_write(ssl, p, chunk_len);
                    // Old entries left in the queue would mislead the SSL_get_error after the next
                    // SSL_read.
                    if (n <= 0) ERR_clear_error();
                } else {
                    // Without this flag, writing to a connection the peer has closed would raise
                    // SIGPIPE.
                    n = ::send(sock_, p, size_t(chunk_len), MSG_NOSIGNAL);
                }
                if (n <= 0) break;  // kept queued; retried on the next pass
                write_off_ += size_t(n);
                written += size_t(n);
                unsent_bytes -= n;
            }
        }
    }
}

}  // namespace quarn::client
