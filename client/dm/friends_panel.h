// The friends page. A stand-in until the DM views land: it counts the friends and requests.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

class FriendsPanel {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config);
};

}  // namespace quarn::client
