// The one rule for telling valid UTF-8 from stray bytes, for every place that cleans or cuts text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

// Length in bytes of the character at `p` (at most `left` bytes there), or 0 when the bytes
// are not valid UTF-8: cut sequences, overlong forms, surrogates and values past U+10FFFF.
size_t utf8_char_length(const unsigned char* p, size_t left);

// The code point of the character at `p` and, in `length`, its length by the same rule; 0 and a
// length of 0 when the bytes are not valid UTF-8.
char32_t utf8_code_point(const unsigned char* p, size_t left, size_t& length);

// Appends the UTF-8 bytes of `cp` (a code point up to U+10FFFF) to `out`.
void utf8_append(std::string& out, char32_t cp);

// Outside text shown on one line (a toast, a window title): control characters (C0, DEL, C1)
// and the line and paragraph separators U+2028 and U+2029 become spaces, the direction controls
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) are left out, a malformed UTF-8
// byte becomes U+FFFD (a character cut off at the very end, as by a byte limit, is left out),
// and a text longer than `max_chars` characters is cut with "...".
std::string printable_line(std::string_view text, size_t max_chars);

// A user's name as drawn on one line (the member list, a message's author, a DM's header): the
// characters that break or control a line (C0 and C1 controls, among them NEL U+0085, DEL, and
// the line and paragraph separators U+2028 and U+2029) are left out; the rest, malformed bytes
// too, is kept as it is.
std::string shown_name(std::string_view name);

// A window's title that names something from outside (a server, a streamer): `head`, then
// `outside` as printable_line makes it, cut to kWindowTitleChars characters.
constexpr size_t kWindowTitleChars = 100;
std::string window_title(std::string_view head, std::string_view outside);

}  // namespace quarn
