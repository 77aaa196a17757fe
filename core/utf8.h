// The one rule for telling valid UTF-8 from stray bytes, for every place that cleans or cuts text.
#pragma once

#include <cstddef>

namespace quarn {

// Length in bytes of the character at `p` (at most `left` bytes there), or 0 when the bytes
// are not valid UTF-8: cut sequences, overlong forms, surrogates and values past U+10FFFF.
size_t utf8_char_length(const unsigned char* p, size_t left);

// The code point of the character at `p` and, in `length`, its length by the same rule; 0 and a
// length of 0 when the bytes are not valid UTF-8.
char32_t utf8_code_point(const unsigned char* p, size_t left, size_t& length);

}  // namespace quarn
