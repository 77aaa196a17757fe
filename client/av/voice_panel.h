// The voice panel below the channel list. A stand-in until the voice views land: it shows the
// voice channel the user is in, if any.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/av/soundboard_player.h"
#include "client/av/voice_client.h"
#include "client/state/app_state.h"
#include "client/ui/theme.h"

namespace quarn::client {

class VoicePanel {
public:
    void render(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config, SoundboardPlayer& soundboard,
                bool& settings_open, const Theme& theme);
};

}  // namespace quarn::client
