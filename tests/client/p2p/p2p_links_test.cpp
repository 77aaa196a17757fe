#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "p2p_test_util.h"
#include "core/binary_io.h"
#include "rtc/rtc.h"

using namespace p2ptest;
using Ev = P2pLinks::Event;

TEST(P2pLinks, UnknownUserAnswersZeroAndEmptyQueuesStayEmpty) {
    P2pLinks links(1);
    EXPECT_EQ(links.state(7), P2pLinks::NoLink);
    EXPECT_EQ(links.link_id(7), 0u);
    EXPECT_EQ(links.conversation(7), 0u);
    EXPECT_FALSE(links.via_relay(7));
    EXPECT_EQ(links.buffered(7, "ctl"), 0u);
    EXPECT_EQ(links.max_message_size(7), 0u);
    EXPECT_FALSE(links.channel_open(7, "ctl"));
    EXPECT_FALSE(links.open_channel(7, "voice", false));
    const uint8_t b = 1;
    EXPECT_FALSE(links.send(7, "ctl", &b, 1));
    EXPECT_FALSE(links.send_text(7, "ctl", "x"));
    EXPECT_TRUE(links.take_events().empty());
    EXPECT_TRUE(links.take_signals().empty());
}

TEST(P2pLinks, LogLevelIsTakenFromTheWholeValueCaseSensitively) {
    using quarn::rtc::LogLevel;
    EXPECT_EQ(quarn::rtc::log_level_from_text("debug"), LogLevel::Debug);
    EXPECT_EQ(quarn::rtc::log_level_from_text("info"), LogLevel::Info);
    for (const char* other : {"DEBUG", "debug ", "", "verbose"})
        EXPECT_EQ(quarn::rtc::log_level_from_text(other), LogLevel::Warning) << other;
    EXPECT_EQ(quarn::rtc::log_level_from_text(nullptr), LogLevel::Warning);
}

// Signals that must change nothing: malformed, unknown kinds, stale attempts.
TEST(P2pLinks, MalformedAndStaleSignalsAreDropped) {
    Side a(1), b(2);
    a.links->connect(2, 10, 100, {});
    ASSERT_EQ(a.links->state(2), P2pLinks::Connecting);
    quarn::BinaryWriter truncated;
    truncated.write_u8(P2pLinks::Sdp);
    truncated.write_u16(50);  // claims 50 bytes, has none
    const std::vector<std::vector<uint8_t>> junk = {
        {}, truncated.buffer, {9}, {P2pLinks::IceCandidate}, {P2pLinks::Bye},
    };
    for (const auto& payload : junk) a.links->on_signal(2, 10, 999, payload, {});
    // A bye or candidate naming another attempt, and a candidate before any offer from user 3.
    a.links->on_signal(2, 10, 101, {P2pLinks::Bye}, {});
    quarn::BinaryWriter cand;
    cand.write_u8(P2pLinks::IceCandidate);
    cand.write_string("candidate:1 1 UDP 1 127.0.0.1 9 typ host");
    cand.write_string("0");
    a.links->on_signal(3, 10, 100, cand.buffer, {});
    EXPECT_EQ(a.links->state(2), P2pLinks::Connecting);
    EXPECT_EQ(a.links->link_id(2), 100u);
    EXPECT_EQ(a.links->state(3), P2pLinks::NoLink);
    for (const auto& e : a.links->take_events()) EXPECT_NE(e.kind, Ev::Closed);

    // connect while connecting does nothing, even with another link id.
    a.links->connect(2, 11, 200, {});
    EXPECT_EQ(a.links->link_id(2), 100u);
    EXPECT_EQ(a.links->conversation(2), 10u);

    // close of a connecting link: exactly one bye with its conversation and id, no event.
    a.links->take_signals();
    a.links->close(2);
    auto sig = a.links->take_signals();
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(sig[0].user, 2u);
    EXPECT_EQ(sig[0].conversation, 10u);
    EXPECT_EQ(sig[0].link_id, 100u);
    EXPECT_EQ(sig[0].payload, std::vector<uint8_t>{P2pLinks::Bye});
    EXPECT_EQ(a.links->state(2), P2pLinks::NoLink);
    std::this_thread::sleep_for(50ms);  // late callbacks of the closed connection
    EXPECT_TRUE(a.links->take_events().empty());
    EXPECT_TRUE(a.links->take_signals().empty());
}

TEST(P2pLinks, LoopbackLinkCarriesTextBinaryAndSinkPackets) {
    Side a(1), b(2);
    Carrier c(a, b);
    ASSERT_TRUE(c.link(77, 4242));
    EXPECT_EQ(a.links->state(2), P2pLinks::Connected);
    EXPECT_EQ(b.links->state(1), P2pLinks::Connected);
    EXPECT_EQ(b.links->link_id(1), 77u);
    EXPECT_EQ(b.links->conversation(1), 4242u);
    ASSERT_GE(a.count(Ev::Connected), 1u);
    for (const auto& e : a.events) {
        if (e.kind == Ev::Connected) {
            EXPECT_EQ(e.text, "direct");
        }
    }
    EXPECT_FALSE(a.links->via_relay(2));
    EXPECT_GT(a.links->max_message_size(2), 0u);
    // Exactly one ChannelOpen per side for "ctl", though the answering side is handed it open.
    EXPECT_EQ(a.count(Ev::ChannelOpen, "ctl"), 1u);
    EXPECT_EQ(b.count(Ev::ChannelOpen, "ctl"), 1u);
    // Signals never name the conversation's content: they are opaque payloads of one attempt.
    for (const auto& s : a.sent) EXPECT_EQ(s.link_id, 77u);

    ASSERT_TRUE(a.links->send_text(2, "ctl", "hello"));
    const uint8_t bin[3] = {17, 0, 255};
    ASSERT_TRUE(a.links->send(2, "ctl", bin, 3));
    ASSERT_TRUE(c.pump_until([&] { return b.count(Ev::Message, "ctl") >= 2; }));
    std::vector<const Ev*> msgs;
    for (const auto& e : b.events)
        if (e.kind == Ev::Message) msgs.push_back(&e);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_FALSE(msgs[0]->binary);
    EXPECT_EQ(msgs[0]->data, bytes("hello"));
    EXPECT_TRUE(msgs[1]->binary);
    EXPECT_EQ(msgs[1]->data, std::vector<uint8_t>(bin, bin + 3));
    EXPECT_EQ(msgs[1]->user, 1u);

    // A sink takes binary packets of its label on every link; texts on it are dropped.
    struct Got {
        std::mutex m;
        std::vector<std::vector<uint8_t>> packets;
        std::vector<uint32_t> users;
    };
    auto got = std::make_shared<Got>();
    b.links->set_packet_sink("voice", [got](uint32_t user, const uint8_t* d, size_t n) {
        std::lock_guard lock(got->m);
        got->packets.emplace_back(d, d + n);
        got->users.push_back(user);
    });
    EXPECT_FALSE(a.links->channel_open(2, "voice"));
    ASSERT_TRUE(a.links->open_channel(2, "voice", false));
    ASSERT_TRUE(c.pump_until([&] { return a.links->channel_open(2, "voice") && b.links->channel_open(1, "voice"); }));
    EXPECT_TRUE(a.links->open_channel(2, "voice", false));  // open already: no second channel
    ASSERT_TRUE(a.links->send_text(2, "voice", "dropped"));
    // The channel does not resend: on a loaded machine a datagram may be lost, so it is sent
    // again until one arrives.
    const uint8_t pkt[4] = {1, 2, 3, 4};
    ASSERT_TRUE(c.pump_until([&] {
        {
            std::lock_guard lock(got->m);
            if (!got->packets.empty()) return true;
        }
        EXPECT_TRUE(a.links->send(2, "voice", pkt, 4));
        std::this_thread::sleep_for(20ms);
        return false;
    }));
    {
        std::lock_guard lock(got->m);
        for (size_t i = 0; i < got->packets.size(); ++i) {
            EXPECT_EQ(got->packets[i], std::vector<uint8_t>(pkt, pkt + 4));
            EXPECT_EQ(got->users[i], 1u);
        }
    }
    EXPECT_EQ(b.count(Ev::Message, "voice"), 0u);
    b.links->set_packet_sink("voice", nullptr);

    // close_channel: the entry goes when the channel reports closed, with ChannelClosed.
    a.links->close_channel(2, "voice");
    ASSERT_TRUE(c.pump_until(
        [&] { return a.count(Ev::ChannelClosed, "voice") == 1 && b.count(Ev::ChannelClosed, "voice") == 1; }));
    EXPECT_FALSE(a.links->channel_open(2, "voice"));

    // A bye: the closer queues nothing, the peer exactly one Closed.
    const size_t before = a.events.size();
    a.links->close(2);
    ASSERT_TRUE(c.pump_until([&] { return b.count(Ev::Closed) >= 1; }));
    std::this_thread::sleep_for(100ms);
    c.pump();
    EXPECT_EQ(b.count(Ev::Closed), 1u);
    EXPECT_EQ(b.links->state(1), P2pLinks::NoLink);
    EXPECT_EQ(a.events.size(), before);
}

// Both offer at once: the higher id's offer wins, one link results.
TEST(P2pLinks, GlareLeavesOneLinkOfferedByTheHigherId) {
    Side five(5), nine(9);
    Carrier c(five, nine);
    five.links->connect(9, 1, 555, {});
    nine.links->connect(5, 1, 999, {});
    ASSERT_TRUE(c.pump_until([&] { return c.both_ctl_open(); }));
    EXPECT_EQ(five.links->link_id(9), 999u);
    EXPECT_EQ(nine.links->link_id(5), 999u);
    EXPECT_EQ(five.links->state(9), P2pLinks::Connected);
    EXPECT_EQ(nine.links->state(5), P2pLinks::Connected);
    // 5 dropped its attempt with a bye for 555, which 9 ignored.
    bool bye = false;
    for (const auto& s : five.sent)
        if (s.link_id == 555 && s.payload == std::vector<uint8_t>{P2pLinks::Bye}) bye = true;
    EXPECT_TRUE(bye);
    EXPECT_EQ(nine.count(Ev::Closed), 0u);
    EXPECT_EQ(five.count(Ev::Closed), 0u);

    // An offer with a new id while connected replaces the link even from the lower id.
    five.links->close(9);
    c.pump_until([&] { return nine.links->state(5) == P2pLinks::NoLink; });
    five.links->connect(9, 1, 556, {});
    ASSERT_TRUE(
        c.pump_until([&] { return nine.links->link_id(5) == 556 && nine.links->state(5) == P2pLinks::Connected; }));
}

// Destroying one side mid-setup or mid-link: late callbacks find nothing, nothing crashes,
// and the survivor learns of it.
TEST(P2pLinks, ManyBuildAndTeardownCyclesLeaveNothingBehind) {
    for (int i = 0; i < 200; ++i) {
        Side a(1), b(2);
        Carrier c(a, b);
        a.links->connect(2, 1, static_cast<uint32_t>(i + 1), {});
        // Stop at a different point each time: before any signal, mid-handshake, connected.
        const int stop = i % 4;
        if (stop >= 1) c.pump();
        if (stop >= 2) c.pump_until([&] { return b.links->state(1) != P2pLinks::NoLink; }, 2s);
        if (stop == 3) c.pump_until([&] { return c.both_ctl_open(); }, 5s);
        if (i % 2)
            a.links.reset();
        else
            b.links.reset();
        c.pump();
    }
    // A last pair still links after all that.
    Side a(1), b(2);
    Carrier c(a, b);
    EXPECT_TRUE(c.link(1));
}

// A peer that floods "ctl" while its owner does not drain is cut off before the cap.
TEST(P2pLinks, FloodWhileTheOwnerPausesIsCutOffAtTheCap) {
    Side a(1), b(2);
    Carrier c(a, b);
    ASSERT_TRUE(c.link());
    const size_t cap = 256 * 1024;
    b.links->set_queue_cap_for_test(cap);
    std::vector<uint8_t> chunk(16 * 1024, 0x42);
    // b's owner "pauses": its events are not taken while a sends far past the cap.
    size_t sent = 0;
    for (int i = 0; i < 64 && a.links->send(2, "ctl", chunk.data(), chunk.size()); ++i) sent += chunk.size();
    EXPECT_GT(sent, cap);
    ASSERT_TRUE(wait_until([&] { return b.links->state(1) == P2pLinks::NoLink; }));
    auto ev = b.links->take_events();
    size_t queued = 0, failed = 0;
    for (const auto& e : ev) {
        if (e.kind == Ev::Message) queued += e.data.size();
        if (e.kind == Ev::Failed) ++failed;
    }
    EXPECT_LE(queued, cap);
    EXPECT_EQ(failed, 1u);
    // The flooder hears of it through the bye.
    ASSERT_TRUE(c.pump_until([&] { return a.count(Ev::Closed) == 1; }));
}

namespace {

// A UDP socket on 127.0.0.1 that a candidate can name, counting the datagrams it gets.
struct Target {
    int fd = -1;
    uint16_t port = 0;
    Target() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Target() { close(fd); }
    size_t drain() {
        size_t n = 0;
        uint8_t buf[2048];
        while (recv(fd, buf, sizeof buf, 0) >= 0) ++n;
        return n;
    }
};

// What a P2pLinks signal payload of the given kind carries, or empty strings.
std::pair<std::string, std::string> read_signal(const std::vector<uint8_t>& payload, uint8_t kind) {
    quarn::BinaryReader r(payload);
    if (r.read_u8() != kind) return {};
    std::string first = r.read_string();
    std::string second = r.read_string();
    return r.failed ? std::pair<std::string, std::string>{} : std::pair{first, second};
}

}  // namespace

// A friend sends a flood of offers, each a new link naming an address of ours and each after a
// bye for the one before: only a burst starts links, then one more once the interval has
// passed, and the drop is logged once per burst.
TEST(P2pLinks, AFloodOfOffersStartsABurstOfLinksThenOneEveryInterval) {
    // A real offer to replay under new link ids.
    Side friend_side(1);
    friend_side.links->connect(2, 10, 1, {});
    std::string offer_sdp, mid;
    ASSERT_TRUE(wait_until([&] {
        for (auto& s : friend_side.links->take_signals()) {
            if (auto [type, sdp] = read_signal(s.payload, P2pLinks::Sdp); type == "offer") offer_sdp = sdp;
            if (auto [line, m] = read_signal(s.payload, P2pLinks::IceCandidate); !line.empty()) mid = m;
        }
        return !offer_sdp.empty() && !mid.empty();
    }));
    friend_side.links.reset();
    quarn::BinaryWriter offer;
    offer.write_u8(P2pLinks::Sdp);
    offer.write_string("offer");
    offer.write_string(offer_sdp);
    Target target;
    quarn::BinaryWriter candidate;
    candidate.write_u8(P2pLinks::IceCandidate);
    candidate.write_string("candidate:1 1 UDP 2122260223 127.0.0.1 " + std::to_string(target.port) + " typ host");
    candidate.write_string(mid);
    const auto send_offer = [&](P2pLinks& to, uint32_t id) {
        to.on_signal(1, 10, id, offer.buffer, {});
        to.on_signal(1, 10, id, candidate.buffer, {});
    };

    Side me(2);
    std::atomic<int64_t> now{1'000'000};
    me.links->set_clock_for_test([&] { return now.load(); });
    std::vector<P2pLinks::OutSignal> out;
    const auto take = [&] {
        for (auto& s : me.links->take_signals()) out.push_back(std::move(s));
    };
    const auto answered = [&](uint32_t link_id) {
        take();
        for (const auto& s : out)
            if (s.link_id == link_id && read_signal(s.payload, P2pLinks::Sdp).first == "answer") return true;
        return false;
    };
    const uint32_t burst_end = 1000 + static_cast<uint32_t>(P2pLinks::kOfferBurst);

    testing::internal::CaptureStderr();
    for (uint32_t id = 1001; id <= 1300; ++id) {
        me.links->on_signal(1, 10, id - 1, {P2pLinks::Bye}, {});
        send_offer(*me.links, id);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string drop_line = "[P2P] Offers from user 1 come faster than one link every 5000 ms";
    size_t drop_lines = 0;
    for (size_t at = log.find(drop_line); at != std::string::npos; at = log.find(drop_line, at + 1)) ++drop_lines;
    EXPECT_EQ(drop_lines, 1u) << log;
    // The friend's own bye closed the last link taken. A dropped offer made no link, so nothing
    // this side sends names its id, now or later.
    EXPECT_EQ(me.links->state(1), P2pLinks::NoLink);
    take();
    for (const auto& s : out) EXPECT_LE(s.link_id, burst_end) << "a dropped offer made a link";

    // One interval on, one offer starts a link, which answers and checks the address; the next
    // offer is dropped again.
    now += P2pLinks::kNewLinkIntervalMs;
    send_offer(*me.links, 2001);
    send_offer(*me.links, 2002);
    EXPECT_EQ(me.links->link_id(1), 2001u);
    ASSERT_TRUE(wait_until([&] { return answered(2001); }));
    ASSERT_TRUE(wait_until([&] { return target.drain() > 0; }));
    take();
    for (const auto& s : out) EXPECT_NE(s.link_id, 2002u);

    // Repeats of the live link's offer start nothing and use none of the friend's allowance.
    now += P2pLinks::kNewLinkIntervalMs;
    for (int i = 0; i < 5; ++i) send_offer(*me.links, 2001);
    EXPECT_EQ(me.links->link_id(1), 2001u);
    send_offer(*me.links, 3001);
    EXPECT_EQ(me.links->link_id(1), 3001u);
}
