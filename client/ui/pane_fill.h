// Panes laid over a pane of their own colour. llvmpipe pays for every layer of fill in full on
// every frame, so such a child keeps its border but leaves its fill to the pane below. Only an
// opaque colour is left out: each layer of a translucent one shows.
#pragma once

#include <imgui.h>

namespace quarn::client::ui {

// A child whose parent is filled with the current ChildBg.
inline bool begin_child_on_own_colour(const char* id, const ImVec2& size = ImVec2(0, 0), bool border = false,
                                      ImGuiWindowFlags flags = 0) {
    const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_ChildBg);
    const bool opaque = bg.w >= 1.0f;
    // Read when the child begins; what is drawn in it sees the colour again.
    if (opaque) ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(bg.x, bg.y, bg.z, 0));
    const bool shown = ImGui::BeginChild(id, size, border, flags);
    if (opaque) ImGui::PopStyleColor();
    return shown;
}

}  // namespace quarn::client::ui
