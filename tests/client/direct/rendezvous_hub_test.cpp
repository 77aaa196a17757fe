/*
 * Drives the relay's hub directly, with no sockets: each call hands it a connection number, a
 * frame and a clock value, and the returned result lists the frames to send and whether to close.
 * State lives in the hub's connection and mailbox tables, which the tests read between calls to
 * see that limits, refusals and closes leave them consistent. A connection has to be opened before
 * its messages count, and the host reports its end with close.
 */
#include "client/direct/rendezvous_hub.h"

#include <gtest/gtest.h>

using namespace quarn::rendezvous;
using Bytes = std::vector<uint8_t>;

namespace {

MailboxId box(uint8_t v) {
    MailboxId id;
    id.fill(v);
    return id;
}

// In order: 3 subscriptions per connection, payloads up to 100 bytes, 1 token per second, a bucket
// of 2 tokens, and 2 connections.
Limits limits() { return Limits{3, 100, 1.0, 2.0, 2}; }

Hub::Result send(Hub& hub, uint64_t conn, const Bytes& frame, int64_t now = 1000) {
    return hub.message(conn, frame.data(), frame.size(), now);
}

Bytes post(uint8_t mailbox, size_t len) {
    const Bytes payload(len, 0x5A);
    return post_frame(box(mailbox), payload.data(), payload.size());
}

// Uses EXPECT because gtest's ASSERT macros need a void function. The early return keeps an empty
// result from being indexed; the caller then sees a default frame.
Frame only_frame(const Hub::Result& r, uint64_t conn) {
    EXPECT_EQ(r.out.size(), 1u);
    Frame f;
    if (r.out.empty()) return f;
    EXPECT_EQ(r.out[0].conn, conn);
    EXPECT_TRUE(parse_frame(r.out[0].bytes.data(), r.out[0].bytes.size(), &f));
    return f;
}

}  // namespace

TEST(RendezvousHub, WelcomesUntilFullThenRefusesAndForgets) {
    // The welcome carries the subscription limit in 16 bits, so 100000 is announced as 65535. The
    // payload limit has 32 bits and 70000 goes out unchanged.
    Hub hub(Limits{100000, 70000, 1, 1, 2});
    Frame w = only_frame(hub.open(1), 1);
    EXPECT_EQ(w.type, kWelcome);
    EXPECT_EQ(w.version, 1);
    EXPECT_EQ(w.max_subscriptions, 65535);
    EXPECT_EQ(w.max_payload, 70000u);
    hub.open(2);
    Hub::Result full = hub.open(3);
    EXPECT_TRUE(full.close);
    Frame n = only_frame(full, 3);
    EXPECT_EQ(n.code, static_cast<uint8_t>(NoticeCode::Full));
    EXPECT_EQ(n.text, "the rendezvous is full; try again later");
    // The refused connection was never entered in the table, so a later frame from it gets no
    // answer at all.
    EXPECT_TRUE(send(hub, 3, hello_frame()).out.empty());
    EXPECT_EQ(hub.conns.size(), 2u);
}

TEST(RendezvousHub, SubscriptionLimitKeepsTheAcceptedIds) {
    Hub hub(limits());
    hub.open(1);
    EXPECT_TRUE(send(hub, 1, sub_frame({box(1), box(2)}, false)).out.empty());
    // Two ids are held already and the limit is 3, so box 3 is taken and boxes 4 and 5 are turned
    // away. The notice counts the ones left out, and the connection stays open.
    Hub::Result r = send(hub, 1, sub_frame({box(3), box(4), box(5)}, false));
    Frame n = only_frame(r, 1);
    EXPECT_FALSE(r.close);
    EXPECT_EQ(n.code, 1);
    EXPECT_EQ(n.text, "2 not added (limit 3)");
    EXPECT_EQ(hub.conns[1].subs.size(), 3u);
    EXPECT_TRUE(hub.mailboxes.count(box(3)));
    // Ids already held do not count against the limit, so repeating them at the limit brings no
    // notice.
    EXPECT_TRUE(send(hub, 1, sub_frame({box(1), box(3)}, false)).out.empty());
}

TEST(RendezvousHub, PostReachesOtherSubscribersOnly) {
    Hub hub(limits());
    hub.open(1);
    hub.open(2);
    send(hub, 1, sub_frame({box(7)}, false));
    send(hub, 2, sub_frame({box(7)}, false));
    const Bytes frame = post(7, 5);
    Hub::Result r = send(hub, 1, frame);
    Frame d = only_frame(r, 2);
    EXPECT_EQ(d.type, kDeliver);
    EXPECT_EQ(d.mailbox, box(7));
    EXPECT_EQ(d.payload, Bytes(5, 0x5A));
    EXPECT_EQ(hub.delivered_count, 1u);

    // Unsubscribing the other side leaves a mailbox whose only subscriber is the sender.
    send(hub, 2, sub_frame({box(7)}, true));
    EXPECT_TRUE(send(hub, 1, frame, 5000).out.empty());
    send(hub, 1, sub_frame({box(7)}, true));
    // A mailbox entry goes away with its last subscriber; otherwise the table would grow with
    // every id ever used.
    EXPECT_FALSE(hub.mailboxes.count(box(7)));
}

TEST(RendezvousHub, PayloadLimitAndTokenBucket) {
    Hub hub(limits());
    hub.open(1);
    hub.open(2);
    send(hub, 2, sub_frame({box(1)}, false));
    // The size check comes before the token bucket: the dropped post costs no token and does not
    // touch the refill clock.
    Frame big = only_frame(send(hub, 1, post(1, 101)), 1);
    EXPECT_EQ(big.code, 2);
    EXPECT_EQ(big.text, "dropped: larger than 100");
    EXPECT_EQ(hub.conns[1].last_ms, 0);
    EXPECT_EQ(hub.conns[1].tokens, 2.0);

    // Exactly 100 bytes is allowed. The bucket holds 2.0, so two posts at time 1000 empty it and
    // the third is refused; one second later 1.0 token is back and the next post passes. The
    // sender needs no subscription of its own.
    EXPECT_EQ(send(hub, 1, post(1, 100), 1000).out.size(), 1u);
    EXPECT_EQ(send(hub, 1, post(1, 0), 1000).out.size(), 1u);
    Frame fast = only_frame(send(hub, 1, post(1, 0), 1000), 1);
    EXPECT_EQ(fast.code, 3);
    EXPECT_EQ(fast.text, "dropped: posting too fast");
    Hub::Result later = send(hub, 1, post(1, 0), 2000);
    ASSERT_EQ(later.out.size(), 1u);
    EXPECT_EQ(later.out[0].conn, 2u);
}

TEST(RendezvousHub, HostileFramesCloseTheConnection) {
    Bytes bad_sub = sub_frame({box(1)}, false);
    bad_sub.pop_back();
    // This frame, the 17-byte deliver and the notice are all well formed, but they are types that
    // the relay itself sends. From a client they are answered like broken bytes.
    const Bytes welcome = {0x80, 1, 0, 1, 0, 0, 1, 0};
    const Bytes deliver(17, 0x81);
    const Bytes notice = Hub::notice(NoticeCode::TooFast, "x");
    for (const Bytes& b : {welcome, deliver, notice, bad_sub, Bytes{0x42}}) {
        Hub hub(limits());
        hub.open(1);
        hub.open(2);
        send(hub, 1, sub_frame({box(9)}, false));
        Hub::Result r = send(hub, 1, b);
        EXPECT_TRUE(r.close);
        Frame n = only_frame(r, 1);
        EXPECT_EQ(n.code, 5);
        EXPECT_EQ(n.text, "not a rendezvous frame");
        // The host then closes it: no trace is left in any mailbox.
        hub.close(1);
        EXPECT_TRUE(hub.mailboxes.empty());
        EXPECT_EQ(hub.conns.size(), 1u);
    }
}

TEST(RendezvousHub, ReopenKeepsSubscriptionsAndRefillsTokens) {
    Hub hub(limits());
    hub.open(1);
    send(hub, 1, sub_frame({box(1)}, false));
    // Nobody listens on box 2, yet both posts are charged: tokens are spent for posting, not for
    // delivery.
    send(hub, 1, post(2, 0));
    send(hub, 1, post(2, 0));
    EXPECT_LT(hub.conns[1].tokens, 1.0);
    // Opening a number that is already open is no error: it is welcomed again with a full bucket
    // and its subscriptions intact.
    EXPECT_EQ(only_frame(hub.open(1), 1).type, kWelcome);
    EXPECT_EQ(hub.conns[1].tokens, 2.0);
    EXPECT_EQ(hub.conns[1].subs.size(), 1u);
    hub.close(99);  // unknown: nothing happens
    EXPECT_EQ(hub.conns.size(), 1u);
}
