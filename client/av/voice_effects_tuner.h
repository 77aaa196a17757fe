// The voice-effects preview: the microphone through the voice client's effect chain to the
// speakers on a thread of its own, with an input meter, so effects can be heard without a call.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "client/av/audio_device.h"

namespace quarn::client {

class VoiceEffectChain;

class VoiceEffectsTuner {
public:
    ~VoiceEffectsTuner();
    bool start(VoiceEffectChain* chain, const std::string& capture_device, const std::string& playback_device);
    void stop();

    AudioDevice capture;
    AudioDevice playback;
    VoiceEffectChain* chain = nullptr;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<float> level{0.0f};

private:
    void run();
};

}  // namespace quarn::client
