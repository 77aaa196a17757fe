#include "client/admin/admin_panel.h"

#include <imgui.h>

namespace quarn::client {

void AdminPanel::render(AppState&, NetworkClient&, ClientConfig&) {
    ImGui::TextDisabled("Server administration is not available in this build.");
}

namespace ui {
void render_lockdown_banner(AppState&) {}
void render_rules_dialog(AppState&, NetworkClient&) {}
void render_warning_dialog(AppState&) {}
void render_mod_notes_window(AppState&, NetworkClient&) {}
}  // namespace ui

}  // namespace quarn::client
