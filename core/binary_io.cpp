#include "core/binary_io.h"

namespace quarn {

void BinaryWriter::write_string(const std::string& s) {
    size_t k = s.size();
    if (k > 0xFFFF) {
        // Walk back from the first byte that cannot be kept to the start of its UTF-8 sequence.
        k = 0xFFFF;
        while (k > 0 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    }
    write_u16(static_cast<uint16_t>(k));
    put(s.data(), k);
}

void BinaryWriter::write_bytes(const uint8_t* p, uint64_t length) {
    write_u32(static_cast<uint32_t>(length));
    put(p, length);
}

bool BinaryReader::take_length(uint64_t width, uint64_t& length) {
    if (pos + width > size) {
        failed = true;
        return false;
    }
    if (width == 2) {
        uint16_t n;
        std::memcpy(&n, data + pos, 2);
        length = n;
    } else {
        uint32_t n;
        std::memcpy(&n, data + pos, 4);
        length = n;
    }
    pos += width;
    if (failed) return false;  // prefix consumed, but no data after an earlier failure
    if (pos + length > size) {
        failed = true;
        return false;
    }
    return true;
}

void BinaryReader::read_string_into(std::string& out) {
    uint64_t n = 0;
    if (!take_length(2, n)) {
        out.clear();
        return;
    }
    out.assign(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
}

void BinaryReader::read_bytes_into(std::vector<uint8_t>& out) {
    uint64_t n = 0;
    if (!take_length(4, n)) {
        out.clear();
        return;
    }
    out.assign(data + pos, data + pos + n);
    pos += n;
}

std::string BinaryReader::read_string() {
    std::string s;
    read_string_into(s);
    return s;
}

std::vector<uint8_t> BinaryReader::read_bytes() {
    std::vector<uint8_t> v;
    read_bytes_into(v);
    return v;
}

void BinaryReader::read_raw(void* dst, uint64_t length) {
    if (pos + length > size) {
        failed = true;
        return;
    }
    if (length) std::memcpy(dst, data + pos, length);
    pos += length;
}

std::vector<uint8_t> build_packet(MessageType type, const BinaryWriter& writer, uint16_t version) {
    const uint32_t n = static_cast<uint32_t>(writer.size());
    std::vector<uint8_t> out(kEnvelopeSize + n);
    const uint16_t t = static_cast<uint16_t>(type);
    std::memcpy(out.data(), &n, 4);
    std::memcpy(out.data() + 4, &t, 2);
    std::memcpy(out.data() + 6, &version, 2);
    if (n) std::memcpy(out.data() + kEnvelopeSize, writer.data(), n);
    return out;
}

void write_count(BinaryWriter& w, size_t count, CountWidth width) {
    switch (width) {
    case CountWidth::U8: w.write_u8(static_cast<uint8_t>(count < 0xFF ? count : 0xFF)); break;
    case CountWidth::U16: w.write_u16(static_cast<uint16_t>(count < 0xFFFF ? count : 0xFFFF)); break;
    case CountWidth::U32: w.write_u32(static_cast<uint32_t>(count < 0xFFFFFFFFu ? count : 0xFFFFFFFFu)); break;
    }
}

bool read_count(BinaryReader& r, uint32_t& count, const ListRule& rule) {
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

}  // namespace quarn
