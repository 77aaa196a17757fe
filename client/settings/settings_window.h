// The settings window. A stand-in until the settings pages land: an empty window the user can
// open and close.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "client/ui/theme.h"

namespace quarn::client {

class SettingsWindow {
public:
    void render(bool& open, ClientConfig& config, AppState& state, NetworkClient& net, Theme& theme);

    int page = 0;  // index of the page shown; 4 = "My Account"
};

}  // namespace quarn::client
