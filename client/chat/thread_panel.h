// The open thread beside the channel. A stand-in until the channel views land.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

class ThreadPanel {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config);
};

}  // namespace quarn::client
