// The server connection against real peers on 127.0.0.1: a Python TLS or plain server from
// tests/fixtures, and bare sockets where the test needs a silent address.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/app/network_client.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"

using quarn::BinaryWriter;
using quarn::MessageType;
using quarn::client::NetworkClient;
using namespace std::chrono_literals;

namespace {

using jevtest::FrameServer;

// The certificate and key are file paths, not contents. The flag is set only after every step has
// succeeded, and tests that need the key skip when it is false.
struct TestKey {
    std::string cert, key, fingerprint;
    bool ok = false;
};

// One fresh self-signed RSA key per test process, with its fingerprint worked out by the
// openssl tool rather than by the code under test.
const TestKey& test_key() {
    // A function-local static is built once, on first use, so the slow key generation is paid for
    // once and all tests in the process share the same pin.
    static const TestKey k = [] {
        TestKey t;
        const std::string dir = jevtest::make_temp_dir("tlskey");
        t.cert = dir + "/cert.pem";
        t.key = dir + "/key.pem";
        int rc = -1;
        jevtest::run_capture("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=jev-test -days 1 -keyout " + t.key +
                                 " -out " + t.cert + " 2>/dev/null",
                             &rc);
        if (rc != 0) return t;
        // The hash covers the DER form of the public key, not the whole certificate, so the
        // expected pin depends on the key alone.
        std::string hex = jevtest::run_capture("openssl x509 -in " + t.cert +
                                                   " -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum",
                                               &rc);
        if (rc != 0 || hex.size() < 32) return t;
        // The first 32 hex digits, half of the SHA-256 digest, are upper-cased and split into
        // groups of four: a1b2c3d4... becomes A1B2-C3D4-..., eight groups and 39 characters. A
        // dash goes in at indexes 4, 8, up to 28, but not at 0.
        for (int i = 0; i < 32; ++i) {
            if (i && i % 4 == 0) t.fingerprint += '-';
            t.fingerprint += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        }
        t.ok = true;
        return t;
    }();
    return k;
}

std::string lower(std::string s) {
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Relies on a usable key pair, so a test calls REQUIRE_KEY before it builds server arguments with
// this.
std::string tls_args(const std::string& more = "") {
    return "--cert " + test_key().cert + " --key " + test_key().key + " " + more;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), d);
    return jevtest::to_hex(std::vector<uint8_t>(d, d + sizeof d));
}

BinaryWriter text_payload(const std::string& s) {
    BinaryWriter w;
    w.write_string(s);
    return w;
}

// The condition is tested before the clock, so one that already holds succeeds whatever the limit.
// The limit is used as given and is not stretched on a loaded machine.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Each round empties the client's queue, so the result can hold more than the requested count. On
// a time-out it returns what has arrived so far, so callers check the size before they index into
// it.
std::vector<NetworkClient::IncomingMessage> receive(NetworkClient& net, size_t count, std::chrono::milliseconds limit = 20s) {
    std::vector<NetworkClient::IncomingMessage> got;
    wait_until([&] {
        while (auto m = net.poll()) got.push_back(std::move(*m));
        return got.size() >= count;
    }, limit);
    return got;
}

// These bytes have to equal what the test server puts into a payload of n bytes: pattern(3) is 0,
// 1, 2, and index 251 starts again at 0. As 251 is prime, the cycle does not line up with
// power-of-two buffer sizes, so a block that is lost or swapped shows up.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
    return v;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would carry on.
#define REQUIRE_KEY() \
    if (!test_key().ok) GTEST_SKIP() << "the openssl tool could not make a test key"

}  // namespace

TEST(NetworkClientTls, RightPinConnectsWithTls) {
    REQUIRE_KEY();
    FrameServer server(tls_args("--frame 0x0111:3"));
    ASSERT_NE(server.port, 0);
    NetworkClient net;
    // Pins compare without regard to case.
    ASSERT_TRUE(net.connect("127.0.0.1", server.port, lower(test_key().fingerprint)));
    // A true result from connect only means that the attempt has begun; whether it succeeded is
    // known after this wait.
    ASSERT_TRUE(net.wait_for_connect(10000));
    EXPECT_TRUE(net.tls_active);
    EXPECT_FALSE(net.key_mismatch);
    EXPECT_EQ(net.observed_key_fingerprint(), test_key().fingerprint);
    EXPECT_EQ(quarn::client::device_token_for(net, "tok"), "tok");
    auto got = receive(net, 1);
    ASSERT_EQ(got.size(), 1u);
    // The type given to the server as 0x0111 arrives as 0x00060111, with the given number in the
    // low 16 bits.
    EXPECT_EQ(got[0].type, 0x00060111u);
    EXPECT_EQ(got[0].payload, pattern(3));

    net.send(MessageType::ChannelListRequest, BinaryWriter());
    // Waiting for the queue to drain keeps the disconnect from overtaking the frame that the
    // server is meant to count.
    ASSERT_TRUE(wait_until([&] { return net.unsent_bytes == 0; }));
    net.disconnect();
    EXPECT_FALSE(net.connected);
    // A frame without payload is just its 8-byte header. The space after the number keeps a count
    // such as 80 from matching.
    EXPECT_NE(server.finish().find("received 8 "), std::string::npos);
}

TEST(NetworkClientTls, WrongPinIsRefusedBeforeAnyApplicationByte) {
    REQUIRE_KEY();
    FrameServer server(tls_args());
    NetworkClient net;
    net.allow_plaintext = true;  // a pin always rules out falling back
    // Queued before connecting, this frame would be the first to go out on an accepted connection,
    // so the server's count of 0 bytes below shows that the pin was checked before anything was
    // sent.
    net.send(MessageType::AuthLoginRequest, text_payload("credential"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(net.connect("127.0.0.1", server.port, "0000-0000-0000-0000-0000-0000-0000-0000"));
    EXPECT_FALSE(net.wait_for_connect(10000));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(net.key_mismatch);
    EXPECT_TRUE(net.connect_failed);
    EXPECT_FALSE(net.tls_active);
    // The key that was actually seen stays readable after the refusal, so it can be reported next
    // to the expected one.
    EXPECT_EQ(net.observed_key_fingerprint(), test_key().fingerprint);
    EXPECT_NE(err.find("[Net] SERVER KEY MISMATCH for 127.0.0.1:" + std::to_string(server.port) +
                       ": expected 0000-0000-0000-0000-0000-0000-0000-0000, got " + test_key().fingerprint +
                       ". Refusing to continue.\n"),
              std::string::npos);
    EXPECT_NE(server.finish().find("received 0 "), std::string::npos);
    EXPECT_GT(net.unsent_bytes, 0);  // the login stays queued, unsent
}

TEST(NetworkClientTls, PlainServerOnlyWhenAllowedAndUnpinned) {
    {
        // Two connections are needed: the server turns away the TLS attempt, and the client then
        // comes back in plain TCP.
        FrameServer server("--connections 2 --frame 0x0111:1");
        NetworkClient net;
        net.allow_plaintext = true;
        // Text that is not shaped like a fingerprint does not count as a pin, so falling back is
        // still possible here; the well-formed pin in the loop below rules it out.
        ASSERT_TRUE(net.connect("127.0.0.1", server.port, "not-a-fingerprint"));
        ASSERT_TRUE(net.wait_for_connect(10000));
        EXPECT_FALSE(net.tls_active);
        EXPECT_EQ(net.observed_key_fingerprint(), "");
        EXPECT_EQ(quarn::client::device_token_for(net, "tok"), "");  // never over plain TCP
        EXPECT_EQ(receive(net, 1).size(), 1u);
        net.disconnect();
        const std::string out = server.finish();
        EXPECT_NE(out.find("refused-tls"), std::string::npos);  // the first try was TLS
    }
    // The flag drives two settings, so each round has one reason to refuse: without a pin,
    // plaintext is not allowed; with plaintext allowed, a pin is set. Either reason alone must be
    // enough.
    for (const bool pinned : {false, true}) {
        FrameServer server("--connections 1");
        NetworkClient net;
        net.allow_plaintext = pinned;
        testing::internal::CaptureStderr();
        net.connect("127.0.0.1", server.port, pinned ? "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-0000-1111" : "");
        EXPECT_FALSE(net.wait_for_connect(10000));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[Net] TLS required but handshake failed. Disconnecting.\n"),
                  std::string::npos);
        EXPECT_TRUE(net.tls_failed);
        EXPECT_TRUE(net.connect_failed);
        // A failed handshake is not a mismatch: the server showed no key that could be compared
        // with the pin.
        EXPECT_FALSE(net.key_mismatch);
    }
}

// Without the user's word, or for a server once seen with TLS, the plain connection is never
// opened: the server sees the TLS attempt and nothing after it.
TEST(NetworkClientTls, PlainFallbackOnlyWhereTheRuleAllowsIt) {
    using quarn::client::PlaintextFallback;
    for (const PlaintextFallback rule : {PlaintextFallback::Unconfirmed, PlaintextFallback::Refused}) {
        SCOPED_TRACE(static_cast<int>(rule));
        // The server is ready for a second connection and waits up to two seconds for it, so its
        // no-connection line shows that the client did not try, not that nobody was listening.
        FrameServer server("--connections 2 --timeout 2");
        NetworkClient net;
        net.allow_plaintext = true;
        std::string asked_host;
        uint16_t asked_port = 0;
        // The callback stands in for the application's decision and notes which server it was
        // asked about. The notes are read only after wait_for_connect has returned.
        net.plaintext_fallback = [&](const std::string& host, uint16_t port) {
            asked_host = host;
            asked_port = port;
            return rule;
        };
        // Something is waiting to be sent, so a plain connection opened against the rule would
        // produce a received line in the server's output.
        net.send(MessageType::ChannelListRequest, BinaryWriter());
        ASSERT_TRUE(net.connect("127.0.0.1", server.port, ""));
        EXPECT_FALSE(net.wait_for_connect(10000));
        EXPECT_EQ(asked_host, "127.0.0.1");
        EXPECT_EQ(asked_port, server.port);
        EXPECT_TRUE(net.connect_failed);
        // The two flags exclude each other, which lets a caller tell a server that still needs the
        // user's consent from one where plaintext is ruled out.
        EXPECT_EQ(net.plaintext_unconfirmed.load(), rule == PlaintextFallback::Unconfirmed);
        EXPECT_EQ(net.plaintext_refused.load(), rule == PlaintextFallback::Refused);
        net.disconnect();
        const std::string out = server.finish();
        EXPECT_NE(out.find("refused-tls"), std::string::npos) << out;
        EXPECT_NE(out.find("no-connection"), std::string::npos) << out;
        EXPECT_EQ(out.find("received"), std::string::npos) << out;
    }
}

TEST(NetworkClientFraming, FramesSplitAtEveryByteAndJoinedInOneRead) {
    REQUIRE_KEY();
    // Chunks of 1 cut the stream at every byte, and 0 sends the frames joined. Chunks of 7 are one
    // short of the 8-byte header, so the first header is split and later cuts fall at shifting
    // places in headers and payloads.
    for (const char* split : {"--chunk 1 --delay 0.002", "--chunk 0", "--chunk 7 --delay 0.001"}) {
        // The empty frame in the middle must be delivered as soon as its header is complete; a
        // reader that waits for payload bytes would take the next frame's header for them.
        FrameServer server(tls_args(std::string(split) + " --frame 0x0301:5 --frame 0x0200:0 --frame 0x1234:300 --frame 0x0111:1"));
        NetworkClient net;
        // Atomic because the callback runs on the connection's own thread while the test reads the
        // counter.
        std::atomic<int> wakes{0};
        net.on_message = [&] { ++wakes; };
        net.connect("127.0.0.1", server.port, test_key().fingerprint);
        auto got = receive(net, 4);
        ASSERT_EQ(got.size(), 4u) << split;
        EXPECT_EQ(got[0].type, 0x00060301u);
        EXPECT_EQ(got[0].payload, pattern(5));
        EXPECT_EQ(got[1].type, 0x00060200u);
        EXPECT_TRUE(got[1].payload.empty());
        EXPECT_EQ(got[2].payload, pattern(300));
        EXPECT_EQ(got[3].payload, pattern(1));
        // One wake-up may cover several frames that arrive together, so anything from one to four
        // is right for four frames. A receiver must therefore poll until the queue is empty and
        // not take one message per wake-up.
        EXPECT_GE(wakes, 1);
        EXPECT_LE(wakes, 4);
        net.disconnect();
    }
}

TEST(NetworkClientFraming, SixteenMebibytesAcceptedOneMoreDisconnects) {
    REQUIRE_KEY();
    {
        // 16777216 is 16 * 1024 * 1024, the largest payload accepted. The small frame behind it
        // shows that the reader is still aligned with the stream after a payload of exactly that
        // size.
        FrameServer server(tls_args("--frame 0x0401:16777216 --frame 0x0111:2"));
        NetworkClient net;
        net.connect("127.0.0.1", server.port, test_key().fingerprint);
        auto got = receive(net, 2, 60s);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].payload.size(), 16777216u);
        EXPECT_EQ(got[0].payload, pattern(16777216));
        EXPECT_TRUE(net.connected);
        net.disconnect();
    }
    {
        // One byte over the limit, given as a header alone: the announced length has to be enough
        // for the refusal, before room is made for the payload or any of it is awaited.
        FrameServer server(tls_args("--frame 0x0111:1 --frame hdr:16777217"));
        NetworkClient net;
        testing::internal::CaptureStderr();
        net.connect("127.0.0.1", server.port, test_key().fingerprint);
        auto got = receive(net, 1);
        EXPECT_TRUE(wait_until([&] { return net.connect_failed || (!net.connected && got.size() == 1); }));
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(net.connected);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[Net] Oversized payload from server, disconnecting\n"),
                  std::string::npos);
        EXPECT_EQ(got.size(), 1u);  // the frame before the bad header still arrives
    }
}

TEST(NetworkClientFraming, FramesQueuedBeforeConnectGoOutFirstInOrder) {
    REQUIRE_KEY();
    FrameServer server(tls_args());
    NetworkClient net;
    std::vector<uint8_t> expected;
    // Builds the same packet that the client should produce and appends it to the expected stream,
    // so both sides must be fed through this helper in the same order.
    auto queue = [&](const std::string& text) {
        const BinaryWriter w = text_payload(text);
        const auto frame = quarn::build_packet(MessageType::TextMessageSend, w);
        expected.insert(expected.end(), frame.begin(), frame.end());
        net.send(MessageType::TextMessageSend, w);
    };
    for (int i = 0; i < 50; ++i) queue("early " + std::to_string(i));
    // Larger than the 16 KiB that one TLS record can carry, so this frame needs several records
    // and the small ones queued after it must not slip in between.
    queue(std::string(200000, 'x'));  // a large one among small ones
    net.connect("127.0.0.1", server.port, test_key().fingerprint);
    ASSERT_TRUE(net.wait_for_connect(10000));
    for (int i = 0; i < 50; ++i) queue("late " + std::to_string(i));
    ASSERT_TRUE(wait_until([&] { return net.unsent_bytes == 0; }));
    net.disconnect();
    // The length together with the hash covers every byte and its order: the early frames, the
    // large one, then the late ones, with nothing lost or sent twice.
    EXPECT_NE(server.finish().find("received " + std::to_string(expected.size()) + " " + sha256_hex(expected)),
              std::string::npos);
}

TEST(NetworkClientConnect, DisconnectDuringASilentConnectReturnsQuickly) {
    // A listener whose accept queue is full drops further SYNs, so the connect just hangs.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one and getsockname reads it back. This
    // lets tests run side by side without agreeing on port numbers.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    // Nothing ever accepts on the listener, so these connects fill its queue. They are
    // non-blocking because the later ones would otherwise hang the test itself.
    for (int i = 0; i < 4; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(s);
    }
    std::this_thread::sleep_for(50ms);

    NetworkClient net;
    net.connect("127.0.0.1", ntohs(addr.sin_port), "");
    // Gives the client time to get into the hanging connect, so that the disconnect interrupts a
    // running attempt and not one that has yet to start.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(net.connected);
    const auto start = std::chrono::steady_clock::now();
    net.disconnect();
    // The connect gives up after 10 s of its own; a stop is seen within one 100 ms wait, which a
    // busy machine stretches (320 ms seen at load 190), so the bound only tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    for (int s : fillers) close(s);
    close(listener);
}

TEST(NetworkClientConnect, UnresolvableAndClosedPortsFail) {
    NetworkClient net;
    testing::internal::CaptureStderr();
    // The .invalid top-level domain is reserved and never registered, so the lookup fails without
    // depending on a real name.
    net.connect("no-such-host.invalid", 7770, "");
    EXPECT_FALSE(net.wait_for_connect(10000));
    EXPECT_TRUE(net.connect_failed);

    // Holding the port bound keeps other programs from taking it, while the absence of a listener
    // makes the system refuse connections to it at once.
    const int s = socket(AF_INET, SOCK_STREAM, 0);  // a port that is bound but not listening
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    // The same client is used again straight after a failed attempt, so a failure must leave it
    // ready for another connect.
    net.connect("127.0.0.1", ntohs(addr.sin_port), "");
    EXPECT_FALSE(net.wait_for_connect(10000));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Net] Failed to resolve no-such-host.invalid\n"), std::string::npos);
    EXPECT_NE(err.find("[Net] Failed to connect to 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "\n"), std::string::npos);
    close(s);
}

TEST(NetworkClientFraming, LostConnectionDropsOnlyThePartlySentFrame) {
    REQUIRE_KEY();
    NetworkClient net;
    BinaryWriter big;
    big.buffer.assign(16 * 1024 * 1024, 0x42);  // larger than both socket buffers together
    // The three frames meet different ends when the connection drops: the first has gone out
    // whole, the big one is cut off partway, and the last has not been started.
    net.send(MessageType::TextMessageSend, text_payload("first"));
    net.send(MessageType::MediaUploadChunk, big);
    const BinaryWriter last = text_payload("after the big one");
    net.send(MessageType::TextMessageSend, last);
    const auto last_frame = quarn::build_packet(MessageType::TextMessageSend, last);
    {
        FrameServer holder(tls_args("--hold 1.0"));
        testing::internal::CaptureStderr();
        net.connect("127.0.0.1", holder.port, test_key().fingerprint);
        ASSERT_TRUE(net.wait_for_connect(10000));
        ASSERT_TRUE(wait_until([&] { return !net.connected; }));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[Net] Dropped a partly sent frame"), std::string::npos);
    }
    // Only the untouched frame still counts. The rest of the big one is taken off the total along
    // with the frame; otherwise a wait for zero unsent bytes could never finish.
    EXPECT_EQ(net.unsent_bytes, static_cast<int64_t>(last_frame.size()));
    FrameServer sink(tls_args());
    net.connect("127.0.0.1", sink.port, test_key().fingerprint);
    ASSERT_TRUE(wait_until([&] { return net.connected && net.unsent_bytes == 0; }));
    net.disconnect();
    // The new connection has to begin on a frame boundary. If the remainder of the big frame were
    // sent here, the server would read payload bytes as a header; the exact length and hash rule
    // that out, and also a second copy of the first frame.
    EXPECT_NE(sink.finish().find("received " + std::to_string(last_frame.size()) + " " + sha256_hex(last_frame)),
              std::string::npos);
}

namespace {

// Context switches of one thread of this process so far.
long thread_switches(pid_t tid) {
    // Voluntary and involuntary switches are added up, since either means that the thread ran. If
    // the status file cannot be opened the sum stays 0, which the caller treats as having no
    // figures.
    long total = 0;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

}  // namespace

TEST(NetworkClientConnect, AnIdleConnectionSleepsUntilASendOrAStop) {
    REQUIRE_KEY();
    // The server keeps its end open for five seconds, well beyond the 1.2 seconds of settling and
    // measuring, so that a closing connection is not what wakes the thread.
    FrameServer server(tls_args("--frame 0x0111:1 --hold 5.0"));
    NetworkClient net;
    // The one frame names the connection's thread, so that no other thread of the process (a
    // sanitizer's, another library's) is counted.
    std::atomic<pid_t> network_tid{0};
    // The callback runs on the connection's thread, so gettid gives that thread's id, the one
    // under which Linux lists it in /proc/self/task.
    net.on_message = [&] { network_tid = gettid(); };
    net.connect("127.0.0.1", server.port, test_key().fingerprint);
    ASSERT_TRUE(net.wait_for_connect(10000));
    ASSERT_TRUE(wait_until([&] { return network_tid != 0; }));
    // Lets the work of connecting and delivering the frame die down before the first count, so it
    // is not charged to the idle second.
    std::this_thread::sleep_for(200ms);
    const long before = thread_switches(network_tid);
    ASSERT_GT(before, 0) << "no figures for the network thread";
    std::this_thread::sleep_for(1s);
    // A few stray switches are tolerated, but polling is not: a thread that woke every 100 ms
    // would add about ten in this second and fail.
    EXPECT_LT(thread_switches(network_tid) - before, 5) << "the network thread woke up while there was nothing to do";
    // A stop reaches the sleeping thread at once: its wait has no time-out that would end it.
    const auto start = std::chrono::steady_clock::now();
    net.disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}
