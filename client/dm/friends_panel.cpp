#include "client/dm/friends_panel.h"

#include <imgui.h>

namespace quarn::client {

void FriendsPanel::render(AppState& state, NetworkClient&, ClientConfig&) {
    ImGui::TextDisabled("Friends: %zu, pending requests: %zu", state.friends.size(), state.friend_requests.size());
}

}  // namespace quarn::client
