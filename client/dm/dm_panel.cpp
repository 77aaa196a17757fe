#include "client/dm/dm_panel.h"

#include <imgui.h>

namespace quarn::client {

void DmPanel::render(AppState& state, NetworkClient&, ClientConfig&, VoiceClient&) {
    const auto it = state.dm_messages.find(state.current_dm_id);
    const size_t count = it == state.dm_messages.end() ? 0 : it->second.size();
    ImGui::TextDisabled("Conversation: %zu %s", count, count == 1 ? "message" : "messages");
}

void DmPanel::render_saved_messages(AppState& state, DmHistory&) {
    ImGui::TextDisabled("Saved messages: %zu", state.saved_notes.size());
}

void DmPanel::render_thread_panel(AppState&, NetworkClient&) {
    ImGui::SameLine();
    ImGui::BeginChild("##DmThread", ImVec2(0, 0), true);
    ImGui::TextDisabled("Thread");
    ImGui::EndChild();
}

}  // namespace quarn::client
