#include "client/av/voice_panel.h"

#include <imgui.h>

namespace quarn::client {

void VoicePanel::render(AppState& state, NetworkClient&, VoiceClient&, ClientConfig&, SoundboardPlayer&, bool&, const Theme&) {
    if (state.voice_channel_id == 0) return;
    const ChannelDescriptor* channel = state.find_channel(state.voice_channel_id);
    ImGui::TextDisabled("Voice: %s", channel ? channel->name.c_str() : "?");
}

}  // namespace quarn::client
