// A smoothed, decibel-scaled voice level per participant with a short history for the small
// waveforms; updated by the voice pump each frame, only read by drawing code.
#pragma once

#include <cstdint>

namespace quarn::client {

// 0 at -50 dBFS and below, 1 at -10 dBFS and above, linear in decibels between.
float voice_level_from_rms(float rms);

struct VoiceMeter {
    float level = 0.0f;
    float history[64] = {};
    int history_pos = 0;
    int64_t last_update_ms = 0;
    int64_t history_ms = 0;
    int64_t loud_since_ms = 0;

    void update(float rms, int64_t now_ms);
    // The level or its history still shows something: the waveform moves at the next update.
    bool moving() const;
};

}  // namespace quarn::client
