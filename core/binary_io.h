// Little-endian wire encoding: the frame envelope, BinaryWriter and BinaryReader,
// and the list and optional-tail rules every record codec shares.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/message_type.h"

namespace quarn {

static_assert(std::endian::native == std::endian::little, "the codec copies little-endian values as they are");

constexpr uint16_t kProtocolVersion = 6;
constexpr size_t kEnvelopeSize = 8;
constexpr uint32_t kMaxPayloadSize = 16u * 1024u * 1024u;

// 16 bytes naming a media session (voice, calls, streams); never all zero when made locally.
using SessionToken = std::array<uint8_t, 16>;

class BinaryWriter {
public:
    std::vector<uint8_t> buffer;

    void write_u8(uint8_t v) { buffer.push_back(v); }
    void write_u16(uint16_t v) { put(&v, 2); }
    void write_u32(uint32_t v) { put(&v, 4); }
    void write_u64(uint64_t v) { put(&v, 8); }
    void write_i64(int64_t v) { put(&v, 8); }
    void write_f32(float v) { put(&v, 4); }
    void write_bool(bool v) { buffer.push_back(v ? 1 : 0); }
    // Longer than 65535 bytes: cut to the longest prefix that does not split a UTF-8 sequence.
    void write_string(const std::string& s);
    void write_bytes(const std::vector<uint8_t>& v) { write_bytes(v.data(), v.size()); }
    void write_bytes(const uint8_t* data, uint64_t length);
    void write_raw(const void* data, uint64_t length) { put(data, length); }

    size_t size() const { return buffer.size(); }
    const uint8_t* data() const { return buffer.data(); }

private:
    void put(const void* p, size_t n) {
        if (n == 0) return;
        const size_t at = buffer.size();
        buffer.resize(at + n);
        std::memcpy(buffer.data() + at, p, n);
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
    // In-place forms of the two above: no temporary, same rules.
    void read_string_into(std::string& out);
    void read_bytes_into(std::vector<uint8_t>& out);
    void read_raw(void* dst, uint64_t length);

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
};

// Envelope (u32 payload length, u16 type, u16 version) followed by the writer's bytes.
std::vector<uint8_t> build_packet(MessageType type, const BinaryWriter& writer, uint16_t version = kProtocolVersion);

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

// A record's fields in wire order, one element codec each; reading stops at the first failure.
template <class... F>
void write_fields(BinaryWriter& w, const F&... f) {
    (write_elem(w, f), ...);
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

// Writes the count in the rule's width; a list longer than the width can count is cut to what fits.
void write_count(BinaryWriter& w, size_t count, CountWidth width);

// Reads a count, then applies the cap and the count check (at most one element per byte left),
// so a hostile count never reaches an allocation.
bool read_count(BinaryReader& r, uint32_t& count, const ListRule& rule = kList);

template <class T>
void write_list(BinaryWriter& w, const std::vector<T>& v, const ListRule& rule = kList) {
    write_count(w, v.size(), rule.width);
    const size_t limit = rule.width == CountWidth::U8 ? 0xFFu : rule.width == CountWidth::U16 ? 0xFFFFu : 0xFFFFFFFFu;
    const size_t n = v.size() < limit ? v.size() : limit;
    for (size_t i = 0; i < n; ++i) write_elem(w, v[i]);
}

template <class T>
bool read_list(BinaryReader& r, std::vector<T>& out, const ListRule& rule = kList) {
    uint32_t count = 0;
    if (!read_count(r, count, rule)) return false;
    out.clear();
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!read_elem(r, out[i])) return false;
    return true;
}

}  // namespace quarn
