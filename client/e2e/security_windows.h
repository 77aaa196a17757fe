// The key-trust windows the main window draws: the signing-key window and the key-store unlock
// dialog. Stand-ins until the key-trust views land.
#pragma once

#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void render_signing_keys_window(AppState& state, NetworkClient& net);
void render_key_lock_dialog(AppState& state);

}  // namespace quarn::client::ui
