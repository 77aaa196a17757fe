/*
 * Wraps a WebRTC audio processing instance behind an opaque handle. Creation switches on noise
 * suppression and voice detection; each process call scales a frame down, runs both over it,
 * scales it back and merges their two verdicts into one probability. The caller owns the handle
 * from create to destroy and passes frames of kNoiseSuppressorFrame samples.
 */
#include "client/av/noise_suppressor.h"

#include <algorithm>
#include <memory>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace quarn::client {

struct NoiseSuppressor {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    float buf[kNoiseSuppressorFrame];
};

NoiseSuppressor* noise_suppressor_create() {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (!apm) return nullptr;
    if (apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != 0 ||
        apm->noise_suppression()->Enable(true) != 0)
        return nullptr;
    apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood);
    apm->voice_detection()->set_frame_size_ms(10);
    if (apm->voice_detection()->Enable(true) != 0) return nullptr;
    auto* ns = new NoiseSuppressor;
    ns->apm = std::move(apm);
    return ns;
}

float noise_suppressor_process(NoiseSuppressor* ns, float* frame) {
    if (!ns || !frame) return 0.0f;
    // The float interface works on -1..1, so a sample of 16384 goes in as 0.5.
    for (int i = 0; i < kNoiseSuppressorFrame; ++i) ns->buf[i] = frame[i] * (1.0f / 32768.0f);
    const float* src[1] = {ns->buf};
    float* dst[1] = {ns->buf};
    // On failure the caller's frame is left as it came, since the copy back happens after this
    // check.
    if (ns->apm->ProcessStream(src, kNoiseSuppressorFrame, 48000, webrtc::AudioProcessing::kMono, 48000,
                               webrtc::AudioProcessing::kMono, dst) != 0)
        return 0.0f;
    // A full-scale 1.0 would come back as 32768, one above the 16-bit range, and is held at 32767.
    for (int i = 0; i < kNoiseSuppressorFrame; ++i) frame[i] = std::clamp(ns->buf[i] * 32768.0f, -32768.0f, 32767.0f);
    // The suppressor's speech probability, held to zero where the detector hears no voice at all,
    // so that silence and steady noise stay clearly below the usual 0.5 threshold.
    float p = ns->apm->noise_suppression()->speech_probability();
    // The cap is 0.25, not zero: 0.9 without detected voice becomes 0.25, while 0.1 stays 0.1.
    if (!ns->apm->voice_detection()->stream_has_voice()) p = std::min(p, 0.25f);
    return std::clamp(p, 0.0f, 1.0f);
}

void noise_suppressor_destroy(NoiseSuppressor* ns) { delete ns; }

}  // namespace quarn::client
