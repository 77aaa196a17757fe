// The member list pane at the right of the window. A stand-in until the member list lands.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

class UserList {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config);
};

}  // namespace quarn::client
