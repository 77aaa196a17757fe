// The call layer: DM calls through the server (start, accept, decline, end) and voice-channel
// entry and leave, asking first when one would end the other. Everything runs on the main
// thread, changes AppState at once and only queues records: the server's answers fill the call
// slots and the voice pump starts or stops the voice client from them.
#pragma once

#include <cstdint>
#include <string>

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
void leave_channel_voice(AppState& state, NetworkClient& net, VoiceClient& voice);

void start_call(AppState& state, NetworkClient& net, VoiceClient& voice, uint64_t conversation_id);
// second: the waiting call rather than the current one.
void accept_call(AppState& state, NetworkClient& net, VoiceClient& voice, bool second);
void decline_call(AppState& state, NetworkClient& net, bool second);
// Sends DmCallEnd for the current call; the slot empties when the server's state arrives.
void send_end(AppState& state, NetworkClient& net);
// What accepting the ringing call of that slot would end; empty when nothing.
std::string accept_cost(const AppState& state, bool second);
std::string call_peer_label(const AppState& state);
std::string peer_label(const AppState& state, const AppState::DmCallSession& call);
// The DM view of the current call's conversation is on screen.
bool viewing_call_conversation(const AppState& state);
bool in_voice_channel(const AppState& state);

// Drawn by the main window every frame (call_interface.cpp).
void render_call_strip(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);
void render_incoming_call_dialog(AppState& state, NetworkClient& net, VoiceClient& voice);
// Drawn by the DM view during an active call of the conversation on screen.
void render_dm_call_controls(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);
// A call bar's talk state before its mute button, as a label: the push-to-talk key to hold, or
// "Talking" while the microphone sends (`talking`); nothing while muted or with an open microphone.
void render_talk_state(const AppState& state, const ClientConfig& config, bool muted, bool talking);
void render_direct_call_tag(AppState& state);

}  // namespace quarn::client::ui

namespace quarn::client {

void render_spatial_audio_window(AppState& state, ClientConfig& config);
void render_voice_effects_window(AppState& state, ClientConfig& config, VoiceEffectChain* effects, VoiceEffectsTuner* tuner);

}  // namespace quarn::client
