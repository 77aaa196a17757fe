// The channel's message list. A stand-in until the channel views land: it names the channel
// and how many of its messages are loaded, so the window's layout can be seen and tested.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

class MessagePanel {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config);
};

}  // namespace quarn::client
