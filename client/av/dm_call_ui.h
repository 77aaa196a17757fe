// Least form of the DM call actions the DM view calls: start, accept, decline and the controls
// of a running call. The voice side's full forms (asking before leaving a voice channel or
// another call, the call tag and device controls) replace these.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client {
class AppState;
class NetworkClient;
class VoiceClient;
struct ClientConfig;
}  // namespace quarn::client

namespace quarn::client::ui {

void start_call(AppState& state, NetworkClient& net, VoiceClient& voice, uint64_t conversation_id);
void accept_call(AppState& state, NetworkClient& net, VoiceClient& voice, bool from_popup);
void decline_call(AppState& state, NetworkClient& net, bool from_popup);
// What accepting would end ("Leaves the voice channel", ...); empty when nothing.
std::string accept_cost(const AppState& state, bool from_popup);
void render_direct_call_tag(AppState& state);
void render_dm_call_controls(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);

}  // namespace quarn::client::ui
