// Asks, once per server, before a connection goes on without encryption.
#pragma once

#include "client/state/app_state.h"

namespace quarn::client {

// Drawn while `AppState::plaintext_prompt` is open; the answer goes back in the same member.
void render_plaintext_prompt(AppState& state);

}  // namespace quarn::client
