/*
 * Plays the microphone back through the effect chain in 20 ms frames on a worker thread. start
 * opens both devices and launches run; stop ends the loop, joins the thread and only then releases
 * what run was using. The atomics running and level are how the worker and its owner communicate.
 */
#include "client/av/voice_effects_tuner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/av/audio_clock.h"
#include "client/av/voice_effects.h"

namespace quarn::client {

VoiceEffectsTuner::~VoiceEffectsTuner() {
    stop();
    capture.close();
    playback.close();
}

bool VoiceEffectsTuner::start(VoiceEffectChain* c, const std::string& capture_name, const std::string& playback_name) {
    // A start while running succeeds without switching chain or devices.
    if (running.load()) return true;
    if (!c) return false;
    if (!capture.open(AudioDevice::Capture, 48000, 1, 960, capture_name.empty() ? nullptr : capture_name.c_str())) {
        std::fprintf(stderr, "[Tuner] Failed to open capture device\n");
        return false;
    }
    if (!playback.open(AudioDevice::Playback, 48000, 1, 960, playback_name.empty() ? nullptr : playback_name.c_str())) {
        std::fprintf(stderr, "[Tuner] Failed to open playback device\n");
        capture.close();
        return false;
    }
    chain = c;
    // Must be set before the thread exists, or run could see false and leave at once.
    running = true;
    thread = std::thread([this] { run(); });
    return true;
}

void VoiceEffectsTuner::stop() {
    if (!running.load()) return;
    running = false;
    // run uses chain and both devices, so they stay valid until the join returns.
    if (thread.joinable()) thread.join();
    playback.close();
    capture.close();
    chain = nullptr;
    level = 0.0f;
}

void VoiceEffectsTuner::run() {
    std::printf("[Tuner] Started\n");
    int16_t frame[960];
    int64_t deadline = audio_clock_ns() + 20'000'000;
    while (running.load()) {
        // Deadlines advance by a fixed 20 ms, so wake-up delays don't add up; a late loop skips
        // the sleep until it catches up.
        if (deadline > audio_clock_ns()) sleep_until_ns(deadline);
        if (!running.load()) break;
        const int got = std::max(0, capture.read_samples(frame, 960));
        // A short or failed read is padded with silence.
        std::fill(frame + got, frame + 960, int16_t{0});
        double sum = 0.0;
        for (int16_t s : frame) sum += (s / 32768.0) * (s / 32768.0);
        // Metered before the effects: an RMS of 0.1 shows as 0.3, and a third or more as 1.
        level = std::min(1.0f, 3.0f * static_cast<float>(std::sqrt(sum / 960)));
        chain->process_preview(frame, 960);
        // More than 200 ms waiting: the speakers are blocked, so the frame is dropped.
        if (playback.get_queued_size() <= 19199) playback.write_samples(frame, 960);
        deadline += 20'000'000;
    }
    std::printf("[Tuner] Stopped\n");
}

}  // namespace quarn::client
