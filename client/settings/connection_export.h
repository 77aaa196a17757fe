// "Export .jev file...": the current server written as a connection file the user picks.
#pragma once

#include "client/app/client_config.h"
#include "client/state/app_state.h"

namespace quarn::client {

// Asks for a file name; nothing happens when the dialog is cancelled.
void export_connection_file(AppState& state, const ClientConfig& config);

}  // namespace quarn::client
