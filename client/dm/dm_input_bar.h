// The DM composer. A stand-in until the DM views land: it draws nothing, so the window gives
// it the default composer height.
#pragma once

#include "client/app/network_client.h"
#include "client/dm/dm_history.h"
#include "client/state/app_state.h"

namespace quarn::client {

class DmInputBar {
public:
    void render(AppState& state, NetworkClient& net, DmHistory& history);

    float content_height = 0;  // of the composer's content on its last drawing; 0 before the first
};

}  // namespace quarn::client
