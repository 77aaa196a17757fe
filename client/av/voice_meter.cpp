/*
 * Turns RMS readings into a 0 to 1 level that rises quickly and falls slowly, and records it in a
 * 64-entry ring every 33 ms of the caller's clock.
 */
#include "client/av/voice_meter.h"

#include <algorithm>
#include <cmath>

namespace quarn::client {

float voice_level_from_rms(float rms) {
    if (rms <= 0.0f) return 0.0f;
    // An rms of 0.1 is -20 dB, so the level is (-20 + 50) / 40 = 0.75.
    return std::clamp((20.0f * std::log10(rms) + 50.0f) / 40.0f, 0.0f, 1.0f);
}

void VoiceMeter::update(float rms, int64_t now) {
    const float target = voice_level_from_rms(rms);
    float delta = target - level;
    if (last_update_ms != 0) {
        const int64_t dt = std::min<int64_t>(now - last_update_ms, 250);
        if (dt > 0) {
            const float tau = target > level ? 25.0f : 180.0f;
            // Scaled by elapsed time, so the frame rate hardly matters: a rise closes about 63% of
            // the gap in 25 ms.
            delta *= 1.0f - std::exp(-static_cast<float>(dt) / tau);
        }
    }
    level += delta;
    // The fall never reaches zero by itself, and a level above zero keeps the waveform moving.
    if (target == 0.0f && level < 0.002f) level = 0.0f;
    last_update_ms = now;
    if (rms < 0.5f) loud_since_ms = 0;
    else if (loud_since_ms == 0) loud_since_ms = now;
    if (history_ms == 0) {
        history_ms = now;
        return;
    }
    int written = 0;
    while (now - history_ms >= 33) {
        history[history_pos] = level;
        history_pos = (history_pos + 1) % 64;
        history_ms += 33;
        // After a long pause one full ring is enough, so the remaining backlog is skipped.
        if (++written == 64) {
            history_ms = now;
            break;
        }
    }
}

bool VoiceMeter::moving() const {
    if (level > 0.0f) return true;
    for (const float h : history)
        if (h > 0.0f) return true;
    return false;
}

}  // namespace quarn::client
