// The one right-click menu attached to every place that shows a user: presence, custom status
// and profile for oneself; profile, friendship, nickname, voice, moderation and blocking for
// anyone else.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

// Call right after the item standing for the user; opens on a right click on it.
void render_user_context_menu(const char* popup_id, uint32_t user_id, const std::string& name, AppState& state,
                              NetworkClient& net, ClientConfig& config, bool status_only);
// The same menu while it is open, for a caller whose item was not drawn this frame (a row
// scrolled out of a clipped list). Same ID stack as when it was opened.
void render_open_user_context_menu(const char* popup_id, uint32_t user_id, const std::string& name, AppState& state,
                                   NetworkClient& net, ClientConfig& config, bool status_only);

}  // namespace quarn::client
