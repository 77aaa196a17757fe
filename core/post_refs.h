// References to other posts written as ">>" and a post number, and the names of a
// post number's run of equal final digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

constexpr size_t kMaxPostRefs = 10;

// True when a reference starts at byte `pos`; then `value` is the post number and
// `length` the bytes it spans (2 + digits).
bool match_post_ref(const std::string& text, size_t pos, uint64_t& value, size_t& length);

// Distinct post numbers in order of first appearance, at most kMaxPostRefs; references
// inside inline code or fenced blocks do not count.
std::vector<uint64_t> parse_post_refs(const std::string& text);

// Length of the run of equal final decimal digits, at least 1.
int post_number_repeats(uint64_t number);

// "dubs", "trips", ... for a run; null for 0 and 1.
const char* post_number_get_name(int run);

}  // namespace quarn
