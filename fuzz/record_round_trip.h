// Shared body of the record fuzz targets: the first byte picks a record, the rest is its
// payload. A payload that decodes must re-encode into bytes that decode to the same encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/binary_io.h"

namespace fuzzrec {

using RoundTrip = void (*)(const uint8_t*, size_t);

template <class T>
void round_trip(const uint8_t* data, size_t size) {
    quarn::BinaryReader r(data, size);
    T first{};
    if (!deserialize(r, first)) return;
    quarn::BinaryWriter w;
    serialize(w, first);

    quarn::BinaryReader again(w.buffer);
    T second{};
    if (!deserialize(again, second) || again.failed) std::abort();
    quarn::BinaryWriter w2;
    serialize(w2, second);
    if (w2.buffer != w.buffer) std::abort();
}

// The record among T... that `which` names, as a round trip.
template <class... T>
void pick(uint8_t which, const uint8_t* data, size_t size) {
    static constexpr RoundTrip table[] = {&round_trip<T>...};
    table[which % sizeof...(T)](data, size);
}

template <size_t N>
int run(const RoundTrip (&table)[N], const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    table[data[0] % N](data + 1, size - 1);
    return 0;
}

}  // namespace fuzzrec
