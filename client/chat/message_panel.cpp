/*
 * Draws one dimmed line with the current channel's name and the number of messages held for it; an
 * unknown channel shows as "?" and a missing list counts as 0.
 */
#include "client/chat/message_panel.h"

#include <imgui.h>

namespace quarn::client {

void MessagePanel::render(AppState& state, NetworkClient&, ClientConfig&) {
    const ChannelDescriptor* channel = state.find_channel(state.current_channel_id);
    const auto it = state.channel_messages.find(state.current_channel_id);
    const size_t count = it == state.channel_messages.end() ? 0 : it->second.size();
    ImGui::TextDisabled("#%s: %zu %s", channel ? channel->name.c_str() : "?", count, count == 1 ? "message" : "messages");
}

}  // namespace quarn::client
