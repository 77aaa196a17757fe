// Records a short voice message from the default microphone into memory and makes the WAV file
// the composer uploads. Polled once per frame while recording; ends by itself at two minutes.
#pragma once

#include <cstdint>
#include <vector>

#include "client/av/audio_device.h"

namespace quarn::client {

class VoiceMessageRecorder {
public:
    ~VoiceMessageRecorder();

    bool start();
    // Seconds recorded so far; 0 once the two-minute limit ended the recording.
    float poll();
    void stop();
    void cancel();
    float get_duration_sec() const { return static_cast<float>(samples.size()) / 48000.0f; }

    // 44-byte PCM header (48 kHz, mono, 16-bit), then the samples.
    static std::vector<uint8_t> build_wav(const std::vector<int16_t>& samples);

    AudioDevice capture_device;
    bool recording = false;
    std::vector<int16_t> samples;
    std::vector<uint8_t> wav;

private:
    void drain();
};

}  // namespace quarn::client
