// Mixing of short clips into 20 ms mono blocks, shared by the soundboard and the notification
// cues. Each update keeps about 100 ms queued ahead, so playback follows real time whatever
// the interface's frame rate.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "client/av/audio_device.h"

namespace quarn::client {

constexpr int kClipBlock = 960;
// 100 ms of 48 kHz mono 16-bit sound.
constexpr uint32_t kClipQueueAhead = 9600;

// Adds the clip's next block at `volume` to acc and advances its position; false when nothing
// was left.
inline bool mix_clip(int32_t* acc, const std::vector<int16_t>& samples, uint64_t& position, float volume) {
    if (position >= samples.size()) return false;
    const size_t n = std::min<size_t>(kClipBlock, samples.size() - position);
    const int16_t* s = samples.data() + position;
    for (size_t i = 0; i < n; ++i) acc[i] += static_cast<int32_t>(s[i] * volume);
    position += n;
    return true;
}

// Clamps the block and queues all of it.
inline void queue_clip_block(AudioDevice& dev, const int32_t* acc) {
    int16_t out[kClipBlock];
    for (int i = 0; i < kClipBlock; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    dev.write_samples(out, kClipBlock);
}

}  // namespace quarn::client
