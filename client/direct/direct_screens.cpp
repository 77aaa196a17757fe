/*
 * Draws the direct chat screen as one greyed-out line, reading neither argument.
 */
#include "client/direct/direct_screens.h"

#include <imgui.h>

namespace quarn::client::ui {

void render_direct_chat(AppState&, const ClientConfig&) { ImGui::TextDisabled("Direct chat"); }

}  // namespace quarn::client::ui
