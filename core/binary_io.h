// Little-endian wire encoding: the frame envelope, BinaryWriter and BinaryReader,
// and the list and optional-tail rules every record codec shares.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "core/message_type.h"

namespace quarn {

static_assert(std::endian::native == std::endian::little, "the codec copies little-endian values as they are");

constexpr uint16_t kProtocolVersion = 6;
constexpr size_t kEnvelopeSize = 8;
constexpr uint32_t kMaxPayloadSize = 16u * 1024u * 1024u;

// 16 bytes naming a media session (voice, calls, streams); never all zero when made locally.
using SessionToken = std::array<uint8_t, 16>;

// The length write_string keeps of a text longer than 65535 bytes.
size_t cut_text_length(const std::string& s);
// Bytes of `s` that write_string puts after its length.
inline size_t text_length(const std::string& s) { return s.size() <= 0xFFFF ? s.size() : cut_text_length(s); }

class BinaryWriter {
public:
    std::vector<uint8_t> buffer;

    BinaryWriter() = default;
    // A writer whose buffer starts with room for the frame envelope, which build_packet then fills
    // in place. `buffer` holds those bytes too; `data()` and `size()` are the payload's.
    static BinaryWriter for_packet(size_t payload_capacity = 0) {
        BinaryWriter w;
        w.buffer.reserve(kEnvelopeSize + payload_capacity);
        w.buffer.resize(kEnvelopeSize);
        w.start_ = kEnvelopeSize;
        return w;
    }

    void write_u8(uint8_t v) { buffer.push_back(v); }
    void write_u16(uint16_t v) { put(&v, 2); }
    void write_u32(uint32_t v) { put(&v, 4); }
    void write_u64(uint64_t v) { put(&v, 8); }
    void write_i64(int64_t v) { put(&v, 8); }
    void write_f32(float v) { put(&v, 4); }
    void write_bool(bool v) { buffer.push_back(v ? 1 : 0); }
    // Longer than 65535 bytes: cut to the longest prefix that does not split a UTF-8 sequence.
    void write_string(const std::string& s) {
        const size_t k = text_length(s);
        uint8_t* p = extend(2 + k);
        const uint16_t n = static_cast<uint16_t>(k);
        std::memcpy(p, &n, 2);
        if (k) std::memcpy(p + 2, s.data(), k);
    }
    void write_bytes(const std::vector<uint8_t>& v) { write_bytes(v.data(), v.size()); }
    void write_bytes(const uint8_t* data, uint64_t length) {
        uint8_t* p = extend(4 + length);
        const uint32_t n = static_cast<uint32_t>(length);
        std::memcpy(p, &n, 4);
        if (length) std::memcpy(p + 4, data, length);
    }
    void write_raw(const void* data, uint64_t length) { put(data, length); }

    // `n` more bytes at the end for the caller to fill, e.g. through a RawWriter: one resize for a
    // run of fields whose size is known beforehand.
    // Out of line, like put: inlined, the vector's growth misleads GCC's overflow warnings.
    uint8_t* extend(size_t n);

    size_t size() const { return buffer.size() - start_; }
    const uint8_t* data() const { return buffer.data() + start_; }
    bool has_envelope_room() const { return start_ == kEnvelopeSize; }

private:
    size_t start_ = 0;

    friend std::vector<uint8_t> build_packet(MessageType type, BinaryWriter&& writer, uint16_t version);

    // Growing a vector is a call either way; records that are sized first avoid it (RawWriter).
    void put(const void* p, size_t n);
};

// Writes into bytes already sized by BinaryWriter::extend, with no checks: the caller computed
// the exact size of what it writes (see wire_size below).
struct RawWriter {
    uint8_t* p;

    template <class T>
    void write_fixed(T v) {
        std::memcpy(p, &v, sizeof(T));
        p += sizeof(T);
    }
    void write_u8(uint8_t v) { *p++ = v; }
    void write_u16(uint16_t v) { write_fixed(v); }
    void write_u32(uint32_t v) { write_fixed(v); }
    void write_u64(uint64_t v) { write_fixed(v); }
    void write_i64(int64_t v) { write_fixed(v); }
    void write_f32(float v) { write_fixed(v); }
    void write_bool(bool v) { *p++ = v ? 1 : 0; }
    void write_string(const std::string& s) {
        const size_t k = text_length(s);
        write_u16(static_cast<uint16_t>(k));
        write_raw(s.data(), k);
    }
    void write_bytes(const std::vector<uint8_t>& v) {
        write_u32(static_cast<uint32_t>(v.size()));
        write_raw(v.data(), v.size());
    }
    void write_raw(const void* data, size_t n) {
        if (n) std::memcpy(p, data, n);
        p += n;
    }
};

class BinaryReader {
public:
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    bool failed = false;

    BinaryReader(const uint8_t* d, uint64_t n) : data(d), size(n) {}
    explicit BinaryReader(const std::vector<uint8_t>& v) : data(v.data()), size(v.size()) {}

    uint8_t read_u8() { return fixed<uint8_t>(); }
    uint16_t read_u16() { return fixed<uint16_t>(); }
    uint32_t read_u32() { return fixed<uint32_t>(); }
    uint64_t read_u64() { return fixed<uint64_t>(); }
    int64_t read_i64() { return fixed<int64_t>(); }
    float read_f32() { return fixed<float>(); }
    bool read_bool() { return fixed<uint8_t>() != 0; }
    std::string read_string();
    std::vector<uint8_t> read_bytes();
    // In-place forms of the two above: no temporary, same rules. The whole text in bounds is
    // checked once and copied once; everything else takes the out-of-line path.
    void read_string_into(std::string& out) {
        if (pos + 2 <= size && !failed) {
            uint16_t n;
            std::memcpy(&n, data + pos, 2);
            if (pos + 2 + n <= size) {
                if (n == 0)
                    out.clear();
                else
                    out.assign(reinterpret_cast<const char*>(data + pos + 2), n);
                pos += 2 + uint64_t{n};
                return;
            }
        }
        read_string_slow(out);
    }
    void read_bytes_into(std::vector<uint8_t>& out) {
        if (pos + 4 <= size && !failed) {
            uint32_t n;
            std::memcpy(&n, data + pos, 4);
            if (pos + 4 + n <= size) {
                if (n == 0)
                    out.clear();
                else
                    out.assign(data + pos + 4, data + pos + 4 + n);
                pos += 4 + uint64_t{n};
                return;
            }
        }
        read_bytes_slow(out);
    }
    void read_raw(void* dst, uint64_t length) {
        if (pos + length > size) {
            failed = true;
            return;
        }
        if (length) std::memcpy(dst, data + pos, length);
        pos += length;
    }

    // Unread bytes; 0 when pos is past the end.
    uint64_t remaining() const { return pos < size ? size - pos : 0; }
    // End test of an optional tail: nothing left to read.
    bool at_end() const { return pos >= size; }
    bool ok() const { return !failed; }

private:
    template <class T>
    T fixed() {
        T v{};
        if (pos + sizeof(T) > size) {
            failed = true;
            return v;
        }
        std::memcpy(&v, data + pos, sizeof(T));
        pos += sizeof(T);
        return v;
    }
    bool take_length(uint64_t width, uint64_t& length);
    void read_string_slow(std::string& out);
    void read_bytes_slow(std::vector<uint8_t>& out);
};

// Envelope (u32 payload length, u16 type, u16 version) followed by the writer's bytes.
std::vector<uint8_t> build_packet(MessageType type, const BinaryWriter& writer, uint16_t version = kProtocolVersion);
// The same from a writer given up: one made with for_packet keeps its buffer, the envelope
// written into the room left for it; any other is copied as above.
std::vector<uint8_t> build_packet(MessageType type, BinaryWriter&& writer, uint16_t version = kProtocolVersion);

// ---------------------------------------------------------------------------
// Lists

// Element codecs for plain values; records supply serialize/deserialize of their own.
// Decoders can read a field per line with `if (!read_elem(r, v.field)) return false;`.
inline void write_elem(BinaryWriter& w, bool v) { w.write_bool(v); }
inline void write_elem(BinaryWriter& w, float v) { w.write_f32(v); }
inline void write_elem(BinaryWriter& w, uint8_t v) { w.write_u8(v); }
inline void write_elem(BinaryWriter& w, uint16_t v) { w.write_u16(v); }
inline void write_elem(BinaryWriter& w, uint32_t v) { w.write_u32(v); }
inline void write_elem(BinaryWriter& w, uint64_t v) { w.write_u64(v); }
inline void write_elem(BinaryWriter& w, int64_t v) { w.write_i64(v); }
inline void write_elem(BinaryWriter& w, const std::string& v) { w.write_string(v); }
inline void write_elem(BinaryWriter& w, const std::vector<uint8_t>& v) { w.write_bytes(v); }
template <size_t N>
void write_elem(BinaryWriter& w, const std::array<uint8_t, N>& v) { w.write_raw(v.data(), N); }
template <class T>
void write_elem(BinaryWriter& w, const T& v) { serialize(w, v); }

inline bool read_elem(BinaryReader& r, bool& v) { v = r.read_bool(); return !r.failed; }
inline bool read_elem(BinaryReader& r, float& v) { v = r.read_f32(); return !r.failed; }
inline bool read_elem(BinaryReader& r, uint8_t& v) { v = r.read_u8(); return !r.failed; }
inline bool read_elem(BinaryReader& r, uint16_t& v) { v = r.read_u16(); return !r.failed; }
inline bool read_elem(BinaryReader& r, uint32_t& v) { v = r.read_u32(); return !r.failed; }
inline bool read_elem(BinaryReader& r, uint64_t& v) { v = r.read_u64(); return !r.failed; }
inline bool read_elem(BinaryReader& r, int64_t& v) { v = r.read_i64(); return !r.failed; }
inline bool read_elem(BinaryReader& r, std::string& v) { r.read_string_into(v); return !r.failed; }
inline bool read_elem(BinaryReader& r, std::vector<uint8_t>& v) { r.read_bytes_into(v); return !r.failed; }
template <size_t N>
bool read_elem(BinaryReader& r, std::array<uint8_t, N>& v) { r.read_raw(v.data(), N); return !r.failed; }
template <class T>
bool read_elem(BinaryReader& r, T& v) { return deserialize(r, v); }

// Fields of a fixed width: the arithmetic ones and byte arrays.
template <class T>
struct FixedWidth : std::bool_constant<std::is_arithmetic_v<T>> {};
template <size_t N>
struct FixedWidth<std::array<uint8_t, N>> : std::true_type {};

inline void write_elem(RawWriter& w, bool v) { w.write_bool(v); }
template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
void write_elem(RawWriter& w, T v) { w.write_fixed(v); }
template <size_t N>
void write_elem(RawWriter& w, const std::array<uint8_t, N>& v) { w.write_raw(v.data(), N); }
inline void write_elem(RawWriter& w, const std::string& v) { w.write_string(v); }
inline void write_elem(RawWriter& w, const std::vector<uint8_t>& v) { w.write_bytes(v); }
template <class T, std::enable_if_t<!FixedWidth<T>::value, int> = 0>
void write_elem(RawWriter& w, const T& v) { serialize(w, v); }

// A record's fields in wire order, one element codec each; reading stops at the first failure.
// A record of fixed-width fields only is written with one resize.
template <class... F>
void write_fields(BinaryWriter& w, const F&... f) {
    if constexpr ((FixedWidth<F>::value && ...)) {
        RawWriter o{w.extend((sizeof(F) + ...))};
        (write_elem(o, f), ...);
    } else {
        (write_elem(w, f), ...);
    }
}
template <class... F>
bool read_fields(BinaryReader& r, F&... f) {
    return (read_elem(r, f) && ...);
}

// An enumerated byte at or above `limit` fails the record as a short read would.
inline bool read_enum(BinaryReader& r, uint8_t& v, uint8_t limit) {
    v = r.read_u8();
    if (r.failed) return false;
    if (v >= limit) {
        r.failed = true;
        return false;
    }
    return true;
}

enum class CountWidth : uint8_t { U8 = 1, U16 = 2, U32 = 4 };

struct ListRule {
    CountWidth width = CountWidth::U16;
    uint32_t cap = std::numeric_limits<uint32_t>::max();  // no cap
    bool cap_sets_failed = false;  // only the file-whitelist lists do this
    bool count_check = true;       // only P2pConfig's address list skips it
};
constexpr ListRule kList{};
constexpr ListRule kList8{CountWidth::U8};
constexpr ListRule list32(uint32_t cap) { return ListRule{CountWidth::U32, cap}; }

// The most elements a count of this width can say; longer lists are cut to it.
constexpr size_t count_limit(CountWidth width) {
    return width == CountWidth::U8 ? 0xFFu : width == CountWidth::U16 ? 0xFFFFu : 0xFFFFFFFFu;
}

// Writes the count in the rule's width; a list longer than the width can count is cut to what fits.
inline void write_count(BinaryWriter& w, size_t count, CountWidth width) {
    const size_t n = count < count_limit(width) ? count : count_limit(width);
    switch (width) {
    case CountWidth::U8: w.write_u8(static_cast<uint8_t>(n)); break;
    case CountWidth::U16: w.write_u16(static_cast<uint16_t>(n)); break;
    case CountWidth::U32: w.write_u32(static_cast<uint32_t>(n)); break;
    }
}

// Reads a count, then applies the cap and the count check (at most one element per byte left),
// so a hostile count never reaches an allocation.
inline bool read_count(BinaryReader& r, uint32_t& count, const ListRule& rule = kList) {
    switch (rule.width) {
    case CountWidth::U8: count = r.read_u8(); break;
    case CountWidth::U16: count = r.read_u16(); break;
    case CountWidth::U32: count = r.read_u32(); break;
    }
    if (r.failed) return false;
    if (count > rule.cap) {
        if (rule.cap_sets_failed) r.failed = true;
        return false;
    }
    if (rule.count_check && count > r.remaining()) {
        r.failed = true;
        return false;
    }
    return true;
}

template <class T>
void write_list(BinaryWriter& w, const std::vector<T>& v, const ListRule& rule = kList) {
    write_count(w, v.size(), rule.width);
    const size_t limit = count_limit(rule.width);
    const size_t n = v.size() < limit ? v.size() : limit;
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
        if (n) std::memcpy(w.extend(n * sizeof(T)), v.data(), n * sizeof(T));
    } else {
        for (size_t i = 0; i < n; ++i) write_elem(w, v[i]);
    }
}

// Records are built in place one after another in storage reserved for the checked count; a
// list that fails part way is then filled up to its count with default records, as callers of
// a failed decode have always seen it.
template <class T>
bool read_list_elements(BinaryReader& r, std::vector<T>& out, uint32_t count) {
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
        const uint64_t n = uint64_t{count} * sizeof(T);
        if (n <= r.remaining()) {
            out.resize(count);
            std::memcpy(out.data(), r.data + r.pos, n);
            r.pos += n;
            return true;
        }
    }
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_elem(r, out.emplace_back())) {
            out.resize(count);
            return false;
        }
    }
    return true;
}

// The count and an empty list stay inline: most optional lists of a message are empty.
template <class T>
inline bool read_list(BinaryReader& r, std::vector<T>& out, const ListRule& rule = kList) {
    uint32_t count = 0;
    if (!read_count(r, count, rule)) return false;
    out.clear();
    if (count == 0) return true;
    return read_list_elements(r, out, count);
}

// ---------------------------------------------------------------------------
// Sizes on the wire, for encoders that size a record first and then write it through a RawWriter.

inline size_t wire_size(const std::string& s) { return 2 + text_length(s); }
inline size_t wire_size(const std::vector<uint8_t>& v) { return 4 + v.size(); }
template <class T, std::enable_if_t<FixedWidth<T>::value, int> = 0>
constexpr size_t wire_size(const T&) { return sizeof(T); }

template <class T>
size_t list_wire_size(const std::vector<T>& v, CountWidth width = CountWidth::U16) {
    const size_t n = v.size() < count_limit(width) ? v.size() : count_limit(width);
    if constexpr (FixedWidth<T>::value) {
        return static_cast<size_t>(width) + n * sizeof(T);
    } else {
        size_t total = static_cast<size_t>(width);
        for (size_t i = 0; i < n; ++i) total += wire_size(v[i]);
        return total;
    }
}

// The raw form of write_list: the same count and cut.
template <class T>
void write_list(RawWriter& w, const std::vector<T>& v, CountWidth width = CountWidth::U16) {
    const size_t n = v.size() < count_limit(width) ? v.size() : count_limit(width);
    switch (width) {
    case CountWidth::U8: w.write_u8(static_cast<uint8_t>(n)); break;
    case CountWidth::U16: w.write_u16(static_cast<uint16_t>(n)); break;
    case CountWidth::U32: w.write_u32(static_cast<uint32_t>(n)); break;
    }
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
        w.write_raw(v.data(), n * sizeof(T));
    } else {
        for (size_t i = 0; i < n; ++i) write_elem(w, v[i]);
    }
}

// Sizes `v` (wire_size), grows the writer once and writes it raw (serialize(RawWriter&, v)).
template <class T>
void write_sized(BinaryWriter& w, const T& v) {
    RawWriter o{w.extend(wire_size(v))};
    serialize(o, v);
}

// A list of such records written with one resize for the whole list.
template <class T>
void write_sized_list(BinaryWriter& w, const std::vector<T>& v) {
    RawWriter o{w.extend(list_wire_size(v))};
    write_list(o, v);
}

}  // namespace quarn
