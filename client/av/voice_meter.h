// Level history of one sound source, for the small waveforms.
#pragma once

#include <array>
#include <cstdint>

namespace quarn::client {

struct VoiceMeter {
    std::array<float, 64> levels{};  // 0 to 1, a ring
    uint32_t head = 0;  // index of the next write, 0 to 63

    void push(float level) {
        levels[head] = level;
        head = (head + 1) % 64;
    }
};

}  // namespace quarn::client
