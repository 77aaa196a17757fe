// The slot ring under the channel stores and the inbox, held against std::deque through a long
// mixed run: wrapping, growing while wrapped, recycling the front and erasing in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>

#include "client/state/message_ring.h"

namespace {

// A small cap, so that the run often holds a full ring.
using Ring = quarn::client::MessageRing<std::string, 10>;

void expect_same(const Ring& ring, const std::deque<std::string>& want, int step) {
    ASSERT_EQ(ring.size(), want.size()) << "step " << step;
    ASSERT_TRUE(std::equal(ring.begin(), ring.end(), want.begin())) << "step " << step;
    ASSERT_TRUE(std::equal(ring.rbegin(), ring.rend(), want.rbegin())) << "step " << step;
}

}  // namespace

TEST(MessageRing, MatchesADequeThroughMixedOperations) {
    Ring ring;
    std::deque<std::string> want;
    std::mt19937 rng(15);
    // Long enough texts to live on the heap, so a slot that kept a dropped text would show.
    const auto text = [](int i) { return "a text long enough for the heap, number " + std::to_string(i); };
    // Held full at its cap, the ring turns over in place.
    for (int i = 0; i < 10; ++i) ring.push_back(text(i)), want.push_back(text(i));
    for (int i = 10; i < 35; ++i) {
        ring.recycle_front() = text(i);
        want.pop_front();
        want.push_back(text(i));
        expect_same(ring, want, i);
    }
    EXPECT_EQ(ring.capacity(), 10u);
    for (int step = 0; step < 4000; ++step) {
        const int op = int(rng() % 10);
        if (op < 3 || want.empty()) {
            ring.push_back(text(step));
            want.push_back(text(step));
        } else if (op < 5) {
            ring.push_front(text(step));
            want.push_front(text(step));
        } else if (op == 5) {
            ring.pop_front();
            want.pop_front();
        } else if (op == 6) {
            ring.pop_back();
            want.pop_back();
        } else if (op == 7) {  // the oldest's slot overwritten as the newest
            ring.recycle_front() = text(step);
            want.pop_front();
            want.push_back(text(step));
        } else if (op == 8) {
            const size_t at = rng() % want.size();
            ring.erase(ring.begin() + std::ptrdiff_t(at));
            want.erase(want.begin() + std::ptrdiff_t(at));
        } else {
            const char digit = char('0' + rng() % 10);
            erase_if(ring, [&](const std::string& s) { return s.back() == digit; });
            std::erase_if(want, [&](const std::string& s) { return s.back() == digit; });
        }
        expect_same(ring, want, step);
        if (HasFatalFailure()) return;
    }
    // Copies, moves, halving searches and clear keep the same view.
    Ring copy = ring;
    expect_same(copy, want, -1);
    Ring moved = std::move(copy);
    expect_same(moved, want, -2);
    std::sort(want.begin(), want.end());
    std::sort(moved.begin(), moved.end());
    expect_same(moved, want, -3);
    if (!want.empty()) {
        EXPECT_TRUE(std::binary_search(moved.begin(), moved.end(), want[want.size() / 2]));
    }
    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved.push_back("x");
    EXPECT_EQ(moved.front(), "x");
}

// A removed element's slot gives its memory back at once; reused slots start empty.
TEST(MessageRing, FreedSlotsHoldNothing) {
    Ring ring;
    for (int i = 0; i < 3; ++i) ring.push_back(std::string(100, char('a' + i)));
    ring.pop_front();
    ring.pop_back();
    EXPECT_TRUE(ring.emplace_back().empty());
    EXPECT_TRUE(ring.emplace_front().empty());
    ring.resize(6);
    ASSERT_EQ(ring.size(), 6u);
    EXPECT_EQ(ring[1], std::string(100, 'b'));
    for (size_t i = 3; i < 6; ++i) EXPECT_TRUE(ring[i].empty());
}

// A store with a message or two takes a few slots, not a page's worth: a large server has a
// thousand of them after sign-in. Growing on keeps every element in order.
TEST(MessageRing, FewElementsTakeFewSlots) {
    quarn::client::MessageRing<std::string, 500> ring;
    ring.push_back("one");
    EXPECT_LE(ring.capacity(), 4u);
    for (int i = 0; i < 600; ++i) i % 2 ? ring.push_back(std::to_string(i)) : ring.push_front(std::to_string(i));
    EXPECT_EQ(ring.size(), 601u);
    EXPECT_EQ(ring.front(), "598");
    EXPECT_EQ(ring.back(), "599");
    EXPECT_EQ(ring[300], "one");
}
