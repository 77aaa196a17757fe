// Mixing of short clips into 20 ms mono blocks, shared by the soundboard and the notification
// cues. Each update keeps about 100 ms queued ahead, so playback follows real time whatever
// the interface's frame rate.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "client/av/audio_clock.h"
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

// A player's device once its clips have ended: SDL's sound thread costs about 1 % of a core
// while a device stays open, even in silence. It closes once its queue has been empty for
// kClipQuietCloseNs, so that what the sound server still holds plays out; the next clip opens
// it again. Returns whether the device is still open.
constexpr int64_t kClipQuietCloseNs = 300'000'000;

inline bool close_when_quiet(AudioDevice& dev, bool& device_open, int64_t& quiet_since_ns) {
    if (!device_open) return false;
    const int64_t now = audio_clock_ns();
    if (dev.get_queued_size() > 0 || quiet_since_ns == 0) {
        quiet_since_ns = dev.get_queued_size() > 0 ? 0 : now;
        return true;
    }
    if (now - quiet_since_ns < kClipQuietCloseNs) return true;
    dev.close();
    device_open = false;
    quiet_since_ns = 0;
    return false;
}

}  // namespace quarn::client
