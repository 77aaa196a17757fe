// The voice engine as the panels see it. A least form until the voice engine lands: no
// capture, no playback, nobody speaking.
#pragma once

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
