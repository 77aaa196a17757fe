#include "client/ui/user_dialogs.h"

namespace quarn::client::ui {

void render_profile_window(AppState&, NetworkClient&, ClientConfig&) {}
void render_moderate_dialog(AppState&, NetworkClient&) {}
void render_nickname_dialog(AppState&, ClientConfig&) {}
void render_custom_status_dialog(AppState&, NetworkClient&) {}
void render_report_dialog(AppState&, NetworkClient&) {}

}  // namespace quarn::client::ui
