// The status prober against real listeners on loopback: TLS, plain, silent and scripted peers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "client/settings/server_prober.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_emoji.h"
#include "core/sockets.h"

namespace {

using quarn::client::ProbeResult;
using quarn::client::ProbeTarget;
using quarn::client::ServerProber;
using Clock = std::chrono::steady_clock;

// As the program does at start: TLS writes to a peer that has gone fail instead of signalling.
const bool kSocketsReady = quarn::init_sockets();

struct Key {
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    std::string fingerprint;
    Key() {
        pkey = EVP_EC_gen("P-256");
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, pkey);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, pkey, EVP_sha256());
        unsigned char* der = nullptr;
        const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
        fingerprint = quarn::crypto::tls_key_fingerprint(quarn::crypto::Bytes(der, der + len));
        OPENSSL_free(der);
    }
    ~Key() {
        X509_free(cert);
        EVP_PKEY_free(pkey);
    }
};

Key& key_a() {
    static Key k;
    return k;
}

std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& body, uint32_t announced = UINT32_MAX) {
    const uint32_t n = announced == UINT32_MAX ? static_cast<uint32_t>(body.size()) : announced;
    std::vector<uint8_t> out = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), uint8_t(type), uint8_t(type >> 8), 6, 0};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

const quarn::ServerStatusResponse kStatus{"Lab", "CLAIMED-NOT-A-PIN", 7, 40, 3, "weekly reset"};

std::vector<uint8_t> status_frame() {
    quarn::BinaryWriter w;
    serialize(w, kStatus);
    return frame(0x0F11, std::vector<uint8_t>(w.data(), w.data() + w.size()));
}

// A peer on a free loopback port. TLS peers answer the status request with `script`; plain
// peers drop a connection that opens with a TLS hello, then answer the same way; silent
// peers accept and say nothing.
class Listener {
public:
    enum Mode { Tls, Plain, Silent };
    Listener(Mode mode, std::vector<uint8_t> script) : mode_(mode), script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 512);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (mode == Tls) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(ctx_, key_a().cert);
            SSL_CTX_use_PrivateKey(ctx_, key_a().pkey);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        for (std::thread& t : served_) t.join();
        ::close(fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    uint16_t port = 0;
    std::atomic<int> connections{0};
    std::atomic<int> status_requests{0};

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++connections;
            served_.emplace_back([this, c] { serve(c); });
        }
    }
    bool wait_readable(int c) {
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    void serve(int c) {
        if (mode_ == Silent) {
            while (wait_readable(c)) {
                char b[512];
                if (::recv(c, b, sizeof b, 0) <= 0) break;
            }
        } else if (mode_ == Tls) {
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            uint8_t req[8];
            if (SSL_accept(ssl) == 1 && SSL_read(ssl, req, 8) == 8) {
                if (req[4] == 0x10 && req[5] == 0x0F && req[0] == 0) ++status_requests;
                SSL_write(ssl, script_.data(), static_cast<int>(script_.size()));
                wait_readable(c);  // until the prober closes
            }
            SSL_free(ssl);
        } else {
            uint8_t req[8];
            if (wait_readable(c) && ::recv(c, req, 1, MSG_PEEK) == 1 && req[0] != 0x16 && ::recv(c, req, 8, MSG_WAITALL) == 8) {
                if (req[4] == 0x10 && req[5] == 0x0F) ++status_requests;
                ::send(c, script_.data(), script_.size(), MSG_NOSIGNAL);
                if (!script_.empty()) wait_readable(c);
            }
        }
        ::close(c);
    }
    Mode mode_;
    std::vector<uint8_t> script_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> served_;
};

std::vector<ProbeResult> wait_results(ServerProber& prober, size_t count, int ms = 20000) {
    std::vector<ProbeResult> all;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (all.size() < count && Clock::now() < deadline) {
        for (ProbeResult& r : prober.poll_results()) all.push_back(std::move(r));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(ServerProber, OutcomesOfOnePeerEach) {
    const std::vector<uint8_t> greeting = frame(0x0101, {1, 2, 3});
    const auto cat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<uint8_t> cut = status_frame();
    cut.resize(cut.size() - 3);
    cut[0] = static_cast<uint8_t>(cut.size() - 8);
    Key other;
    struct Case {
        const char* name;
        Listener::Mode mode;
        std::vector<uint8_t> script;
        std::string pin;
        bool online;
        bool key_seen;
        int connections;
    };
    const Case cases[] = {
        {"tls, pinned key", Listener::Tls, status_frame(), key_a().fingerprint, true, true, 1},
        {"tls, no pin yet", Listener::Tls, status_frame(), "", true, true, 1},
        {"tls, lower-case pin", Listener::Tls, status_frame(), [] { std::string s = key_a().fingerprint; for (char& ch : s) ch = static_cast<char>(std::tolower(ch)); return s; }(), true, true, 1},
        {"tls, key unlike the pin", Listener::Tls, status_frame(), other.fingerprint, false, false, 1},
        {"plain only, pinned", Listener::Plain, status_frame(), key_a().fingerprint, true, false, 2},
        {"greeting then status", Listener::Tls, cat({greeting, status_frame()}), "", true, true, 1},
        {"three others then status", Listener::Tls, cat({greeting, greeting, greeting, status_frame()}), "", true, true, 1},
        {"four without status", Listener::Tls, cat({greeting, greeting, greeting, greeting, status_frame()}), "", false, false, 1},
        {"4096-byte message read", Listener::Tls, cat({frame(0x0101, std::vector<uint8_t>(4096, 7)), status_frame()}), "", true, true, 1},
        {"4097-byte length", Listener::Plain, cat({frame(0x0101, std::vector<uint8_t>(4097, 7)), status_frame()}), "", false, false, 2},
        {"status that ends early", Listener::Tls, cut, "", false, false, 1},
        {"closed after the request", Listener::Plain, {}, "", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener peer(c.mode, c.script);
        ServerProber prober;
        ASSERT_TRUE(prober.probe({{"127.0.0.1", peer.port, c.pin}}));
        const std::vector<ProbeResult> r = wait_results(prober, 1);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].host, "127.0.0.1");
        EXPECT_EQ(r[0].port, peer.port);
        EXPECT_EQ(r[0].online, c.online);
        EXPECT_EQ(r[0].seen_key_fingerprint, c.key_seen ? key_a().fingerprint : "");
        EXPECT_EQ(peer.connections.load(), c.connections);
        EXPECT_EQ(peer.status_requests.load(), c.mode == Listener::Tls && c.connections == 1 && !c.pin.empty() && !c.online ? 0 : 1);
        if (c.online) {
            EXPECT_EQ(r[0].server_name, kStatus.server_name);
            EXPECT_EQ(r[0].fingerprint, kStatus.fingerprint);
            EXPECT_EQ(r[0].users_online, kStatus.users_online);
            EXPECT_EQ(r[0].max_users, kStatus.max_users);
            EXPECT_EQ(r[0].flag, kStatus.flag);
            EXPECT_EQ(r[0].detail, kStatus.detail);
        } else {
            EXPECT_EQ(r[0].server_name, "");
            EXPECT_EQ(r[0].users_online, 0u);
        }
        EXPECT_FALSE(prober.busy());
    }
}

TEST(ServerProber, ClosedAndSilentPeersEndOfflineInTime) {
    Listener silent(Listener::Silent, {});
    const uint16_t closed = closed_port();
    ServerProber prober;
    const auto t0 = Clock::now();
    ASSERT_TRUE(prober.probe({{"127.0.0.1", closed, ""}, {"127.0.0.1", silent.port, ""}, {"", 7770, ""}}));
    std::vector<ProbeResult> r = wait_results(prober, 3);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_EQ(r.size(), 3u);
    for (const ProbeResult& x : r) EXPECT_FALSE(x.online) << x.host << ":" << x.port;
    // The silent peer times out once (no second, plain try after a handshake that timed out).
    EXPECT_GE(secs, 2.5);
    EXPECT_LT(secs, 5.5);
    EXPECT_EQ(silent.connections.load(), 1);
}

TEST(ServerProber, NeverWaitsOnARunningBatchAndShutdownCutsIt) {
    Listener silent(Listener::Silent, {});
    Listener up(Listener::Tls, status_frame());
    ServerProber prober;
    std::vector<ProbeTarget> many(40, ProbeTarget{"127.0.0.1", silent.port, ""});
    EXPECT_TRUE(prober.probe({}));
    EXPECT_FALSE(prober.busy());
    EXPECT_TRUE(prober.poll_results().empty());

    ASSERT_TRUE(prober.probe(many));
    EXPECT_LE(prober.thread_count(), ServerProber::kMaxThreads);
    auto t0 = Clock::now();
    EXPECT_FALSE(prober.probe({{"127.0.0.1", up.port, ""}})) << "a second batch started over a running one";
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(up.connections.load(), 0);

    // Wait until the silent peer holds some probes, then stop: they are cut at once.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (silent.connections.load() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t0 = Clock::now();
    prober.shutdown();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
    std::vector<ProbeResult> r = prober.poll_results();
    EXPECT_EQ(r.size(), many.size());
    for (const ProbeResult& x : r) EXPECT_FALSE(x.online);
    EXPECT_EQ(prober.thread_count(), 0);

    // Stopped for good: a batch is all offline and reaches no listener.
    const int before = up.connections.load();
    ASSERT_TRUE(prober.probe({{"127.0.0.1", up.port, ""}, {"127.0.0.1", up.port, ""}, {"127.0.0.1", silent.port, ""}}));
    r = prober.poll_results();
    ASSERT_EQ(r.size(), 3u);
    for (const ProbeResult& x : r) EXPECT_FALSE(x.online);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(up.connections.load(), before);
}

TEST(ServerProber, ALongListOfSilentPeersTakesOneTimeOutOnFewThreads) {
    Listener silent(Listener::Silent, {});
    Listener up(Listener::Tls, status_frame());
    std::vector<ProbeTarget> targets;
    for (int i = 0; i < 120; ++i) targets.push_back({"127.0.0.1", i % 3 ? silent.port : up.port, i % 2 ? "" : key_a().fingerprint});
    ServerProber prober;
    const auto t0 = Clock::now();
    ASSERT_TRUE(prober.probe(targets));
    EXPECT_LE(prober.thread_count(), ServerProber::kMaxThreads);
    const std::vector<ProbeResult> r = wait_results(prober, targets.size());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_EQ(r.size(), targets.size());
    size_t online = 0;
    for (const ProbeResult& x : r) online += x.online;
    EXPECT_EQ(online, 40u);
    EXPECT_LT(secs, 6.0) << "silent probes waited one after another";
}

TEST(ServerProber, NewBatchDropsUntakenResults) {
    Listener up(Listener::Tls, status_frame());
    ServerProber prober;
    ASSERT_TRUE(prober.probe({{"127.0.0.1", up.port, ""}, {"127.0.0.1", up.port, ""}}));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (prober.busy() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(prober.probe({{"127.0.0.1", closed_port(), ""}}));
    const std::vector<ProbeResult> r = wait_results(prober, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].online);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(prober.poll_results().empty());
}

}  // namespace
