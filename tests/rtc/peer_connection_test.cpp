/*
 * Connects two peers in one process and checks what their data channels deliver, refuses and
 * survives. Most tests build a Linked pair, require up() and then attach inboxes or handlers
 * before they send. The tests of the fingerprint and the DTLS role pass descriptions and
 * candidates across by hand, because they rewrite the offer on its way. Results arrive
 * asynchronously, so tests poll for a count, a flag or a state under a time limit, and flags set
 * from handlers are atomic.
 */
#include "rtc_harness.h"

#include <algorithm>
#include <set>

using namespace rtctest;

namespace {

// A wired pair with one channel, "ctl", opened by a. The constructor cannot report a failure:
// ctl_b stays null if the channel never reaches b, so a test must require up() before it touches
// either end. The channels are declared after the peers and are therefore released first.
struct Linked {
    Peer a, b;
    std::shared_ptr<DataChannel> ctl_a, ctl_b;
    explicit Linked(const Configuration& config = {}) : a(config), b(config) {
        wire(a, b);
        ctl_a = a.pc->createDataChannel("ctl");
        ctl_b = b.incoming_channel("ctl");
    }
    bool up() {
        return ctl_b && wait_until([&] { return ctl_a->isOpen() && ctl_b->isOpen(); });
    }
};

// Twelve messages that cover the edges: an empty string and an empty binary, which must arrive as
// messages of their own kind, sizes on both sides of 64 KiB (65535 and 65536), and one of exactly
// max_size, the largest the peer accepts. The size cut to a byte varies the pattern, for example
// 1100 gives 76 and 65536 gives 0.
std::vector<message_variant> mixed_messages(size_t max_size) {
    std::vector<message_variant> out;
    out.emplace_back(std::string("hello"));
    out.emplace_back(std::string());
    out.emplace_back(binary());
    out.emplace_back(std::string(70000, 'x'));
    for (size_t size : {size_t(1), size_t(2), size_t(1100), size_t(1200), size_t(65535), size_t(65536), size_t(100001),
                        max_size})
        out.emplace_back(pattern(size, static_cast<uint8_t>(size)));
    return out;
}

// A refused send ends only this helper, not the test that called it. The caller then fails as
// well, when it waits for the full count of messages.
void send_all(DataChannel& ch, const std::vector<message_variant>& messages) {
    for (const auto& m : messages) {
        if (auto* b = std::get_if<binary>(&m)) ASSERT_TRUE(ch.send(*b));
        else ASSERT_TRUE(ch.send(std::get<std::string>(m)));
    }
}

}  // namespace

TEST(PeerConnection, ReliableChannelCarriesEveryMessageKindInOrderBothWays) {
    Linked link;
    ASSERT_TRUE(link.up());
    // up() looks at the channels alone, so the connection states are waited for separately.
    ASSERT_TRUE(wait_until([&] { return link.a.pc->state() == PeerConnection::State::Connected &&
                                        link.b.pc->state() == PeerConnection::State::Connected; }));
    EXPECT_EQ(link.a.pc->remoteMaxMessageSize(), 256u * 1024);
    auto messages = mixed_messages(link.a.pc->remoteMaxMessageSize());

    Inbox at_a, at_b;
    at_a.attach(link.ctl_a);
    at_b.attach(link.ctl_b);
    // Both directions are loaded at once, each with a message at the very limit of 262144 bytes.
    send_all(*link.ctl_a, messages);
    send_all(*link.ctl_b, messages);
    ASSERT_TRUE(wait_until([&] { return at_a.count() == messages.size() && at_b.count() == messages.size(); }));
    // The comparison covers order, content and kind, since a string and a binary with the same
    // bytes are different variants. A mismatch prints only "false", not hundreds of kilobytes of
    // payload.
    EXPECT_TRUE(at_b.messages() == messages);
    EXPECT_TRUE(at_a.messages() == messages);
    EXPECT_EQ(link.ctl_a->bufferedAmount(), 0u);

    // A Candidate is built from a line here, so these two start with a placeholder that the call
    // replaces with the selected pair.
    Candidate local("candidate:1 1 UDP 1 127.0.0.1 1 typ host", "0"), remote = local;
    ASSERT_TRUE(link.a.pc->getSelectedCandidatePair(&local, &remote));
    EXPECT_NE(local.type(), Candidate::Type::Relayed);
    EXPECT_NE(remote.type(), Candidate::Type::Relayed);
}

TEST(PeerConnection, UnorderedChannelOpensFromEitherSideAndDelivers) {
    Linked link;
    ASSERT_TRUE(link.up());
    DataChannelInit init;
    init.reliability.unordered = true;
    init.reliability.maxRetransmits = 0;
    // Here the answering side opens the channel, the reverse of "ctl", and a has to learn its
    // reliability settings from the open.
    auto voice_b = link.b.pc->createDataChannel("voice", init);
    auto voice_a = link.a.incoming_channel("voice");
    ASSERT_TRUE(voice_a);
    ASSERT_TRUE(wait_until([&] { return voice_a->isOpen() && voice_b->isOpen(); }));
    EXPECT_TRUE(voice_a->reliability().unordered);
    // Zero retransmissions is a different setting from no limit, so the value must be present
    // before it is compared.
    ASSERT_TRUE(voice_a->reliability().maxRetransmits.has_value());
    EXPECT_EQ(*voice_a->reliability().maxRetransmits, 0u);

    Inbox inbox;
    inbox.attach(voice_a);
    std::vector<message_variant> sent;
    // Sizes run 1, 8, 15 and so on up to 1394, so no two of these binaries are equal.
    for (int i = 0; i < 200; ++i) sent.emplace_back(pattern(1 + i * 7, static_cast<uint8_t>(i)));
    sent.emplace_back(std::string());
    sent.emplace_back(std::string("last"));
    send_all(*voice_b, sent);
    ASSERT_TRUE(wait_until([&] { return inbox.count() == sent.size(); }));
    // The suffix keeps the kinds apart: the string "xy" becomes "xys" and the same bytes as a
    // binary become "xyb".
    auto key = [](const message_variant& m) {
        if (auto* b = std::get_if<binary>(&m)) return std::string(reinterpret_cast<const char*>(b->data()), b->size()) + "b";
        return std::get<std::string>(m) + "s";
    };
    std::vector<std::string> want, got;
    for (auto& m : sent) want.push_back(key(m));
    for (auto& m : inbox.messages()) got.push_back(key(m));
    // The channel promises no order, so both lists are sorted. Repeats stay in them, and a message
    // that came twice in place of a lost one still shows.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

TEST(PeerConnection, RefusesMessagesAboveThePeersLimitAndOnClosedChannels) {
    Linked link;
    ASSERT_TRUE(link.up());
    // One byte above the limit is refused, while the first test sends exactly the limit and
    // succeeds.
    EXPECT_FALSE(link.ctl_a->send(pattern(link.a.pc->remoteMaxMessageSize() + 1, 1)));
    std::atomic<bool> closed_a{false}, closed_b{false};
    link.ctl_a->onClosed([&] { closed_a = true; });
    link.ctl_b->onClosed([&] { closed_b = true; });
    link.ctl_a->close();
    // Closing one end must run the handler on both ends.
    ASSERT_TRUE(wait_until([&] { return closed_a && closed_b; }, 5s));
    EXPECT_FALSE(link.ctl_a->isOpen());
    EXPECT_FALSE(link.ctl_b->isOpen());
    EXPECT_FALSE(link.ctl_a->send(std::string("late")));
    // The connection outlives its channels.
    EXPECT_EQ(link.a.pc->state(), PeerConnection::State::Connected);
    auto again = link.b.pc->createDataChannel("again");
    auto again_a = link.a.incoming_channel("again");
    ASSERT_TRUE(again_a);
    EXPECT_TRUE(wait_until([&] { return again->isOpen() && again_a->isOpen(); }));
}

TEST(PeerConnection, CloseIsReportedToThePeer) {
    Linked link;
    ASSERT_TRUE(link.up());
    link.a.pc->close();
    EXPECT_TRUE(wait_until([&] { return link.b.pc->state() == PeerConnection::State::Closed; }, 5s));
    EXPECT_EQ(link.a.pc->state(), PeerConnection::State::Closed);
    // The final state alone would hide a connection that had failed first and closed afterwards.
    EXPECT_FALSE(link.b.saw(PeerConnection::State::Failed));
    EXPECT_TRUE(link.ctl_b->isClosed());
}

TEST(PeerConnection, FailsWhenTheCertificateDoesNotMatchTheFingerprint) {
    Peer a, b;
    // b learns a wrong fingerprint for a; everything else is as sent.
    std::weak_ptr<PeerConnection> to_b = b.pc, to_a = a.pc;
    // The handlers hold weak pointers; with shared ones, each connection would keep the other
    // alive through its own callbacks.
    a.pc->onLocalDescription([to_b](Description d) {
        std::string sdp = d;
        // The searched text is 22 characters long, so pos lands on the first hex digit of the
        // fingerprint.
        auto pos = sdp.find("a=fingerprint:sha-256 ") + 22;
        // The digit always changes and stays valid hex: A3 becomes B3 and 7C becomes AC. The
        // description therefore still parses, and only the comparison with the certificate can
        // fail.
        sdp[pos] = sdp[pos] == 'A' ? 'B' : 'A';
        if (auto pc = to_b.lock()) pc->setRemoteDescription(Description(sdp, d.typeString()));
    });
    a.pc->onLocalCandidate([to_b](Candidate c) {
        if (auto pc = to_b.lock()) pc->addRemoteCandidate(Candidate(std::string(c), c.mid()));
    });
    b.pc->onLocalDescription([to_a](Description d) {
        if (auto pc = to_a.lock()) pc->setRemoteDescription(Description(std::string(d), d.typeString()));
    });
    b.pc->onLocalCandidate([to_a](Candidate c) {
        if (auto pc = to_a.lock()) pc->addRemoteCandidate(Candidate(std::string(c), c.mid()));
    });
    auto ch = a.pc->createDataChannel("ctl");
    EXPECT_TRUE(wait_until([&] { return b.pc->state() == PeerConnection::State::Failed; }));
    // The answer reaches a unaltered, so a finds nothing wrong itself and learns of the refusal
    // from b. Either end state is accepted.
    EXPECT_TRUE(wait_until([&] {
        auto s = a.pc->state();
        return s == PeerConnection::State::Failed || s == PeerConnection::State::Closed;
    }));
    EXPECT_FALSE(a.saw(PeerConnection::State::Connected));
    EXPECT_FALSE(b.saw(PeerConnection::State::Connected));
    EXPECT_FALSE(ch->isOpen());
}

TEST(PeerConnection, HostileOpenMessagesAndPayloadIdsAreDroppedAndTheLinkLives) {
    Linked link;
    ASSERT_TRUE(link.up());
    Inbox inbox;
    inbox.attach(link.ctl_b);
    auto bytes = [](std::initializer_list<uint8_t> l) {
        binary b;
        for (auto x : l) b.push_back(std::byte(x));
        return b;
    };
    // A truncated open, an open on a stream in use, an unknown open-protocol type, an unknown payload id.
    ASSERT_TRUE(send_raw_for_test(*link.ctl_a, 50, bytes({0x03, 0x00})));
    // This open is complete, with a label length of 1, no protocol and the label "d", so the
    // stream being in use is the reason left to refuse it.
    ASSERT_TRUE(send_raw_for_test(*link.ctl_a, 50, bytes({0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'd'})));
    ASSERT_TRUE(send_raw_for_test(*link.ctl_a, 50, bytes({0x7f, 1, 2})));
    ASSERT_TRUE(send_raw_for_test(*link.ctl_a, 99, bytes({1, 2, 3})));
    ASSERT_TRUE(link.ctl_a->send(std::string("still here")));
    ASSERT_TRUE(wait_until([&] { return inbox.count() == 1; }));
    EXPECT_EQ(std::get<std::string>(inbox.messages()[0]), "still here");
    // A channel wrongly announced by b could turn up late, so it gets a moment before the count.
    // The one expected is "ctl".
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(link.b.incoming_count(), 1u);
    EXPECT_EQ(link.b.pc->state(), PeerConnection::State::Connected);
}

TEST(PeerConnection, UnderLossAndReorderingReliableStaysIntactAndUnorderedLoses) {
    Linked link;
    ASSERT_TRUE(link.up());
    DataChannelInit unreliable;
    unreliable.reliability.unordered = true;
    unreliable.reliability.maxRetransmits = 0;
    auto voice = link.a.pc->createDataChannel("voice", unreliable);
    auto voice_b = link.b.incoming_channel("voice");
    ASSERT_TRUE(voice_b);
    ASSERT_TRUE(wait_until([&] { return voice->isOpen() && voice_b->isOpen(); }));
    set_test_impairment(*link.a.pc, 0.08, 0.1);
    set_test_impairment(*link.b.pc, 0.08, 0.1);

    Inbox reliable, lossy;
    reliable.attach(link.ctl_b);
    lossy.attach(voice_b);
    std::vector<message_variant> sent;
    // Sizes jump between 1 and 30000 bytes: message 0 has 1 byte, message 1 has 978, and message
    // 31 wraps round to 288. Small messages thus mix with ones that need many packets.
    for (int i = 0; i < 120; ++i) sent.emplace_back(pattern(1 + (i * 977) % 30000, static_cast<uint8_t>(i)));
    for (auto& m : sent) ASSERT_TRUE(link.ctl_a->send(std::get<binary>(m)));
    ASSERT_TRUE(wait_until([&] { return reliable.count() == sent.size(); }, 30s));
    EXPECT_TRUE(reliable.messages() == sent);
    // Half of A's packets are lost now (B's acknowledgements all arrive). The share of messages
    // that arrives varies widely from run to run (measured: 49 to 97 %), so the bounds are
    // loose: a channel that sent lost messages again would deliver every one, and one that
    // carried next to nothing would fall below a tenth.
    set_test_impairment(*link.a.pc, 0.5, 0.1);
    set_test_impairment(*link.b.pc, 0, 0);
    constexpr int kVoice = 400;
    // The index travels in the first two bytes, low byte first: 400 is stored as 144 and 1, and
    // index_of reads 144 + 256 back. The highest marker, 3399, fits as well.
    auto voice_message = [](int i) {
        binary b(200, std::byte(0));
        b[0] = std::byte(i & 0xff);
        b[1] = std::byte(i >> 8);
        return b;
    };
    auto index_of = [](const message_variant& m) {
        auto& b = std::get<binary>(m);
        return std::to_integer<int>(b[0]) | std::to_integer<int>(b[1]) << 8;
    };
    for (int i = 0; i < kVoice; ++i) {
        ASSERT_TRUE(voice->send(voice_message(i)));
        std::this_thread::sleep_for(1ms);
    }
    // Then markers on a clean link until one arrives: by then every earlier packet has arrived
    // or was dropped, however slow the machine.
    set_test_impairment(*link.a.pc, 0, 0);
    // Messages may still be arriving, so the inbox is locked while it is searched. Indexes from
    // kVoice up belong to markers.
    auto marker_arrived = [&] {
        std::lock_guard lock(lossy.mutex());
        for (auto& m : lossy.messages())
            if (index_of(m) >= kVoice) return true;
        return false;
    };
    bool marked = false;
    // A marker may itself go missing, so new ones follow, each given 20 ms. The limit of 3000 ends
    // the loop after about a minute.
    for (int k = 0; k < 3000 && !marked; ++k) {
        ASSERT_TRUE(voice->send(voice_message(kVoice + k)));
        marked = wait_until(marker_arrived, 20ms);
    }
    ASSERT_TRUE(marked);
    std::lock_guard lock(lossy.mutex());
    std::multiset<int> seen;
    for (auto& m : lossy.messages())
        if (index_of(m) < kVoice) seen.insert(index_of(m));
    // The multiset keeps repeats and the set drops them: indexes 3, 3 and 7 give sizes 3 and 2,
    // which fails.
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size()) << "duplicates";
    std::printf("%zu of %d unreliable messages arrived\n", seen.size(), kVoice);
    EXPECT_GT(seen.size(), kVoice / 10u);
    EXPECT_LT(seen.size(), size_t(kVoice)) << "lost messages were sent again";
}

TEST(PeerConnection, SmallUnorderedMessageOvertakesAQueuedBulkTransfer) {
    Linked link;
    ASSERT_TRUE(link.up());
    DataChannelInit unreliable;
    unreliable.reliability.unordered = true;
    unreliable.reliability.maxRetransmits = 0;
    auto voice = link.a.pc->createDataChannel("voice", unreliable);
    auto voice_b = link.b.incoming_channel("voice");
    ASSERT_TRUE(voice_b);
    ASSERT_TRUE(wait_until([&] { return voice->isOpen() && voice_b->isOpen(); }));

    std::atomic<size_t> bulk_arrived{0};
    // SIZE_MAX means that the small message has not arrived yet; its handler replaces it with the
    // number of bulk messages seen by then.
    std::atomic<size_t> bulk_when_voice_arrived{SIZE_MAX};
    link.ctl_b->onMessage([&](message_variant) { ++bulk_arrived; });
    voice_b->onMessage([&](message_variant) { bulk_when_voice_arrived = bulk_arrived.load(); });
    constexpr size_t kBulk = 256;  // 16 MiB, far more than SCTP holds at once
    binary chunk = pattern(64 * 1024, 5);
    for (size_t i = 0; i < kBulk; ++i) ASSERT_TRUE(link.ctl_a->send(chunk));
    // Without a queue at the sender there would be nothing to overtake, so the backlog is
    // confirmed before the small message goes out.
    EXPECT_TRUE(wait_until([&] { return link.ctl_a->bufferedAmount() > 0; }, 1s));
    ASSERT_TRUE(voice->send(pattern(100, 1)));
    ASSERT_TRUE(wait_until([&] { return bulk_when_voice_arrived.load() != SIZE_MAX; }));
    // The small message was sent after all 256 chunks, yet fewer than 128 of them may arrive ahead
    // of it.
    EXPECT_LT(bulk_when_voice_arrived.load(), kBulk / 2);
    EXPECT_EQ(voice->bufferedAmount(), 0u);
    ASSERT_TRUE(wait_until([&] { return bulk_arrived.load() == kBulk; }, 20s));
    EXPECT_TRUE(wait_until([&] { return link.ctl_a->bufferedAmount() == 0; }, 1s));
}

TEST(PeerConnection, ConnectsWhateverDtlsRoleTheOfferAsksFor) {
    for (std::string role : {"actpass", "active", "passive"}) {
        Peer a, b;
        std::weak_ptr<PeerConnection> to_b = b.pc, to_a = a.pc;
        a.pc->onLocalDescription([to_b, role](Description d) {
            std::string sdp = d;
            // The searched text has 15 characters, all of which are replaced; for "actpass" the
            // offer stays as it was. The answer goes back unchanged, so a must take its role from
            // that and not from what it offered.
            auto pos = sdp.find("a=setup:actpass");
            sdp.replace(pos, 15, "a=setup:" + role);
            if (auto pc = to_b.lock()) pc->setRemoteDescription(Description(sdp, d.typeString()));
        });
        a.pc->onLocalCandidate([to_b](Candidate c) {
            if (auto pc = to_b.lock()) pc->addRemoteCandidate(Candidate(std::string(c), c.mid()));
        });
        b.pc->onLocalDescription([to_a](Description d) {
            if (auto pc = to_a.lock()) pc->setRemoteDescription(Description(std::string(d), d.typeString()));
        });
        b.pc->onLocalCandidate([to_a](Candidate c) {
            if (auto pc = to_a.lock()) pc->addRemoteCandidate(Candidate(std::string(c), c.mid()));
        });
        auto ch = a.pc->createDataChannel("ctl");
        auto ch_b = b.incoming_channel("ctl");
        ASSERT_TRUE(ch_b) << role;
        EXPECT_TRUE(wait_until([&] { return ch->isOpen() && ch_b->isOpen(); })) << role;
    }
}

// B closes each channel A opened, and A opens the next one as soon as it sees the close, over a
// lossy link: the new channel must not take the stream whose reset B may not have seen yet, or
// B refuses its open and it never opens.
TEST(PeerConnection, AChannelOpenedRightAfterThePeerClosedOneOpens) {
    Linked link;
    ASSERT_TRUE(link.up());
    // Only what a sends is impaired, so b's close gets through while a's side of the stream reset
    // may be lost.
    set_test_impairment(*link.a.pc, 0.3, 0.1);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // A label of its own for each round lets b's lookup find this channel and not an earlier
        // one.
        const std::string label = "f:" + std::to_string(i);
        auto ch = link.a.pc->createDataChannel(label);
        auto ch_b = link.b.incoming_channel(label);
        ASSERT_TRUE(ch_b);
        ASSERT_TRUE(wait_until([&] { return ch->isOpen() && ch_b->isOpen(); })) << "channel " << label << " never opened";
        std::atomic<bool> closed{false};
        ch->onClosed([&] { closed = true; });
        ch_b->close();
        ASSERT_TRUE(wait_until([&] { return closed.load(); }));
        // closed ends with this round, while the handler refers to it, so the handler is removed
        // first.
        ch->onClosed(nullptr);
    }
}
