// The create-channel dialog the sidebar's "+" buttons open. A least form until the channel
// views land: a name and a kind, sent as one creation request.
#pragma once

#include <array>
#include <cstdint>

#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

class ChannelCreateWizard {
public:
    // Starts on the voice kind when `voice`, else on the text kind.
    void open(bool voice);
    void render(AppState& state, NetworkClient& net);

    bool open_requested = false;
    uint8_t kind = 0;
    std::array<char, 64> name{};
};

}  // namespace quarn::client::ui
