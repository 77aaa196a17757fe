// How fast a link forms and what it survives on the way: an early DTLS hello, a lost first
// flight, a full socket, and peer text that this side cannot use.
#include "rtc_harness.h"

#include <cstdio>
#include <string>

using namespace rtctest;
using Clock = std::chrono::steady_clock;

namespace {

// a offers, b answers; the answer's arrival at a is timed. on_candidate_to_b may put more
// lines in front of each candidate of a's that b receives.
struct TimedLink {
    Peer a, b;
    std::shared_ptr<DataChannel> ctl_a, ctl_b;
    std::mutex mutex;
    std::string answer_sdp;
    std::optional<Clock::time_point> answer_at;
    std::function<void(PeerConnection&)> before_candidate_to_b;

    void start() {
        std::weak_ptr<PeerConnection> to_b = b.pc, to_a = a.pc;
        a.pc->onLocalDescription([to_b](Description d) {
            if (auto pc = to_b.lock()) pc->setRemoteDescription(Description(std::string(d), d.typeString()));
        });
        a.pc->onLocalCandidate([this, to_b](Candidate c) {
            auto pc = to_b.lock();
            if (!pc) return;
            if (before_candidate_to_b) before_candidate_to_b(*pc);
            pc->addRemoteCandidate(Candidate(std::string(c), c.mid()));
        });
        b.pc->onLocalDescription([this, to_a](Description d) {
            {
                std::lock_guard lock(mutex);
                answer_sdp = std::string(d);
                answer_at = Clock::now();
            }
            if (auto pc = to_a.lock()) pc->setRemoteDescription(Description(std::string(d), d.typeString()));
        });
        b.pc->onLocalCandidate([to_a](Candidate c) {
            if (auto pc = to_a.lock()) pc->addRemoteCandidate(Candidate(std::string(c), c.mid()));
        });
        ctl_a = a.pc->createDataChannel("ctl");
    }
    // Milliseconds from the answer's arrival to "ctl" open on both sides; negative on time-out.
    double open_ms(std::chrono::milliseconds limit = 10s) {
        ctl_b = b.incoming_channel("ctl", limit);
        if (!ctl_b || !wait_until([&] { return ctl_a->isOpen() && ctl_b->isOpen(); }, limit)) return -1;
        std::lock_guard lock(mutex);
        return std::chrono::duration<double, std::milli>(Clock::now() - *answer_at).count();
    }
};

}  // namespace

// The answer makes the offerer the DTLS server; the peer's hello comes before this side's ICE
// reports a selected pair, and the answering flight must wait for the pair, not be lost.
TEST(LinkSetup, OfferAnsweredAsDtlsClientConnectsWithin200msOfTheAnswer) {
    std::vector<double> times;
    for (int attempt = 0; attempt < 3; ++attempt) {  // a loaded machine may stall one attempt
        TimedLink link;
        set_test_late_ice(*link.a.pc, 40);
        link.start();
        double ms = link.open_ms();
        ASSERT_GE(ms, 0) << "no link";
        {
            std::lock_guard lock(link.mutex);
            EXPECT_NE(link.answer_sdp.find("a=setup:active\r\n"), std::string::npos);
        }
        times.push_back(ms);
        if (ms < 200) break;
    }
    EXPECT_LT(*std::min_element(times.begin(), times.end()), 200.0) << "set-up took " << ::testing::PrintToString(times) << " ms";
}

// DTLS's own retransmission still covers a lost flight, whichever side loses it.
TEST(LinkSetup, ALostFirstDtlsFlightIsSentAgainAndTheHandshakeCompletes) {
    for (bool server_side : {true, false}) {
        TimedLink link;
        drop_next_dtls_flight_for_test(server_side ? *link.a.pc : *link.b.pc);
        link.start();
        double ms = link.open_ms(15s);
        ASSERT_GE(ms, 0) << (server_side ? "server" : "client") << " flight lost: no link";
        // The flight really went missing: OpenSSL waits a second before it sends again.
        EXPECT_GT(ms, 500.0) << (server_side ? "server" : "client");
    }
}

TEST(LinkSetup, SendsOnAFullSocketAreRetriedNotDropped) {
    TimedLink link;
    link.start();
    ASSERT_GE(link.open_ms(), 0);
    DataChannelInit unreliable;
    unreliable.reliability.unordered = true;
    unreliable.reliability.maxRetransmits = 0;
    auto voice = link.a.pc->createDataChannel("voice", unreliable);
    auto voice_b = link.b.incoming_channel("voice");
    ASSERT_TRUE(voice_b);
    ASSERT_TRUE(wait_until([&] { return voice->isOpen() && voice_b->isOpen(); }));
    Inbox inbox;
    inbox.attach(voice_b);
    // Without retransmissions a datagram the socket refused would be gone for good.
    set_test_full_socket(*link.a.pc, 20);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(voice->send(pattern(100, static_cast<uint8_t>(i))));
    EXPECT_TRUE(wait_until([&] { return inbox.count() == 10; }, 5s)) << inbox.count() << " of 10 arrived";
}

namespace {

struct BadLine {
    const char* what;
    std::string line;
    std::string mid;
    const char* logged;  // a part of the one log line
};

std::vector<BadLine> bad_candidate_lines() {
    return {
        {"mDNS name", "candidate:1 1 UDP 2122260223 4f2a9c1e-5b7d-4e21-9d3a-0c8e6f1b2a77.local 54400 typ host generation 0", "0",
         "is an mDNS host name, which is not resolved"},
        {"DNS name", "candidate:2 1 UDP 2122260223 peer.example.org 54401 typ host", "0", "host names are not resolved"},
        {"IPv6 with zone", "candidate:3 1 UDP 2122260223 fe80::1c2d:3eff:fe4f:5a6b%eth0 54402 typ host", "0",
         "IPv6 address with a zone"},
        {"unknown transport", "candidate:4 1 QUIC 2122260223 192.0.2.9 54403 typ host", "0", "transport QUIC is not UDP"},
        {"TCP", "candidate:5 1 TCP 1518280447 192.0.2.9 9 typ host tcptype active", "0", "transport TCP is not UDP"},
        {"truncated", "candidate:6 1 UDP 2122260223 192.0.2", "0", "too few fields"},
        {"10 kB line", "candidate:7 1 UDP 2122260223 192.0.2.9 54404 typ host " + std::string(10240, 'x'), "0", "too long"},
        {"control bytes", std::string("candidate:8 1 UDP 1 a\nb\x01.local 9 typ host"), "0", "a?b?.local"},
        {"another media", "candidate:9 1 UDP 2122260223 192.0.2.9 54405 typ host", "video", "unknown media id video"},
        {"long media id", "candidate:10 1 UDP 2122260223 192.0.2.9 54406 typ host", std::string(100, 'm'), "media id longer"},
        {"empty", "", "0", "not a candidate line"},
    };
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

}  // namespace

TEST(LinkSetup, CandidatesThisSideCannotUseAreRefusedWithOneLogLineAndTheLinkConnects) {
    auto lines = bad_candidate_lines();
    std::atomic<bool> injected{false};
    std::atomic<int> escaped{0};
    TimedLink link;
    // Before a's first real candidate reaches b, b gets every bad line the way a peer sends them.
    link.before_candidate_to_b = [&](PeerConnection& pc) {
        if (injected.exchange(true)) return;
        for (const auto& bad : lines) {
            try {
                pc.addRemoteCandidate(Candidate(bad.line, bad.mid));
            } catch (...) {
                ++escaped;
            }
        }
    };
    link.start();
    EXPECT_GE(link.open_ms(), 0) << "the link did not form past the bad candidates";
    EXPECT_TRUE(injected);
    EXPECT_EQ(escaped, 0);

    // One line each, saying why.
    Peer lone;
    for (const auto& bad : lines) {
        ::testing::internal::CaptureStderr();
        try {
            Candidate c(bad.line, bad.mid);
            // A well-formed line of another media is refused by the connection alone.
            if (bad.mid != "video") {
                EXPECT_FALSE(c.usable()) << bad.what;
                EXPECT_EQ(std::string(c), "") << bad.what;
            }
            lone.pc->addRemoteCandidate(c);
        } catch (...) {
            ADD_FAILURE() << bad.what << ": an exception escaped";
        }
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_of(log, "refusing a remote candidate"), 1u) << bad.what << ": " << log;
        EXPECT_NE(log.find(bad.logged), std::string::npos) << bad.what << ": " << log;
        EXPECT_LT(log.size(), 400u) << bad.what;
    }
    EXPECT_EQ(lone.pc->state(), PeerConnection::State::New);
}

TEST(LinkSetup, DescriptionsThisSideCannotUseAreRefusedWithoutAnException) {
    // A connected answerer ignores a broken repeat of the offer; a fresh one fails.
    TimedLink link;
    link.start();
    ASSERT_GE(link.open_ms(), 0);
    Peer fresh;
    const std::pair<std::string, std::string> bad[] = {
        {"v=0\r\n", "offer"},
        {"garbage\x01\xff", "offer"},
        {"v=0\r\n", "pranswer"},
        {std::string(70000, 'a'), "answer"},
    };
    for (const auto& [sdp, type] : bad) {
        try {
            Description d(sdp, type);
            EXPECT_FALSE(d.usable());
            EXPECT_FALSE(d.error().empty());
            link.b.pc->setRemoteDescription(d);
            fresh.pc->setRemoteDescription(d);
        } catch (...) {
            ADD_FAILURE() << "an exception escaped for type " << type;
        }
    }
    EXPECT_TRUE(wait_until([&] { return fresh.pc->state() == PeerConnection::State::Failed; }));
    Inbox inbox;
    inbox.attach(link.ctl_b);
    ASSERT_TRUE(link.ctl_a->send(std::string("still here")));
    EXPECT_TRUE(wait_until([&] { return inbox.count() == 1; }));
    EXPECT_EQ(link.b.pc->state(), PeerConnection::State::Connected);
}
