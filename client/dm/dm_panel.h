// The open DM conversation, the saved-messages view and the DM thread beside them. Stand-ins
// until the DM views land.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/av/voice_client.h"
#include "client/dm/dm_history.h"
#include "client/state/app_state.h"

namespace quarn::client {

class DmPanel {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);
    void render_saved_messages(AppState& state, DmHistory& history);
    // To the right of the DM area, on the same line; the window leaves it 310 pixels.
    void render_thread_panel(AppState& state, NetworkClient& net);
};

}  // namespace quarn::client
