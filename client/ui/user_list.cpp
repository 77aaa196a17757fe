#include "client/ui/user_list.h"

#include <imgui.h>

namespace quarn::client {

void UserList::render(AppState& state, NetworkClient&, ClientConfig&) {
    ImGui::TextDisabled("Members: %zu", state.online_users.size());
}

}  // namespace quarn::client
