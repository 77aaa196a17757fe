/*
 * Runs whole connections between two peers in one process and checks how they end and what they
 * leave behind. One test repeats an open, send and close cycle and compares the process's
 * descriptors and threads with a baseline; the others close a channel whose peer has gone silent,
 * drop a connection without closing it, and leave a link idle. State changes are polled with time
 * limits, because they follow the call that causes them with a delay.
 */
#include "rtc_harness.h"

#include <filesystem>

using namespace rtctest;

namespace {

// The iterator skips . and .. but holds a descriptor of its own while it runs, so a count of
// /proc/self/fd includes it. The counts before and after both do, and the comparison stays even.
size_t entries(const char* dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// One connection with a channel that opens, carries a message and closes.
void one_cycle() {
    Peer a, b;
    wire(a, b);
    auto ch = a.pc->createDataChannel("ctl");
    auto ch_b = b.incoming_channel("ctl");
    ASSERT_TRUE(ch_b);
    ASSERT_TRUE(wait_until([&] { return ch->isOpen() && ch_b->isOpen(); }));
    Inbox inbox;
    inbox.attach(ch_b);
    ASSERT_TRUE(ch->send(std::string("ping")));
    ASSERT_TRUE(wait_until([&] { return inbox.count() == 1; }));
    a.pc->close();
    ASSERT_TRUE(wait_until([&] { return b.pc->state() == PeerConnection::State::Closed; }, 5s));
    // inbox is declared last and so destroyed before ch_b; its handler must be gone by then.
    ch_b->onMessage(nullptr);
}

}  // namespace

TEST(Lifecycle, TwoHundredOpenCloseCyclesLeakNoThreadsOrDescriptors) {
    one_cycle();  // the network thread and the process-wide state come up once
    std::this_thread::sleep_for(100ms);
    size_t fds = entries("/proc/self/fd"), threads = entries("/proc/self/task");
    for (int i = 0; i < 200; ++i) {
        one_cycle();
        // A failed ASSERT inside one_cycle() returns only from that function, so without this
        // check the loop would run on through the remaining cycles.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "cycle " << i;
            return;
        }
    }
    // Agents release their sockets asynchronously after close.
    EXPECT_TRUE(wait_until([&] { return entries("/proc/self/fd") <= fds; }, 5s))
        << entries("/proc/self/fd") << " descriptors, " << fds << " before";
    EXPECT_LE(entries("/proc/self/task"), threads);
}

TEST(Lifecycle, ClosingCompletesWhenThePeerNeverAnswers) {
    Peer a, b;
    wire(a, b);
    auto ch = a.pc->createDataChannel("ctl");
    auto ch_b = b.incoming_channel("ctl");
    ASSERT_TRUE(ch_b);
    ASSERT_TRUE(wait_until([&] { return ch->isOpen() && ch_b->isOpen(); }));
    // From now on nothing b's SCTP sends arrives.
    set_test_impairment(*b.pc, 1.0, 0);
    std::atomic<bool> closed{false};
    ch->onClosed([&] { closed = true; });
    auto start = std::chrono::steady_clock::now();
    ch->close();
    // The wait outlasts the 5 s bound below: a close after 5.5 s gets past here and fails on the
    // bound instead.
    ASSERT_TRUE(wait_until([&] { return closed.load(); }, 6s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    a.pc->close();
    EXPECT_TRUE(wait_until([&] { return a.pc->state() == PeerConnection::State::Closed; }, 1s));
}

TEST(Lifecycle, DroppingAnOpenConnectionClosesItForThePeer) {
    Peer b;
    std::shared_ptr<DataChannel> ch;
    {
        Peer a;
        wire(a, b);
        // ch is declared outside the scope, so the channel object outlives a and can still be
        // asked for its state.
        ch = a.pc->createDataChannel("ctl");
        ASSERT_TRUE(wait_until([&] { return ch->isOpen(); }));
    }
    EXPECT_TRUE(wait_until([&] { return b.pc->state() == PeerConnection::State::Closed; }, 5s));
    EXPECT_TRUE(wait_until([&] { return ch->isClosed(); }, 1s));
}

TEST(Lifecycle, IdleLinkStaysConnectedPastTheSilenceLimit) {
    Peer a, b;
    wire(a, b);
    auto ch = a.pc->createDataChannel("ctl");
    auto ch_b = b.incoming_channel("ctl");
    ASSERT_TRUE(ch_b);
    ASSERT_TRUE(wait_until([&] { return ch->isOpen() && ch_b->isOpen(); }));
    // Nothing is sent for longer than a dead peer is given; heartbeats keep the link alive.
    std::this_thread::sleep_for(12s);
    EXPECT_EQ(a.pc->state(), PeerConnection::State::Connected);
    EXPECT_EQ(b.pc->state(), PeerConnection::State::Connected);
    Inbox inbox;
    inbox.attach(ch_b);
    ASSERT_TRUE(ch->send(std::string("awake")));
    EXPECT_TRUE(wait_until([&] { return inbox.count() == 1; }));
}
