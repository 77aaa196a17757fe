// The interface's short cues (message, mention, ring, voice join and leave, connect and
// disconnect), synthesised from sine segments at each play and mixed into a playback device of
// their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/av/audio_device.h"

namespace quarn::client {

class NotificationPlayer {
public:
    enum Sound { Message = 0, Mention = 1, CallRing = 2, Join = 3, Leave = 4, Connect = 5, Disconnect = 6 };
    struct Cue {
        std::vector<int16_t> samples;
        uint64_t position = 0;
        float volume = 1.0f;
    };

    void play(Sound sound, float volume);
    // Mixes and queues blocks until about 100 ms wait in the device.
    void update();
    void stop_all();
    void set_device_name(const std::string& name);
    bool ensure_device();
    // A cue is still playing, or the device is still open to close once it has played out:
    // the caller keeps the frames coming.
    bool playing() const { return !active.empty() || device_open; }

    static std::vector<int16_t> generate(Sound sound);
    static void append_sine(std::vector<int16_t>& samples, double freq, double seconds, double amplitude, double fade_ms);
    static void append_silence(std::vector<int16_t>& samples, double seconds);

    std::string device_name;
    AudioDevice device;
    bool device_open = false;
    // When the device's queue was first seen empty after the last clip; 0: not yet.
    int64_t quiet_since_ns = 0;
    std::vector<Cue> active;
    // Cues asked for, by kind, and stop_all calls: what callers' tests check.
    std::array<uint32_t, 7> played{};
    uint32_t stops = 0;
};

}  // namespace quarn::client
