// NetworkClient pushing frames to a TLS sink on loopback, next to a bare TLS socket loop with
// the same OpenSSL settings writing the same frames.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/app/network_client.h"
#include "core/crypto.h"
#include "core/frame_reader.h"

using quarn::BinaryWriter;
using quarn::MessageType;
using quarn::client::NetworkClient;

namespace {

// Measures how fast frames cross a loopback TLS connection in each direction, through
// NetworkClient and through a bare OpenSSL loop that serves as the yardstick. One SinkServer,
// shared by the runs, counts the decrypted bytes it reads and writes back the batches it is asked
// for. A sending run ends an iteration once the server's counter has grown by the size of the
// batch; a receiving run ends one once it has counted every frame it requested. The server handles
// one connection at a time, so a run has to close its own before the next can be served.
constexpr const char* kCipherList =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256";

// A TLS server, one connection at a time. It reads and counts everything it is sent; when a
// batch is asked for with request(), it also writes that many frames back.
class SinkServer {
public:
    // Makes a throwaway RSA key and a self-signed certificate in memory, valid for one day (86400
    // seconds), then listens on loopback.
    SinkServer() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        unsigned char* der = nullptr;
        // The fingerprint covers the DER form of the public key, not the whole certificate. As
        // `der` is null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below.
        const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
        fingerprint = quarn::crypto::tls_key_fingerprint(quarn::crypto::Bytes(der, der + len));
        OPENSSL_free(der);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        // The context holds its own references by now, so these calls only drop the local ones.
        X509_free(cert);
        EVP_PKEY_free(key);

        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        // sin_port was left at 0, so the kernel chose a free port at bind(); this reads it back
        // for the clients.
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        // Started in the body, when every member is initialised: stop_ is declared after thread_,
        // so a thread started from the initialiser list could read stop_ before it exists.
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the socket and the context go, because serve() uses both. While
    // no client is connected, its 50 ms poll bounds how long it takes to see stop_.
    ~SinkServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
        SSL_CTX_free(ctx_);
    }
    // Sleeps rather than spins, so that the waiting thread does not take a core from the writer.
    void wait_for(uint64_t total) const {
        while (received.load(std::memory_order_acquire) < total) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    // The next batch the server writes: `frames` frames of `payload` bytes, joined into large writes.
    void request(size_t frames, size_t payload) {
        // The batch is put together before the lock is taken, so the lock covers no more than a
        // move.
        std::vector<uint8_t> batch;
        BinaryWriter w;
        w.buffer.assign(payload, 0xA5);
        const std::vector<uint8_t> frame = quarn::build_packet(MessageType::TextMessageBroadcast, w);
        batch.reserve(frame.size() * frames);
        for (size_t i = 0; i < frames; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
        {
            std::lock_guard<std::mutex> lock(batch_mutex_);
            batch_ = std::move(batch);
        }
        // Raised after the batch is in place, so that a thread which sees the flag finds the data.
        // A request made before the last one was picked up replaces its batch.
        batch_ready_ = true;
    }

    uint16_t port = 0;
    std::string fingerprint;
    // Decrypted bytes read over all connections. It is never reset, so a caller works out its
    // target from the current value.
    std::atomic<uint64_t> received{0};

private:
    // Runs on thread_: accepts a client, then alternates between writing a requested batch and
    // reading, until the client closes, a read fails or stop_ is set.
    void serve() {
        std::vector<unsigned char> buf(1 << 18);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                while (!stop_) {
                    // exchange() reads and clears the flag in one step, so a request is written
                    // once.
                    if (batch_ready_.exchange(false)) {
                        std::vector<uint8_t> batch;
                        {
                            std::lock_guard<std::mutex> lock(batch_mutex_);
                            batch.swap(batch_);
                        }
                        // Writes are capped at 256 KiB (1 << 18): a batch of 100 frames with 1 MiB
                        // payloads takes just over 400 of them.
                        for (size_t off = 0; off < batch.size();) {
                            const int n = SSL_write(ssl, batch.data() + off, int(std::min<size_t>(batch.size() - off, 1 << 18)));
                            if (n <= 0) break;
                            off += size_t(n);
                        }
                    }
                    pollfd q{c, POLLIN, 0};
                    // Bytes OpenSSL has already decrypted do not show in poll(), so SSL_pending is
                    // asked first. With nothing to read, the 1 ms timeout leads back to the batch
                    // check, which keeps the wait before a new request is noticed short.
                    if (SSL_pending(ssl) == 0 && poll(&q, 1, 1) <= 0) continue;
                    const int n = SSL_read(ssl, buf.data(), int(buf.size()));
                    if (n <= 0) break;
                    // Pairs with the acquire load in wait_for(). n leaves out the TLS record
                    // overhead, which is why the targets can be computed from frame sizes alone.
                    received.fetch_add(uint64_t(n), std::memory_order_release);
                }
            }
            SSL_free(ssl);
            close(c);
        }
    }
    std::mutex batch_mutex_;
    std::vector<uint8_t> batch_;
    std::atomic<bool> batch_ready_{false};
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Built on the first call and kept for the whole process, so the RSA key is generated once, and
// outside any timed loop.
SinkServer& server() {
    static SinkServer s;
    return s;
}

BinaryWriter payload_of(size_t n) {
    BinaryWriter w;
    w.buffer.assign(n, 0x5A);
    return w;
}

// Times a batch from the first send() until the server has read its last byte, so frames that are
// merely queued do not count as delivered.
void run_network_client(benchmark::State& state, size_t frames, size_t payload) {
    SinkServer& s = server();
    NetworkClient net;
    net.connect("127.0.0.1", s.port, s.fingerprint);
    if (!net.wait_for_connect(10000)) {
        state.SkipWithError("no connection");
        return;
    }
    const BinaryWriter w = payload_of(payload);
    // What the server will count for one batch: 100000 frames of 32 bytes make 3.2 MB of payload
    // plus 100000 envelopes.
    const uint64_t per_batch = frames * (payload + quarn::kEnvelopeSize);
    for (auto _ : state) {
        const uint64_t target = s.received + per_batch;
        for (size_t i = 0; i < frames; ++i) net.send(MessageType::TextMessageSend, w);
        s.wait_for(target);
    }
    net.disconnect();
    // Items are frames, and bytes include the envelopes but not the TLS overhead; the plain loop
    // reports the same way, so the rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations() * frames));
    state.SetBytesProcessed(int64_t(state.iterations() * per_batch));
}

// The same frames written one SSL_write each over a blocking socket: the simplest TLS loop.
void run_plain_tls(benchmark::State& state, size_t frames, size_t payload) {
    SinkServer& s = server();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // This list governs TLS 1.2 and below. TLS 1.3 suites are set by a different call, so a 1.3
    // handshake is not affected by it.
    SSL_CTX_set_cipher_list(ctx, kCipherList);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    // With Nagle's algorithm left on, a small write could be held back while earlier data is
    // unacknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(ctx);
    // The comma runs SSL_set_fd first and yields the result of SSL_connect, which is 1 on success.
    // If connect() fails, || skips the handshake.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (SSL_set_fd(ssl, fd), SSL_connect(ssl)) != 1) {
        state.SkipWithError("no connection");
    } else {
        const BinaryWriter w = payload_of(payload);
        const uint64_t per_batch = frames * (payload + quarn::kEnvelopeSize);
        for (auto _ : state) {
            const uint64_t target = s.received + per_batch;
            for (size_t i = 0; i < frames; ++i) {
                // Built anew for each frame, so the cost of build_packet is part of the measured
                // time.
                const std::vector<uint8_t> frame = quarn::build_packet(MessageType::TextMessageSend, w);
                SSL_write(ssl, frame.data(), int(frame.size()));
            }
            s.wait_for(target);
        }
        state.SetItemsProcessed(int64_t(state.iterations() * frames));
        state.SetBytesProcessed(int64_t(state.iterations() * per_batch));
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
}

// Times a batch from request() until poll() has handed out its last frame. The callback only
// signals; the counting is done here.
void run_network_client_receive(benchmark::State& state, size_t frames, size_t payload) {
    SinkServer& s = server();
    NetworkClient net;
    // Waits for the wake-up like the main loop does, and then drains the queue.
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    // Installed before connect(), so that no message can come in without it.
    net.on_message = [&] {
        std::lock_guard<std::mutex> lock(m);
        woken = true;
        cv.notify_one();
    };
    net.connect("127.0.0.1", s.port, s.fingerprint);
    if (!net.wait_for_connect(10000)) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        s.request(frames, payload);
        size_t got = 0;
        while (got < frames) {
            while (net.poll()) ++got;
            // The drain may just have finished the batch; waiting then could add up to 5 ms for a
            // wake-up that nothing will send.
            if (got >= frames) break;
            std::unique_lock<std::mutex> lock(m);
            // `woken` remembers a signal that came between the last poll() and this lock, so the
            // wait then returns at once. The 5 ms limit makes the loop poll again even without a
            // signal.
            cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return woken; });
            woken = false;
        }
    }
    net.disconnect();
    state.SetItemsProcessed(int64_t(state.iterations() * frames));
    state.SetBytesProcessed(int64_t(state.iterations() * frames * (payload + quarn::kEnvelopeSize)));
}

// Blocking SSL_read into a large buffer and the same frame reader, on the calling thread.
void run_plain_tls_receive(benchmark::State& state, size_t frames, size_t payload) {
    SinkServer& s = server();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, kCipherList);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* ssl = SSL_new(ctx);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (SSL_set_fd(ssl, fd), SSL_connect(ssl)) != 1) {
        state.SkipWithError("no connection");
    } else {
        std::vector<uint8_t> buf(1 << 18);
        quarn::FrameReader reader;
        quarn::Frame frame;
        for (auto _ : state) {
            s.request(frames, payload);
            size_t got = 0;
            while (got < frames) {
                const int n = SSL_read(ssl, buf.data(), int(buf.size()));
                if (n <= 0) break;
                // Frames and reads do not line up: a TLS record carries at most 16 KiB, so a 1 MiB
                // payload spans at least 64 of them, while one record can hold many small frames.
                // The reader keeps the remainder between feeds.
                reader.feed(buf.data(), size_t(n));
                while (reader.next(frame) == quarn::FrameReader::Result::Frame) ++got;
            }
        }
        state.SetItemsProcessed(int64_t(state.iterations() * frames));
        state.SetBytesProcessed(int64_t(state.iterations() * frames * (payload + quarn::kEnvelopeSize)));
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
}

// Two shapes of load: 100000 payloads of 32 bytes (3.2 MB) weigh the cost per frame, 100 payloads
// of 1 MiB (100 MiB) the cost per byte.
void BM_NetworkClient_ReceiveSmallFrames(benchmark::State& state) { run_network_client_receive(state, 100000, 32); }
void BM_PlainTls_ReceiveSmallFrames(benchmark::State& state) { run_plain_tls_receive(state, 100000, 32); }
void BM_NetworkClient_ReceiveLargeFrames(benchmark::State& state) { run_network_client_receive(state, 100, 1 << 20); }
void BM_PlainTls_ReceiveLargeFrames(benchmark::State& state) { run_plain_tls_receive(state, 100, 1 << 20); }

void BM_NetworkClient_SmallFrames(benchmark::State& state) { run_network_client(state, 100000, 32); }
void BM_PlainTls_SmallFrames(benchmark::State& state) { run_plain_tls(state, 100000, 32); }
void BM_NetworkClient_LargeFrames(benchmark::State& state) { run_network_client(state, 100, 1 << 20); }
void BM_PlainTls_LargeFrames(benchmark::State& state) { run_plain_tls(state, 100, 1 << 20); }

}  // namespace

// Real time, because the calling thread sleeps in wait_for() while the server thread works; its
// CPU time alone would miss that part.
BENCHMARK(BM_NetworkClient_SmallFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTls_SmallFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkClient_LargeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTls_LargeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkClient_ReceiveSmallFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTls_ReceiveSmallFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkClient_ReceiveLargeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTls_ReceiveLargeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
