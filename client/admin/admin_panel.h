// The administration view, and the moderation banner and dialogs the main window draws.
// Stand-ins until the administration views land.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

class AdminPanel {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config);
};

namespace ui {
void render_lockdown_banner(AppState& state);
void render_rules_dialog(AppState& state, NetworkClient& net);
void render_warning_dialog(AppState& state);
void render_mod_notes_window(AppState& state, NetworkClient& net);
}  // namespace ui

}  // namespace quarn::client
