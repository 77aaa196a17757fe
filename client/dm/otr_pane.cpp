// Least form: no button, an empty pane.
#include "client/dm/otr_pane.h"

#include <imgui.h>

namespace quarn::client::ui {

void render_otr_button(AppState&) {}
void render_otr_pane(AppState&) { ImGui::TextDisabled("Off the record"); }

}  // namespace quarn::client::ui
