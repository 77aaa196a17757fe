/*
 * Moves bytes between memory and the wire format: growth of the writer's buffer, the reader's
 * paths for input its inline bounds test declines, and assembly of whole frames. Reads report
 * trouble through the shared `failed` flag and hand back empty values instead of throwing.
 * build_packet puts the envelope before the payload, by copying or by filling the room for_packet
 * left.
 */
#include "core/binary_io.h"

namespace quarn {

// Needs more than 0xFFFF bytes in `s`, since s[0xFFFF] is read. If a three-byte character starts
// at 65534, s[65535] is a continuation byte, so k steps back to 65534 and the whole character is
// dropped.
size_t cut_text_length(const std::string& s) {
    // Walk back from the first byte that cannot be kept to the start of its UTF-8 sequence.
    size_t k = 0xFFFF;
    while (k > 0 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    return k;
}

// The pointer holds only until the buffer next grows.
uint8_t* BinaryWriter::extend(size_t n) {
    const size_t at = buffer.size();
    buffer.resize(at + n);
    return buffer.data() + at;
}

void BinaryWriter::put(const void* p, size_t n) {
    if (n == 0) return;
    const auto* b = static_cast<const uint8_t*>(p);
    buffer.insert(buffer.end(), b, b + n);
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
    // The prefix stays consumed even if the body is then refused: with 10 bytes, pos 0 and a
    // two-byte length of 20, pos ends at 2 and `failed` is set.
    pos += width;
    if (failed) return false;  // prefix consumed, but no data after an earlier failure
    if (pos + length > size) {
        failed = true;
        return false;
    }
    return true;
}

void BinaryReader::read_string_slow(std::string& out) {
    uint64_t n = 0;
    if (!take_length(2, n)) {
        out.clear();
        return;
    }
    out.assign(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
}

void BinaryReader::read_bytes_slow(std::vector<uint8_t>& out) {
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

namespace {

// The length counts the payload alone: 10 payload bytes make an 18-byte frame that says 10.
void write_envelope(uint8_t* out, uint32_t payload_size, MessageType type, uint16_t version) {
    const uint16_t t = static_cast<uint16_t>(type);
    std::memcpy(out, &payload_size, 4);
    std::memcpy(out + 4, &t, 2);
    std::memcpy(out + 6, &version, 2);
}

}  // namespace

std::vector<uint8_t> build_packet(MessageType type, const BinaryWriter& writer, uint16_t version) {
    const uint32_t n = static_cast<uint32_t>(writer.size());
    uint8_t envelope[kEnvelopeSize];
    write_envelope(envelope, n, type, version);
    // Reserved and appended rather than sized: the bytes are written once, not zeroed first.
    std::vector<uint8_t> out;
    out.reserve(kEnvelopeSize + n);
    out.insert(out.end(), envelope, envelope + kEnvelopeSize);
    out.insert(out.end(), writer.data(), writer.data() + n);
    return out;
}

std::vector<uint8_t> build_packet(MessageType type, BinaryWriter&& writer, uint16_t version) {
    if (!writer.has_envelope_room()) return build_packet(type, static_cast<const BinaryWriter&>(writer), version);
    write_envelope(writer.buffer.data(), static_cast<uint32_t>(writer.size()), type, version);
    std::vector<uint8_t> frame = std::move(writer.buffer);
    writer.buffer.clear();
    // size() subtracts start_, so leaving it at 8 over an emptied buffer would wrap around.
    writer.start_ = 0;  // left an empty plain writer
    return frame;
}

}  // namespace quarn
