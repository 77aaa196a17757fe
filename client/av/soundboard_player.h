// Plays the server's soundboard clips locally: each WAV decoded once to 48 kHz mono and kept by
// sound id; every playing clip mixed into a playback device of its own.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/av/audio_device.h"

namespace quarn::client {

class SoundboardPlayer {
public:
    struct CachedSound {
        std::vector<int16_t> samples;  // mono, 48 kHz
        int sample_rate = 48000;
    };
    struct Playing {
        uint32_t sound_id = 0;
        uint64_t position = 0;
        float volume = 1.0f;
    };

    void set_device_name(const std::string& name);
    bool load_sound(uint32_t id, const std::vector<uint8_t>& wav);
    bool has_sound(uint32_t id) const { return sounds.count(id) > 0; }
    void play(uint32_t id, float volume);
    void stop_all() { active.clear(); }
    // Mixes and queues blocks until about 100 ms wait in the device.
    void update();
    bool ensure_device();
    // Something is still playing, or the device is still open to close once it has played
    // out: the caller keeps the frames coming.
    bool playing() const { return !active.empty() || device_open; }

    std::string device_name;
    std::unordered_map<uint32_t, CachedSound> sounds;
    std::vector<Playing> active;
    AudioDevice device;
    bool device_open = false;
    // When the device's queue was first seen empty after the last clip; 0: not yet.
    int64_t quiet_since_ns = 0;
};

// PCM WAV, 8 or 16 bits, any channel count and rate, to 48 kHz mono (channels averaged,
// linear interpolation), at most 10 s. False for anything else.
bool parse_wav(const std::vector<uint8_t>& wav, SoundboardPlayer::CachedSound& out);

}  // namespace quarn::client
