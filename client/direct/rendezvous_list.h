// Direct mode's rendezvous relays: the editor with a status dot per relay, the switch that also
// uses the chat servers, and the STUN field. Drawn by the Direct home page, the settings and
// the server browser.
#pragma once

#include "client/app/client_config.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void render_rendezvous_list(AppState& state, ClientConfig& config);

}  // namespace quarn::client::ui
