/*
 * Covers post references of the form >>number at three levels: matching one at a given position,
 * collecting the distinct ones of a whole text, and naming the run of equal digits that ends a
 * post number. The collecting tests add what a single match cannot know, namely code spans,
 * fences, repeats and the limit of ten.
 */
#include "core/post_refs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace quarn;

namespace {

// The value and length are compared only for rows that are found.
struct MatchCase {
    const char* text;
    size_t pos;
    bool found;
    uint64_t value;
    size_t length;
};

TEST(PostRefs, MatchesOnlyStandaloneReferences) {
    // Leading zeros count towards the length but not the value: >>007 is post 7 with length 5. The
    // value must lie between 1 and 9223372036854775807.
    const MatchCase cases[] = {
        {">>1234", 0, true, 1234, 6},
        {"(>>12)", 1, true, 12, 4},
        {">>12.", 0, true, 12, 4},
        {">>007", 0, true, 7, 5},
        {"a >>5", 2, true, 5, 3},
        {">>>12", 0, false, 0, 0},
        {">>>12", 1, false, 0, 0},  // a ">" just before
        {"a>>12", 1, false, 0, 0},
        {"_>>12", 1, false, 0, 0},
        {">>12a", 0, false, 0, 0},
        {">>12_", 0, false, 0, 0},
        {">>12>", 0, false, 0, 0},
        {">>0", 0, false, 0, 0},
        {">>", 0, false, 0, 0},  // ends with the two signs
        {"x >>", 2, false, 0, 0},
        {">> 12", 0, false, 0, 0},
        {"> >12", 0, false, 0, 0},
        {">>1", 5, false, 0, 0},  // past the end
        {">>9223372036854775807", 0, true, 9223372036854775807ull, 21},
        {">>9223372036854775808", 0, false, 0, 0},   // 19 digits above the signed limit
        {">>9999999999999999999", 0, false, 0, 0},
        {">>12345678901234567890", 0, false, 0, 0},  // 20 digits
        {">>0000000000000000001", 0, true, 1, 21},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.pos));
        // No row expects 99, so a match that leaves either output unset is caught.
        uint64_t value = 99;
        size_t length = 99;
        ASSERT_EQ(match_post_ref(c.text, c.pos, value, length), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(length, c.length);
        }
    }
}

struct ParseCase {
    const char* text;
    std::vector<uint64_t> refs;
};

TEST(PostRefs, ParsesDistinctReferencesOutsideCode) {
    // References come in order of first appearance. In ">>10>>11 >>12" the first is followed by a
    // sign and the second preceded by a digit, so neither stands alone and only 12 remains.
    const ParseCase cases[] = {
        {">>1 >>1 >>2", {1, 2}},
        {"", {}},
        {"ends with >>", {}},
        {"`>>1` >>2", {2}},
        {"`>>1 >>2", {}},          // an unclosed backtick hides the rest of its line
        {"`>>1\n>>2", {2}},        // ... and only of its line
        {"a `b` c `>>3` >>4 `x", {4}},
        {"```\n>>1\n```\n>>2", {2}},
        {"``` >>1\n>>2\n```", {}},  // the fence line itself is never searched
        {"```cpp\n>>1\n```x >>5\n>>6", {6}},
        {"``\n>>7", {7}},           // two backticks do not open a fence
        {" ```\n>>8", {8}},         // nor three that do not start the line
        {">>1\r\n>>2", {1, 2}},
        {">>10>>11 >>12", {12}},
        {">>5\n>>5\n>>6", {5, 6}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_post_refs(c.text), c.refs);
    }
}

TEST(PostRefs, StopsAtTenNumbers) {
    std::string text;
    for (int i = 1; i <= 11; ++i) text += ">>" + std::to_string(i) + " ";
    const std::vector<uint64_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(parse_post_refs(text), want);

    // Repeats do not count towards the ten, and the limit applies in the middle of a line.
    std::string repeats = ">>1 >>1 >>1 ";
    // If repeats counted, the three 1s and then 2 to 8 would fill the limit and the list would end
    // at 8.
    for (int i = 2; i <= 12; ++i) repeats += ">>" + std::to_string(i) + " ";
    std::vector<uint64_t> first_ten;
    for (uint64_t i = 1; i <= 10; ++i) first_ten.push_back(i);
    EXPECT_EQ(parse_post_refs(repeats), first_ten);
}

TEST(PostRefs, CountsRunsOfFinalDigits) {
    // Only the run at the very end counts: 1222 gives 3 but 2221 gives 1. Zero is a single digit,
    // and the row of twenty ones still fits in 64 bits.
    const std::pair<uint64_t, int> cases[] = {
        {0, 1}, {7, 1}, {10, 1}, {11, 2}, {1000, 3}, {7777, 4}, {1234, 1}, {1222, 3}, {2221, 1},
        {99999, 5}, {10000000000ull, 10}, {18446744073709551615ull, 1}, {11111111111111111111ull, 20},
    };
    for (const auto& [n, run] : cases) EXPECT_EQ(post_number_repeats(n), run) << n;
}

TEST(PostRefs, NamesRuns) {
    // A run below two has no name, except that a negative one shares the name for ten and more.
    const std::pair<int, const char*> cases[] = {
        {0, nullptr}, {1, nullptr}, {2, "dubs"}, {3, "trips"}, {4, "quads"}, {5, "quints"}, {6, "sexts"},
        {7, "septs"}, {8, "octs"}, {9, "nons"}, {10, "decs"}, {20, "decs"}, {-1, "decs"},
    };
    for (const auto& [run, name] : cases) {
        const char* got = post_number_get_name(run);
        if (!name) {
            EXPECT_EQ(got, nullptr) << run;
        } else {
            ASSERT_NE(got, nullptr) << run;
            EXPECT_STREQ(got, name) << run;
        }
    }
}

}  // namespace
