/*
 * Collects microphone samples between start() and stop() and turns them into a WAV in memory.
 * poll() moves what the device has captured into samples and calls stop() itself at the limit;
 * stop() leaves the result in wav, while cancel() discards it. Both return at once when nothing is
 * being recorded.
 */
#include "client/av/voice_message_recorder.h"

#include <cstdio>

namespace quarn::client {

namespace {
// 5,760,000 mono samples, which make a WAV of about 11.5 MB.
constexpr size_t kLimitSamples = 120 * 48000;

// Low byte first, as WAV requires: 0x1234 is stored as 34 12.
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void tag(std::vector<uint8_t>& v, const char* t) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(t[i]));
}
}  // namespace

VoiceMessageRecorder::~VoiceMessageRecorder() {
    cancel();
    capture_device.close();
}

std::vector<uint8_t> VoiceMessageRecorder::build_wav(const std::vector<int16_t>& s) {
    const uint32_t data_len = static_cast<uint32_t>(s.size() * 2);
    std::vector<uint8_t> v;
    v.reserve(44 + data_len);
    tag(v, "RIFF");
    // RIFF counts only what follows this field: the remaining 36 header bytes and the samples.
    put32(v, data_len + 36);
    tag(v, "WAVE");
    tag(v, "fmt ");
    put32(v, 16);
    put16(v, 1);
    put16(v, 1);
    put32(v, 48000);
    put32(v, 96000);
    put16(v, 2);
    put16(v, 16);
    tag(v, "data");
    put32(v, data_len);
    for (int16_t x : s) put16(v, static_cast<uint16_t>(x));
    return v;
}

bool VoiceMessageRecorder::start() {
    if (recording) return false;
    samples.clear();
    // The previous message is dropped here, even when the device then fails to open.
    wav.clear();
    if (!capture_device.open(AudioDevice::Capture, 48000, 1, 960, nullptr)) {
        std::fprintf(stderr, "[VoiceMsg] Failed to open capture device\n");
        return false;
    }
    recording = true;
    std::printf("[VoiceMsg] Recording started\n");
    return true;
}

void VoiceMessageRecorder::drain() {
    int16_t buf[4096];
    for (;;) {
        const int n = capture_device.read_samples(buf, 4096);
        if (n <= 0) break;
        samples.insert(samples.end(), buf, buf + n);
    }
}

float VoiceMessageRecorder::poll() {
    if (!recording) return 0.0f;
    drain();
    if (samples.size() >= kLimitSamples) {
        stop();
        return 0.0f;
    }
    return get_duration_sec();
}

void VoiceMessageRecorder::stop() {
    if (!recording) return;
    // Picks up what was captured since the last poll, while the device is still open.
    drain();
    recording = false;
    capture_device.close();
    if (!samples.empty()) {
        wav = build_wav(samples);
        std::printf("[VoiceMsg] Recording stopped: %.1fs, %zu bytes WAV\n", get_duration_sec(), wav.size());
    }
}

void VoiceMessageRecorder::cancel() {
    if (!recording) return;
    recording = false;
    capture_device.close();
    samples.clear();
    wav.clear();
    std::printf("[VoiceMsg] Recording cancelled\n");
}

}  // namespace quarn::client
