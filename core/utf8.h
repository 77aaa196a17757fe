// The one rule for telling valid UTF-8 from stray bytes, for every place that cleans or cuts text.
#pragma once

#include <cstddef>

namespace quarn {

// Length in bytes of the character at `p` (at most `left` bytes there), or 0 when the bytes
// are not valid UTF-8: cut sequences, overlong forms, surrogates and values past U+10FFFF.
size_t utf8_char_length(const unsigned char* p, size_t left);

}  // namespace quarn
