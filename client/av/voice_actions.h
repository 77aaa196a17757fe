// Joining and leaving voice, and the call dialogs the main window draws. Least forms until the
// voice engine lands: the join is asked of the server, nothing is captured or played.
#pragma once

#include <cstdint>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/av/voice_client.h"
#include "client/state/app_state.h"

namespace quarn::client {
class VoiceEffectChain;
class VoiceEffectsTuner;
}  // namespace quarn::client

namespace quarn::client::ui {

void join_voice_channel(AppState& state, NetworkClient& net, VoiceClient& voice, uint32_t channel_id);
void render_call_strip(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);
void render_incoming_call_dialog(AppState& state, NetworkClient& net, VoiceClient& voice);

}  // namespace quarn::client::ui

namespace quarn::client {

void render_spatial_audio_window(AppState& state, ClientConfig& config);
void render_voice_effects_window(AppState& state, ClientConfig& config, VoiceEffectChain* effects, VoiceEffectsTuner* tuner);

}  // namespace quarn::client
