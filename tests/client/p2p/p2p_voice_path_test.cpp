/*
 * Runs two P2pVoicePath objects over a linked pair of P2pLinks in one process and checks when
 * voice goes direct, which datagrams arrive and how stream announcements read as text. VoicePeers
 * plays the frame loop: a pass carries signals across, offers events to the voice path first,
 * keeps what it declines, then updates the path with the wanted users. Tests change the wanted
 * lists and run frames until the expected state shows. Received datagrams land in an Inbox through
 * a callback.
 */
#include <mutex>

#include "client/p2p/p2p_voice_path.h"
#include "p2p_test_util.h"

using namespace p2ptest;
using quarn::client::P2pVoicePath;
using Ev = P2pLinks::Event;

namespace {

// Both the sink and count() take the lock, so a datagram may arrive on another thread while a test
// polls.
struct Inbox {
    std::mutex m;
    std::vector<std::vector<uint8_t>> packets;
    size_t count() {
        std::lock_guard lock(m);
        return packets.size();
    }
};

// Two linked sides, each with a voice path that sees the events first.
struct VoicePeers {
    Side a{1}, b{2};
    Carrier carrier{a, b};
    // Shared with the sinks, which hold their own reference, so an inbox lasts as long as a
    // callback that could still write to it.
    std::shared_ptr<Inbox> in_a = std::make_shared<Inbox>(), in_b = std::make_shared<Inbox>();
    std::unique_ptr<P2pVoicePath> va, vb;
    std::vector<uint32_t> want_a, want_b;
    std::vector<std::string> texts_a, texts_b;  // "ctl" texts the voice path did not take

    VoicePeers() {
        auto sink = [](std::shared_ptr<Inbox> in) {
            // The bytes are copied out of d, so the inbox does not depend on the caller's buffer
            // after the call.
            return [in](const uint8_t* d, size_t n) {
                std::lock_guard lock(in->m);
                in->packets.emplace_back(d, d + n);
            };
        };
        va = std::make_unique<P2pVoicePath>(*a.links, 1, sink(in_a));
        vb = std::make_unique<P2pVoicePath>(*b.links, 2, sink(in_b));
    }
    // The paths go while the links they were built on still exist, because a path that is torn
    // down still sends "voice-off" through them.
    ~VoicePeers() {
        va.reset();
        vb.reset();
    }
    // A null v means that side's path is gone; its signals and events are still drained, so the
    // link itself keeps running.
    void side(Side& s, P2pVoicePath* v, const std::vector<uint32_t>& want, std::vector<std::string>& texts) {
        Side& other = &s == &a ? b : a;
        // Signals go to the other side without a look at their user, which is right only because
        // there are just two peers.
        for (auto& sig : s.links->take_signals())
            if (other.links) other.links->on_signal(s.id, sig.conversation, sig.link_id, sig.payload, {});
        for (auto& e : s.links->take_events()) {
            // An event the path takes goes no further, so empty texts later prove that it consumed
            // the announcements.
            if (v && v->on_event(e)) continue;
            if (e.kind == Ev::Message && e.label == "ctl" && !e.binary)
                texts.emplace_back(e.data.begin(), e.data.end());
            s.events.push_back(e);
        }
        // Comes after the events, so the path already knows this frame's channel changes and
        // announcements when it applies the wanted list.
        if (v) v->update(want);
    }
    void frame() {
        side(a, va.get(), want_a, texts_a);
        side(b, vb.get(), want_b, texts_b);
    }
    bool until(const std::function<bool()>& done) {
        return wait_until([&] {
            frame();
            return done();
        });
    }
};

}  // namespace

TEST(P2pVoicePath, BothSidesBecomeDirectAndCarryDatagramsBothWays) {
    VoicePeers p;
    // User 2, conversation 1, link id 5. Only A offers; B learns of the link from the signals
    // carried across.
    p.a.links->connect(2, 1, 5, {});
    ASSERT_TRUE(p.until([&] { return p.a.links->channel_open(2, "ctl") && p.b.links->channel_open(1, "ctl"); }));
    EXPECT_FALSE(p.va->direct());
    const uint8_t dgram[5] = {9, 8, 7, 6, 5};
    EXPECT_FALSE(p.va->send(dgram, 5)) << "nobody wanted";
    p.want_a = {2};
    // Being direct takes both wishes: further down, B's withdrawal alone ends it on both sides.
    p.want_b = {1};
    ASSERT_TRUE(p.until([&] { return p.va->direct() && p.vb->direct(); }));
    EXPECT_EQ(p.va->direct_count(), 1u);
    // Only the lower id opened "voice"; the announcements never reach the owner.
    EXPECT_TRUE(p.texts_a.empty());
    EXPECT_TRUE(p.texts_b.empty());
    EXPECT_TRUE(p.va->send(dgram, 5));
    EXPECT_TRUE(p.vb->send(dgram, 5));
    ASSERT_TRUE(p.until([&] { return p.in_a->count() == 1 && p.in_b->count() == 1; }));
    EXPECT_EQ(p.in_b->packets[0], std::vector<uint8_t>(dgram, dgram + 5));
    EXPECT_EQ(p.va->packets_sent(), 1u);
    EXPECT_EQ(p.vb->packets_received(), 1u);

    // A wanted user without a link: the direct copy goes, but the sender must also use the server.
    p.want_a = {2, 3};
    // One frame is enough, since update() is what hands the new wanted list to the path.
    p.frame();
    EXPECT_FALSE(p.va->direct());
    EXPECT_FALSE(p.va->send(dgram, 5));
    // The refused send to nobody counted nothing, while this one counts its copy to user 2
    // although send() returned false.
    EXPECT_EQ(p.va->packets_sent(), 2u);
    ASSERT_TRUE(p.until([&] { return p.in_b->count() == 2; }));

    // B stops wanting A: "voice-off" reaches A, A's datagrams are no longer taken by B.
    p.want_a = {2};
    p.want_b = {};
    ASSERT_TRUE(p.until([&] { return !p.va->direct() && !p.vb->direct(); }));
    EXPECT_FALSE(p.va->send(dgram, 5));
    EXPECT_FALSE(p.vb->send(dgram, 5));
    // A datagram from a user that is not wanted is dropped uncounted.
    const uint64_t before = p.vb->packets_received();
    const size_t inbox = p.in_b->count();
    ASSERT_TRUE(p.a.links->channel_open(2, "voice"));
    // Goes through the links themselves, because A's voice path would refuse to send.
    ASSERT_TRUE(p.a.links->send(2, "voice", dgram, 5));
    // There is no event to wait for, so 100 frames of 3 ms give a wrong delivery about 0.3 s to
    // show.
    for (int i = 0; i < 100; ++i) {
        p.frame();
        std::this_thread::sleep_for(3ms);
    }
    EXPECT_EQ(p.vb->packets_received(), before);
    EXPECT_EQ(p.in_b->count(), inbox);
}

TEST(P2pVoicePath, AnnouncementsAreRememberedAndTeardownSaysVoiceOff) {
    VoicePeers p;
    p.a.links->connect(2, 1, 5, {});
    ASSERT_TRUE(p.until([&] { return p.a.links->channel_open(2, "ctl") && p.b.links->channel_open(1, "ctl"); }));
    p.want_a = {2};
    p.want_b = {1};
    ASSERT_TRUE(p.until([&] { return p.va->direct() && p.vb->direct(); }));
    // B's path goes away: A hears "voice-off" and stops counting B; "voice" stays open.
    p.vb.reset();
    // B's links are still pumped without a path, which is how the farewell gets across.
    ASSERT_TRUE(p.until([&] { return !p.va->direct(); }));
    EXPECT_TRUE(p.a.links->channel_open(2, "voice"));
}

TEST(P2pVoicePath, StreamAnnouncementTextRoundTripsAndRejectsBadFields) {
    P2pVoicePath::Stream s;
    // Gives 0x00, 0x11 up to 0xff (15 * 17 = 255), so a swapped or lost byte is easy to see in the
    // text.
    for (uint8_t i = 0; i < 16; ++i) s.token[i] = static_cast<uint8_t>(i * 17);
    s.width = 1920;
    s.height = 1080;
    s.codec = 1;
    s.has_audio = true;
    const std::string text = P2pVoicePath::stream_on_text(s);
    EXPECT_EQ(text, "stream-on:00112233445566778899aabbccddeeff:1920:1080:1:1");
    P2pVoicePath::Stream back;
    ASSERT_TRUE(P2pVoicePath::parse_stream_on(text, &back));
    EXPECT_EQ(back.token, s.token);
    EXPECT_EQ(back.width, 1920);
    EXPECT_EQ(back.height, 1080);
    EXPECT_EQ(back.codec, 1);
    EXPECT_TRUE(back.has_audio);
    // Upper-case hex is read as well, and 0 is a valid codec.
    ASSERT_TRUE(P2pVoicePath::parse_stream_on("stream-on:00112233445566778899AABBCCDDEEFF:8:8:0:0", &back));
    EXPECT_EQ(back.token[15], 0xff);
    EXPECT_FALSE(back.has_audio);
    // In order: zero width, width over the limit, zero height, codec beyond a byte, a non-hex
    // digit, no audio field, token only, wrong prefix, a space inside the token.
    const char* bad[] = {
        "stream-on:00112233445566778899aabbccddeeff:0:1080:1:1",
        "stream-on:00112233445566778899aabbccddeeff:7681:8:1:1",
        "stream-on:00112233445566778899aabbccddeeff:8:0:1:1",
        "stream-on:00112233445566778899aabbccddeeff:8:8:256:1",
        "stream-on:00112233445566778899aabbccddeefg:8:8:0:1",
        "stream-on:00112233445566778899aabbccddeeff:8:8:0",
        "stream-on:00112233445566778899aabbccddeeff",
        "stream-of:00112233445566778899aabbccddeeff:8:8:0:0",
        "stream-on:0011223344556677 8899aabbccddeeff:8:8:0:0",
    };
    P2pVoicePath::Stream untouched;
    // A marker value: a failed parse must not write to the caller's Stream.
    untouched.width = 3;
    for (const char* t : bad) {
        EXPECT_FALSE(P2pVoicePath::parse_stream_on(t, &untouched)) << t;
        EXPECT_EQ(untouched.width, 3);
    }
}
