/*
 * Buffers stream bytes as they arrive and hands out whole frames, moving a read offset instead of
 * erasing after each one.
 */
#include "core/frame_reader.h"

#include <cstring>

#include "core/binary_io.h"

namespace quarn {

void FrameReader::feed(const uint8_t* data, size_t n) {
    // Compact once the consumed prefix dominates, so the buffer does not grow without bound.
    if (start_ > 0 && start_ >= buf_.size() / 2) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buf_.insert(buf_.end(), data, data + n);
}

FrameReader::Result FrameReader::next(Frame& out) {
    if (buffered() < kEnvelopeSize) return Result::NeedMore;
    const uint8_t* h = buf_.data() + start_;
    uint32_t length;
    uint16_t type, version;
    std::memcpy(&length, h, 4);
    std::memcpy(&type, h + 4, 2);
    std::memcpy(&version, h + 6, 2);
    // Tested before waiting for the payload, so a huge announced length is never buffered for.
    // Nothing is consumed, so the next call reports it again.
    if (length > kMaxPayloadSize) return Result::Oversized;
    if (buffered() < kEnvelopeSize + length) return Result::NeedMore;
    // Version 2 and type 5 give 0x00020005.
    out.type_word = static_cast<uint32_t>(version) << 16 | type;
    out.payload.assign(h + kEnvelopeSize, h + kEnvelopeSize + length);
    start_ += kEnvelopeSize + length;
    // Clearing an emptied buffer spares feed() a move.
    if (start_ == buf_.size()) {
        buf_.clear();
        start_ = 0;
    }
    return Result::Frame;
}

}  // namespace quarn
