// Cuts a received byte stream into (type word, payload) frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

struct Frame {
    uint32_t type_word = 0;  // MessageType in the low 16 bits, the sender's version in the high 16
    std::vector<uint8_t> payload;
};

class FrameReader {
public:
    enum class Result { Frame, NeedMore, Oversized };

    // Appends received bytes.
    void feed(const uint8_t* data, size_t n);
    // Takes the next complete frame. Oversized means the announced payload is above 16 MiB:
    // the stream cannot be trusted any more and the caller drops the connection.
    Result next(Frame& out);
    size_t buffered() const { return buf_.size() - start_; }

private:
    std::vector<uint8_t> buf_;
    size_t start_ = 0;
};

}  // namespace quarn
