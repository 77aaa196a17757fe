// The saved servers: the side panel beside the login window and the "Server Browser##modal"
// popup of the signed-in window.
#pragma once

#include "client/app/client_config.h"
#include "client/state/app_state.h"

namespace quarn::client {

class ServerBrowserPanel {
public:
    // Draws the popup while it is open; clears the state's request when it closes.
    void render(AppState& state, ClientConfig& config, bool modal);
    // The list beside the login window; a click selects an entry for the form.
    void render_side_panel(AppState& state, ClientConfig& config, float x, float y, float height);

    int selected_index = -1;  // server-history entry picked in the side panel
    int applied_index = -2;   // the selection last applied to the login window
};

}  // namespace quarn::client
