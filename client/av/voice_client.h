// The voice engine as the panels see it. A least form until the voice engine lands: no
// capture, no playback, nobody speaking.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quarn::client {

class VoiceEffectChain;

class VoiceClient {
public:
    bool is_running() const { return false; }
    bool is_speaking(uint32_t /*user_id*/) const { return false; }
    VoiceEffectChain* get_effects() { return nullptr; }

    // Peer-link carriers: nothing runs yet, so nothing is sent or taken.
    std::atomic<bool> running{false};
    std::atomic<uint64_t> direct_sent{0};
    std::atomic<uint64_t> injected_count{0};
    void set_direct_send(std::function<bool(const uint8_t*, int)> /*sender*/) {}
    void inject_packet(const uint8_t* /*data*/, size_t /*len*/) {}
};

}  // namespace quarn::client
