// The Direct-mode chat shown in the window's centre while a Direct contact is selected. A
// stand-in until the Direct screens land.
#pragma once

#include "client/app/client_config.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void render_direct_chat(AppState& state, const ClientConfig& config);

}  // namespace quarn::client::ui
