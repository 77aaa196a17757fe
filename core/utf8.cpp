/*
 * Decodes, measures, encodes and filters UTF-8 text. One decoder holds the validity rule and
 * reports failure by a length of 0, because a code point of 0 is also a valid NUL character. The
 * length helper and both text filters go through that decoder, and the filters step forward by the
 * length it returns. When that length is 0 they have to advance one byte or stop themselves, or
 * their loops would never end.
 */
#include "core/utf8.h"

#include <algorithm>
#include <cstdint>

namespace quarn {

char32_t utf8_code_point(const unsigned char* p, size_t left, size_t& length) {
    length = 0;
    if (left == 0) return 0;
    const unsigned char c = p[0];
    if (c < 0x80) return length = 1, c;
    size_t len = 0;
    uint32_t cp = 0;
    // C0 and C1 could only begin overlong forms, and leads above F4 only values past U+10FFFF, so
    // they are refused here. For E2 82 AC, cp starts as 2, becomes 0x82, then 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return 0;
    if (left < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // These values pass the lead and continuation tests: E0 80 80 gives 0, ED A0 80 gives 0xD800
    // and F4 90 80 80 gives 0x110000.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    length = len;
    return cp;
}

size_t utf8_char_length(const unsigned char* p, size_t left) {
    size_t length = 0;
    utf8_code_point(p, left, length);
    return length;
}

void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// The bytes at `p` begin a sequence that the end of the text cuts short: a lead byte that asks
// for more bytes than are left, followed by continuation bytes only.
bool cut_off_at_end(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    // A byte that is no lead gets 0, which never exceeds `left`, so it counts as malformed and not
    // as cut off.
    const size_t want = c >= 0xF0 && c <= 0xF7 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC0 && c <= 0xDF ? 2 : 0;
    if (want <= left) return false;
    for (size_t k = 1; k < left; ++k)
        if ((p[k] & 0xC0) != 0x80) return false;
    return true;
}

bool is_direction_control(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string printable_line(std::string_view in, size_t max_chars) {
    std::string out;
    out.reserve(std::min(in.size(), max_chars * 4 + 3));
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    size_t chars = 0;
    for (size_t i = 0; i < in.size();) {
        // Tested only while input remains: with a limit of 3, "abc" stays whole and "abcd" becomes
        // "abc...".
        if (chars == max_chars) {
            out += "...";
            break;
        }
        size_t len = 0;
        const char32_t cp = utf8_code_point(p + i, in.size() - i, len);
        if (len == 0 && cut_off_at_end(p + i, in.size() - i)) break;
        if (len != 0 && is_direction_control(cp)) {
            // Skipped before the count goes up, so a direction control uses none of `max_chars`.
            i += len;
            continue;
        }
        ++chars;
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            out += ' ';
            i += len;
        } else {
            out.append(in, i, len);
            i += len;
        }
    }
    return out;
}

std::string shown_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t i = 0; i < name.size();) {
        size_t len = 0;
        const char32_t cp = utf8_code_point(p + i, name.size() - i, len);
        if (len == 0) {
            // Copies one byte and retries at the next, so a valid character after a stray byte is
            // still recognised.
            out += name[i++];
            continue;
        }
        if (!(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029))
            out.append(name, i, len);
        i += len;
    }
    return out;
}

std::string window_title(std::string_view head, std::string_view outside) {
    return std::string(head) + printable_line(outside, kWindowTitleChars);
}

}  // namespace quarn
