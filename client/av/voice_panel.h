// The voice panel at the foot of the channel sidebar while the user is in a voice channel: the
// channel, the own stream's share, stop and preview buttons, the live streams with watch and
// stream-sound controls, and the settings and disconnect buttons.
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

private:
    void render_streams(AppState& state, NetworkClient& net, const Theme& theme, float half);
};

}  // namespace quarn::client
