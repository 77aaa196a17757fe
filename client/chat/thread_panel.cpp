#include "client/chat/thread_panel.h"

#include <imgui.h>

namespace quarn::client {

void ThreadPanel::render(AppState& state, NetworkClient&, ClientConfig&) {
    const auto it = state.thread_messages.find(state.open_thread_id);
    const size_t count = it == state.thread_messages.end() ? 0 : it->second.size();
    ImGui::TextDisabled("Thread: %zu %s", count, count == 1 ? "message" : "messages");
}

}  // namespace quarn::client
