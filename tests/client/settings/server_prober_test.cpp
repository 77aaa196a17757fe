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
#include "tests/support/probe_peers.h"

namespace {

using quarn::client::ProbeResult;
using quarn::client::ProbeTarget;
using quarn::client::ServerProber;
using Clock = std::chrono::steady_clock;
using namespace jevtest::probe_peers;

// As the program does at start: TLS writes to a peer that has gone fail instead of signalling.
const bool kSocketsReady = quarn::init_sockets();

// Gathers results over several polls, as they come in one by one. On a time-out it returns what it
// has, so callers must check the size before they index.
std::vector<ProbeResult> wait_results(ServerProber& prober, size_t count, int ms = 20000) {
    std::vector<ProbeResult> all;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (all.size() < count && Clock::now() < deadline) {
        for (ProbeResult& r : prober.poll_results()) all.push_back(std::move(r));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

TEST(ServerProber, OutcomesOfOnePeerEach) {
    // A well-formed message of another type, which the prober has to read past on its way to the
    // status.
    const std::vector<uint8_t> greeting = frame(0x0101, {1, 2, 3});
    const auto cat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<uint8_t> cut = status_frame();
    cut.resize(cut.size() - 3);
    // The length byte is set to the shortened body (the size less 8 bytes of header), so the frame
    // arrives whole and it is the status inside that ends early.
    cut[0] = static_cast<uint8_t>(cut.size() - 8);
    // A second key, used only for a pin that the listener's key cannot match.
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
    // A plain listener that gets no usable status, or one that does, is met twice: the TLS try
    // fails and a plain one follows, hence 2. The status must be among the first four messages, so
    // three others before it pass and four do not. A body of 4096 bytes is still read; a length of
    // 4097 ends the probe. A pin matches in either letter case.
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
        // A new listener and prober for each case, so the connection and request counts start from
        // zero.
        Listener peer(c.mode, c.script);
        ServerProber prober;
        ASSERT_TRUE(prober.probe({{"127.0.0.1", peer.port, c.pin}}));
        const std::vector<ProbeResult> r = wait_results(prober, 1);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].host, "127.0.0.1");
        EXPECT_EQ(r[0].port, peer.port);
        EXPECT_EQ(r[0].online, c.online);
        // A plain connection shows no key, so the fingerprint stays empty there even when the peer
        // is online and a pin was given.
        EXPECT_EQ(r[0].seen_key_fingerprint, c.key_seen ? key_a().fingerprint : "");
        EXPECT_EQ(peer.connections.load(), c.connections);
        // Only the row with the wrong pin expects 0: the prober must leave after the handshake
        // without asking. The other offline TLS rows have an empty pin. Plain rows expect 1
        // although they connect twice, since the failed TLS try carries no request.
        EXPECT_EQ(peer.status_requests.load(), c.mode == Listener::Tls && c.connections == 1 && !c.pin.empty() && !c.online ? 0 : 1);
        if (c.online) {
            EXPECT_EQ(r[0].server_name, kStatus.server_name);
            EXPECT_EQ(r[0].fingerprint, kStatus.fingerprint);
            EXPECT_EQ(r[0].users_online, kStatus.users_online);
            EXPECT_EQ(r[0].max_users, kStatus.max_users);
            EXPECT_EQ(r[0].flag, kStatus.flag);
            EXPECT_EQ(r[0].detail, kStatus.detail);
        } else {
            // Offline results carry no status fields, even where a status lay further on in the
            // stream.
            EXPECT_EQ(r[0].server_name, "");
            EXPECT_EQ(r[0].users_online, 0u);
        }
        // Once the last result can be polled, the batch must count as over, so that a new one may
        // start.
        EXPECT_FALSE(prober.busy());
    }
}

TEST(ServerProber, ClosedAndSilentPeersEndOfflineInTime) {
    Listener silent(Listener::Silent, {});
    const ClosedPort closed_peer;
    const uint16_t closed = closed_peer.port();
    ServerProber prober;
    const auto t0 = Clock::now();
    // A target without a host is not skipped: it yields an offline result, so the caller gets one
    // for each target.
    ASSERT_TRUE(prober.probe({{"127.0.0.1", closed, ""}, {"127.0.0.1", silent.port, ""}, {"", 7770, ""}}));
    std::vector<ProbeResult> r = wait_results(prober, 3);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_EQ(r.size(), 3u);
    for (const ProbeResult& x : r) EXPECT_FALSE(x.online) << x.host << ":" << x.port;
    // The silent peer times out once (no second, plain try after a handshake that timed out).
    EXPECT_GE(secs, 2.5);
    // With a time-out of 3 s, a second one in a row would end at 6 s at the earliest.
    EXPECT_LT(secs, 5.5);
    EXPECT_EQ(silent.connections.load(), 1);
}

TEST(ServerProber, NeverWaitsOnARunningBatchAndShutdownCutsIt) {
    Listener silent(Listener::Silent, {});
    Listener up(Listener::Tls, status_frame());
    ServerProber prober;
    // Time-outs far longer than any load makes a cut take, so a shutdown that waited for them
    // cannot pass for one that cut.
    prober.io_timeout_ms = prober.connect_timeout_ms = 120000;
    // More targets than threads, all on a peer that never answers, so the batch is sure to be
    // running still during the checks below.
    std::vector<ProbeTarget> many(40, ProbeTarget{"127.0.0.1", silent.port, ""});
    // An empty batch is accepted and is over at once, with no results.
    EXPECT_TRUE(prober.probe({}));
    EXPECT_FALSE(prober.busy());
    EXPECT_TRUE(prober.poll_results().empty());

    ASSERT_TRUE(prober.probe(many));
    EXPECT_LE(prober.thread_count(), ServerProber::kMaxThreads);
    auto t0 = Clock::now();
    EXPECT_FALSE(prober.probe({{"127.0.0.1", up.port, ""}})) << "a second batch started over a running one";
    // The refusal has to be immediate, since a caller such as a frame loop cannot wait for the
    // running batch.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(up.connections.load(), 0);

    // Wait until the silent peer holds some probes, then stop: they are cut at once.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (silent.connections.load() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Cut, not timed out: waiting for the probes would take their whole two minutes.
    t0 = Clock::now();
    prober.shutdown();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
    std::vector<ProbeResult> r = prober.poll_results();
    // Cut probes are reported too: the 40 targets give 40 offline results, ready as soon as
    // shutdown() returns.
    EXPECT_EQ(r.size(), many.size());
    for (const ProbeResult& x : r) EXPECT_FALSE(x.online);
    // shutdown() returns only after its threads have ended.
    EXPECT_EQ(prober.thread_count(), 0);

    // Stopped for good: a batch is all offline and reaches no listener.
    const int before = up.connections.load();
    // Still returns true, and the results are there without waiting, so a caller needs no special
    // case for a stopped prober.
    ASSERT_TRUE(prober.probe({{"127.0.0.1", up.port, ""}, {"127.0.0.1", up.port, ""}, {"127.0.0.1", silent.port, ""}}));
    r = prober.poll_results();
    ASSERT_EQ(r.size(), 3u);
    for (const ProbeResult& x : r) EXPECT_FALSE(x.online);
    // Gives a stray connection time to reach the listener before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(up.connections.load(), before);
}

TEST(ServerProber, ALongListOfSilentPeersTakesOneTimeOutOnFewThreads) {
    Listener silent(Listener::Silent, {});
    Listener up(Listener::Tls, status_frame());
    std::vector<ProbeTarget> targets;
    // Every third target is up, so 40 answer and 80 stay silent. Odd positions have no pin, which
    // puts pinned and unpinned targets on both peers.
    for (int i = 0; i < 120; ++i) targets.push_back({"127.0.0.1", i % 3 ? silent.port : up.port, i % 2 ? "" : key_a().fingerprint});
    ServerProber prober;
    const auto t0 = Clock::now();
    ASSERT_TRUE(prober.probe(targets));
    EXPECT_LE(prober.thread_count(), ServerProber::kMaxThreads);
    // The wait allows 20 s, more than the 12 s bound, so a slow run fails on the time and not on
    // missing results.
    const std::vector<ProbeResult> r = wait_results(prober, targets.size());
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_EQ(r.size(), targets.size());
    size_t online = 0;
    for (const ProbeResult& x : r) online += x.online;
    EXPECT_EQ(online, 40u);
    // One time-out is 3 s; silent probes waited one after another on 16 threads would take at
    // least five, 15 s. A loaded machine adds to the one, so the bound lies between the two.
    EXPECT_LT(secs, 12.0) << "silent probes waited one after another";
}

TEST(ServerProber, NewBatchDropsUntakenResults) {
    Listener up(Listener::Tls, status_frame());
    ServerProber prober;
    // Two online results that are deliberately not taken.
    ASSERT_TRUE(prober.probe({{"127.0.0.1", up.port, ""}, {"127.0.0.1", up.port, ""}}));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (prober.busy() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const ClosedPort closed;
    // Accepted only because the first batch has finished; the loop above watches busy() as polling
    // would have taken the results.
    ASSERT_TRUE(prober.probe({{"127.0.0.1", closed.port(), ""}}));
    const std::vector<ProbeResult> r = wait_results(prober, 1);
    ASSERT_EQ(r.size(), 1u);
    // The old results were online, so an offline one can only come from the second batch.
    EXPECT_FALSE(r[0].online);
    // A second look a little later catches old results that turn up late.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(prober.poll_results().empty());
}

}  // namespace
