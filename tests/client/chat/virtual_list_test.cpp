// The shared list engine's pure parts: which rows a frame lays out and which it steps over, and
// finding a row by id when the rows changed since the index was built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/chat/virtual_list.h"

using namespace quarn::client;

namespace {

// The walk as text: "d3" a row drawn, "s0-3" rows [0, 3) stepped over.
std::string walk(size_t n, HeightIndex::Span near, size_t keep) {
    std::string out;
    walk_rows(
        n, near, keep,
        [&](size_t a, size_t b) { out += "s" + std::to_string(a) + "-" + std::to_string(b) + " "; },
        [&](size_t i) { out += "d" + std::to_string(i) + " "; });
    return out;
}

}  // namespace

TEST(ListWalk, EveryRowIsDrawnOrSteppedOverOnceInOrderWithTheKeptRowWhereverItLies) {
    struct Case {
        size_t n;
        HeightIndex::Span near;
        size_t keep;
        const char* want;
    } cases[] = {
        {0, {0, 0}, 0, ""},
        {5, {0, 5}, 5, "d0 d1 d2 d3 d4 "},
        {6, {2, 4}, 6, "s0-2 d2 d3 s4-6 "},
        {6, {2, 4}, 0, "d0 s1-2 d2 d3 s4-6 "},
        {6, {2, 4}, 1, "s0-1 d1 d2 d3 s4-6 "},  // just above the view: no empty step between
        {6, {2, 4}, 3, "s0-2 d2 d3 s4-6 "},  // already near: drawn once
        {6, {2, 4}, 4, "s0-2 d2 d3 d4 s5-6 "},
        {6, {2, 4}, 5, "s0-2 d2 d3 s4-5 d5 "},
        {6, {6, 6}, 2, "s0-2 d2 s3-6 "},  // nothing near, the kept row still drawn
        {6, {0, 0}, 6, "s0-6 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk(c.n, c.near, c.keep), c.want) << c.n << " [" << c.near.first << ", " << c.near.last << ") keep " << c.keep;
}

TEST(RowIndex, FindsRowsByIdOnlyWhereTheyStillAreAndRebuildsOnANewKey) {
    std::vector<uint64_t> ids = {10, 0, 30, 20};  // out of order, one row without an id
    auto id_at = [&](size_t i) { return ids[i]; };
    RowIndex index;
    int heights_read = 0;
    auto height = [&](size_t) { return ++heights_read, 20.0f; };
    EXPECT_TRUE(index.sync({1, ids.size(), 10, 20, 500, 13, 0}, id_at, height));
    EXPECT_FALSE(index.sync({1, ids.size(), 10, 20, 500, 13, 0}, id_at, height)) << "same key: kept";
    EXPECT_EQ(heights_read, 4);
    EXPECT_DOUBLE_EQ(index.heights.prefix(4), 80.0);
    EXPECT_EQ(index.index_of(30, ids.size(), id_at), 2u);
    EXPECT_EQ(index.index_of(0, ids.size(), id_at), ids.size()) << "a row without an id is found by none";
    EXPECT_EQ(index.index_of(99, ids.size(), id_at), ids.size());
    // The row without an id is numbered, and another row leaves its place, under the same key.
    ids[1] = 40;
    ids[2] = 50;
    EXPECT_EQ(index.index_of(40, ids.size(), id_at), ids.size()) << "not known until noted";
    EXPECT_EQ(index.index_of(30, ids.size(), id_at), ids.size()) << "a place the rows no longer hold";
    index.note(1, 40);
    EXPECT_EQ(index.index_of(40, ids.size(), id_at), 1u);
    EXPECT_EQ(index.index_of(20, 2, id_at), 2u) << "a row past the rows held now is not found";
    EXPECT_TRUE(index.sync({1, ids.size(), 10, 20, 501, 13, 0}, id_at, height)) << "another width";
    EXPECT_EQ(index.index_of(50, ids.size(), id_at), 2u);
}

TEST(ListGroups, ARowJoinsThePreviousOnlyFromTheSameSenderWithinTheGapAndNotStandingAlone) {
    struct Case {
        uint32_t prev_sender;
        int64_t prev_time;
        uint32_t sender;
        int64_t time;
        bool alone;
        bool joins;
    } cases[] = {
        {7, 1000, 7, 1000, false, true},
        {7, 1000, 7, 1000 + kGroupGapMs, false, true},  // the longest pause that still joins
        {7, 1000, 7, 1001 + kGroupGapMs, false, false},
        {7, 1000, 8, 1000, false, false},  // another sender
        {7, 1000, 7, 1000, true, false},   // a reply or a forward stands alone
        {7, 5000, 7, 1000, false, true},   // a clock that went back keeps the group
    };
    for (const Case& c : cases)
        EXPECT_EQ(joins_previous(c.prev_sender, c.prev_time, c.sender, c.time, c.alone), c.joins)
            << c.prev_sender << "@" << c.prev_time << " then " << c.sender << "@" << c.time << (c.alone ? " alone" : "");
}
