// Leaving the voice channel the user is in. A least form until the voice engine lands: the
// server is told and the model forgets the channel; nothing runs that needs stopping.
#pragma once

#include "client/app/network_client.h"
#include "client/av/voice_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void leave_channel_voice(AppState& state, NetworkClient& net, VoiceClient& voice);

}  // namespace quarn::client::ui
