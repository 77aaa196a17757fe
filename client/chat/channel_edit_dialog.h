// The channel editor the sidebar's "Edit Channel..." opens. A least form until the channel
// views land: name and topic, sent as one update request.
#pragma once

#include <array>
#include <cstdint>

#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

class ChannelEditDialog {
public:
    // Loads the channel's current values; nothing when the channel is not found.
    void open(const AppState& state, uint32_t channel_id);
    void render(AppState& state, NetworkClient& net);

    uint32_t channel_id = 0;
    bool open_requested = false;
    std::array<char, 64> name{};
    std::array<char, 256> topic{};
};

}  // namespace quarn::client::ui
