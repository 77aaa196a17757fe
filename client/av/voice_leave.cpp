/*
 * Sends the server a leave record naming the current channel before zeroing that id locally; a
 * second call then does nothing.
 */
#include "client/av/voice_leave.h"

#include "core/records_voice.h"

namespace quarn::client::ui {

void leave_channel_voice(AppState& state, NetworkClient& net, VoiceClient&) {
    if (state.voice_channel_id == 0) return;
    BinaryWriter w;
    serialize(w, VoiceLeave{state.voice_channel_id});
    net.send(MessageType::VoiceLeave, w);
    state.voice_channel_id = 0;
    state.voice_session = AppState::VoiceSession{};
}

}  // namespace quarn::client::ui
