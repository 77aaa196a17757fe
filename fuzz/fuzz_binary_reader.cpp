// Drives the reader primitives and list rules in the order the input's first bytes choose.
#include <cstddef>
#include <cstdint>

#include "core/binary_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Both readers start at byte 0, so the up to 16 bytes that choose operations are also the
    // first data `r` reads.
    quarn::BinaryReader ops(data, size < 16 ? size : 16);
    quarn::BinaryReader r(data, size);
    for (int i = 0; i < 16 && !ops.at_end(); ++i) {
        // A byte of 11 gives 2 and calls read_bytes. Nothing tests `r` between calls, so reads
        // after its data has run out are exercised too.
        switch (ops.read_u8() % 9) {
        case 0: r.read_u64(); break;
        case 1: r.read_string(); break;
        case 2: r.read_bytes(); break;
        case 3: { std::vector<uint32_t> v; quarn::read_list(r, v); break; }
        case 4: { std::vector<std::string> v; quarn::read_list(r, v, quarn::list32(1000)); break; }
        case 5: { uint8_t b[16]; r.read_raw(b, sizeof b); break; }
        case 6: { std::vector<std::vector<uint8_t>> v; quarn::read_list(r, v, quarn::kList8); break; }
        case 7: r.read_f32(); break;
        default: r.read_bool(); break;
        }
    }
    return 0;
}
