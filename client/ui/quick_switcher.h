// A small search window over the known channels and DM conversations: type part of a name,
// pick with the arrows, Enter or a click, and the choice becomes a navigation request.
#pragma once

#include <string>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

// True when `query` occurs in `text` as one contiguous run, ASCII letters compared without case.
// An empty query matches everything; a non-empty one never matches an empty text.
bool fuzzy_match(const std::string& text, const std::string& query);

class QuickSwitcher {
public:
    // Draws the window while the state's quick-switcher flag is up.
    void render(AppState& state, NetworkClient& net, ClientConfig& config);

    char query[128] = {};
    int selected = 0;
    bool shown_last_frame = false;

private:
    bool field_active = false;
};

}  // namespace quarn::client
