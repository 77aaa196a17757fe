// The channel editor the sidebar's "Edit Channel..." opens: name, topic, slow mode and privacy,
// sent with only the changed fields; deleting after the channel's name is typed.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

// 1 to 32 bytes of ASCII letters, digits, spaces, "-" and "_".
bool valid_channel_name(const std::string& name);

class ChannelEditDialog {
public:
    // Loads the channel's current values; nothing when the channel is not found.
    void open(const AppState& state, uint32_t channel_id);
    void render(AppState& state, NetworkClient& net);

    uint32_t channel_id = 0;
    bool open_requested = false;
    char name[33] = {};
    char topic[257] = {};
    bool is_private = false;
    int slow_index = 0;
    std::string name_at_open, topic_at_open;
    bool private_at_open = false;
    int slow_at_open = 0;
};

}  // namespace quarn::client::ui
