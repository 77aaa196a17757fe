// The Direct mode's relay list beside the login window. A least form until the Direct screens
// draw it: each relay with its on/off switch.
#pragma once

#include "client/app/client_config.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void render_rendezvous_list(AppState& state, ClientConfig& config);

}  // namespace quarn::client::ui
