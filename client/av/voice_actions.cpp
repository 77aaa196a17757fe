#include "client/av/voice_actions.h"

#include "core/records_voice.h"

namespace quarn::client::ui {

void join_voice_channel(AppState&, NetworkClient& net, VoiceClient&, uint32_t channel_id) {
    BinaryWriter w;
    serialize(w, VoiceJoinRequest{channel_id});
    net.send(MessageType::VoiceJoinRequest, w);
}

void render_call_strip(AppState&, NetworkClient&, ClientConfig&, VoiceClient&) {}
void render_incoming_call_dialog(AppState&, NetworkClient&, VoiceClient&) {}

}  // namespace quarn::client::ui

namespace quarn::client {

void render_spatial_audio_window(AppState& state, ClientConfig&) { state.spatial_audio_window_open = false; }
void render_voice_effects_window(AppState& state, ClientConfig&, VoiceEffectChain*, VoiceEffectsTuner*) {
    state.voice_effects_window_open = false;
}

}  // namespace quarn::client
