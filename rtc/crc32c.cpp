#include "rtc/crc32c.h"

#include <cstring>

namespace quarn::rtc {

namespace {

struct Table {
    uint32_t t[8][256];
    Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
    }
};

const Table& table() {
    static const Table t;
    return t;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc_hw(uint32_t crc, const uint8_t* p, size_t n) {
    uint64_t c = crc;
    while (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        c = __builtin_ia32_crc32di(c, v);
        p += 8;
        n -= 8;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    while (n--) c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32;
}

bool have_sse42() {
    static const bool yes = __builtin_cpu_supports("sse4.2");
    return yes;
}
#endif

uint32_t crc_sw(uint32_t crc, const uint8_t* p, size_t n) {
    const auto& t = table().t;
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
              t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
    return crc;
}

// The checksum field holds the CRC's bytes least significant first.
uint32_t to_field(uint32_t crc) {
    uint8_t b[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                    static_cast<uint8_t>(crc >> 24)};
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

}  // namespace

uint32_t crc32c_portable(const uint8_t* data, size_t size) {
    return to_field(~crc_sw(0xffffffffu, data, size));
}

uint32_t crc32c(const uint8_t* data, size_t size) {
#if defined(__x86_64__)
    if (have_sse42()) return to_field(~crc_hw(0xffffffffu, data, size));
#endif
    return crc32c_portable(data, size);
}

}  // namespace quarn::rtc
