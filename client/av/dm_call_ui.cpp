// Least form: each action sends its one record.
#include "client/av/dm_call_ui.h"

#include <imgui.h>

#include "client/state/app_state.h"
#include "client/ui/send_record.h"
#include "core/records_voice.h"

namespace quarn::client::ui {

void start_call(AppState&, NetworkClient& net, VoiceClient&, uint64_t conversation_id) {
    send_record(net, MessageType::DmCallStart, DmCallStart{conversation_id});
}

void accept_call(AppState& state, NetworkClient& net, VoiceClient&, bool) {
    // The id comes from state.incoming_dm_call, so this has to run while that still describes the
    // call being answered; decline_call relies on the same field.
    send_record(net, MessageType::DmCallAccept, DmCallAccept{state.incoming_dm_call.call_id});
}

void decline_call(AppState& state, NetworkClient& net, bool) {
    send_record(net, MessageType::DmCallDecline, DmCallDecline{state.incoming_dm_call.call_id});
}

// A voice_channel_id of 0 means no channel is joined, and accepting then costs nothing.
std::string accept_cost(const AppState& state, bool) {
    return state.voice_channel_id != 0 ? "Leaves the voice channel" : "";
}

void render_direct_call_tag(AppState&) {}

void render_dm_call_controls(AppState& state, NetworkClient& net, ClientConfig&, VoiceClient&) {
    // SmallButton is true just in the frame of the click, so one press sends one record, for
    // dm_call rather than incoming_dm_call.
    if (ImGui::SmallButton("Hang up")) send_record(net, MessageType::DmCallEnd, DmCallEnd{state.dm_call.call_id});
}

}  // namespace quarn::client::ui
