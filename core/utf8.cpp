#include "core/utf8.h"

#include <cstdint>

namespace quarn {

char32_t utf8_code_point(const unsigned char* p, size_t left, size_t& length) {
    length = 0;
    if (left == 0) return 0;
    const unsigned char c = p[0];
    if (c < 0x80) return length = 1, c;
    size_t len = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return 0;
    if (left < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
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

}  // namespace quarn
