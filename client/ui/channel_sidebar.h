// The left column of the signed-in window: server header, the Channels, DMs and Admin tabs,
// and the footer with the user's own name and presence.
#pragma once

#include <cstdint>
#include <vector>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/av/voice_client.h"
#include "client/state/app_state.h"

struct ImVec2;

namespace quarn::client {

class ChannelSidebar {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice, bool& settings_open);
    static bool can_see_admin(const AppState& state);

    int32_t active_tab = 0;
    int32_t pending_tab = -1;
    bool open_new_conversation = false;
    std::vector<uint32_t> group_dm_selection;
    bool add_member_open = false;
    uint32_t add_member_channel = 0;
    uint32_t add_member_user = 0;
};

}  // namespace quarn::client
