/*
 * Both functions have empty bodies, so calling them draws nothing and changes no state.
 */
#include "client/e2e/security_windows.h"

namespace quarn::client::ui {

void render_signing_keys_window(AppState&, NetworkClient&) {}
void render_key_lock_dialog(AppState&) {}

}  // namespace quarn::client::ui
