// Dialogs any part of the interface can raise through AppState without drawing them itself.
#pragma once

#include <string>

#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "client/ui/theme.h"

namespace quarn::client::ui {

// The pending AppState::ask_confirm request, once per frame however often it is called.
void render_confirm_dialog(AppState& state, const Theme& theme);

// The plain "Error" modal.
class ModalDialogs {
public:
    void render(AppState& state, NetworkClient& net);
    void open_error(const std::string& text);
    void open_create_channel();

    bool create_channel_requested = false;
    bool error_requested = false;
    char create_channel_name[64] = {};
    int create_channel_kind = 0;
    std::string error_text;
};

}  // namespace quarn::client::ui
