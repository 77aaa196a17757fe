// Shared body of the record fuzz targets: the first byte picks a record, the rest is its payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/binary_io.h"

namespace fuzzrec {

using Check = void (*)(const uint8_t*, size_t);

// A record that decodes must encode to bytes that decode again, and to the same bytes twice.
template <class T>
void roundtrip(const uint8_t* data, size_t size) {
    quarn::BinaryReader r(data, size);
    T first{};
    if (!deserialize(r, first)) return;
    quarn::BinaryWriter w1;
    serialize(w1, first);
    quarn::BinaryReader r2(w1.buffer);
    T second{};
    if (!deserialize(r2, second)) std::abort();
    quarn::BinaryWriter w2;
    serialize(w2, second);
    if (w1.buffer != w2.buffer) std::abort();
}

template <size_t N>
int dispatch(const Check (&checks)[N], const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    checks[data[0] % N](data + 1, size - 1);
    return 0;
}

}  // namespace fuzzrec
