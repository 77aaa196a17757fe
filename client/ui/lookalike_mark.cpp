/*
 * Asks the app state for another user with a look-alike name and, if there is one, draws the
 * warning beside the previous item.
 */
#include "client/ui/lookalike_mark.h"

#include <imgui.h>

#include "client/app/test_hooks.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void render_lookalike_mark(const AppState& state, uint32_t user_id, const std::string& name) {
    const std::string other = state.lookalike_of(user_id, name);
    if (other.empty()) return;
    ImGui::SameLine(0, 4);
    ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.2f, 1.0f), "look-alike");
    mark_for_tests("look-alike");
    // This tests the last item, so no other widget may come between it and the text.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("The name \"%s\" looks like \"%s\", a different user.\nCheck who this is before you trust it.",
                          name.c_str(), other.c_str());
}

}  // namespace quarn::client::ui
