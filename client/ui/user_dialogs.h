// The people dialogs the main window draws while requested: profile, moderation, nickname and
// custom status, and the message report. Stand-ins until the people views land.
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void render_profile_window(AppState& state, NetworkClient& net, ClientConfig& config);
void render_moderate_dialog(AppState& state, NetworkClient& net);
void render_nickname_dialog(AppState& state, ClientConfig& config);
void render_custom_status_dialog(AppState& state, NetworkClient& net);
void render_report_dialog(AppState& state, NetworkClient& net);

}  // namespace quarn::client::ui
