// The voice engine as the panels see it. A least form until the voice engine lands: no
// capture, no playback, nobody speaking.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/binary_io.h"
#include "core/sockets.h"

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
    // The socket and the server's voice address the streamers send over.
    SocketHandle socket = kInvalidSocket;
    sockaddr_in server_addr{};
    SessionToken own_token{};
    uint32_t channel_id = 0;
    // Datagrams that are not voice go to these; the sender of retransmission requests.
    void set_video_packet_callback(std::function<void(const uint8_t*, int)>) {}
    void set_screen_audio_packet_callback(std::function<void(const uint8_t*, int)>) {}
    void send_packet(const uint8_t*, int) {}
};

}  // namespace quarn::client
