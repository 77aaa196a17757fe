// The voice engine as the panels see it. A least form until the voice engine lands: no
// capture, no playback, nobody speaking.
#pragma once

#include <cstdint>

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
};

}  // namespace quarn::client
