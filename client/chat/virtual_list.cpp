/*
 * Draws the pieces that sit around a list's rows and tells whether the view is at its end. Nothing
 * is kept here between frames: the counts, names and scroll request come from the caller. The
 * typing line, the divider and the bottom test work on the current ImGui window, so they belong
 * inside the list's own, while the jump button opens a window of its own.
 */
#include "client/chat/virtual_list.h"

#include <algorithm>
#include <cstdio>

#include "client/app/test_hooks.h"
#include "client/chat/message_view_util.h"
#include "client/state/app_state.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

void draw_typing_line(const std::vector<std::string>& names, const char* mark) {
    ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1), "%s", format_typing_users(names).c_str());
    ui::mark_for_tests(mark);
}

bool sits_at_bottom() {
    const float max = ImGui::GetScrollMaxY();
    // With a scroll range of 500, a view at 470 counts as at the bottom (30 left) and one at 460
    // does not.
    return max <= 0 || max - ImGui::GetScrollY() < kStickToBottom;
}

void draw_unread_divider(bool& scroll_to_it) {
    const float L = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float right = p.x + ImGui::GetContentRegionAvail().x;
    const float tw = ImGui::CalcTextSize("New").x;
    const ImU32 c = IM_COL32(220, 80, 80, 200);
    const float y = p.y + L * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddLine(ImVec2(p.x, y), ImVec2(right - tw - 8, y), c, 1.0f);
    dl->AddText(ImVec2(right - tw - 2, y - L * 0.5f), c, "New");
    if (scroll_to_it) {
        scroll_to(ImGui::GetCursorPosY(), 0.3f);
        // VirtualList::walk() reads the cleared flag as the sign that the view was placed this
        // frame, and then holds no row.
        scroll_to_it = false;
    }
    // Draw list calls don't move the cursor, so this takes up the line's height; with the item
    // spacing it must equal divider_height(), which row_top() counts on.
    ImGui::Dummy(ImVec2(0, L));
    ui::mark_for_tests("##new_divider");
}

bool draw_jump_overlay(const char* window_name, ImVec2 corner, uint32_t unseen_below, const Theme& theme) {
    const float s = ui_scale();
    char label[64];
    if (unseen_below != 0) std::snprintf(label, sizeof label, "%u new message%s v", unseen_below, unseen_below == 1 ? "" : "s");
    else std::snprintf(label, sizeof label, "Jump to bottom v");
    // The pivot (1, 1) pins the window's lower right, so a longer label grows leftwards.
    ImGui::SetNextWindowPos(ImVec2(corner.x - 16, corner.y - 12), ImGuiCond_Always, ImVec2(1, 1));
    ImGui::SetNextWindowBgAlpha(0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    bool pressed = false;
    if (ImGui::Begin(window_name, nullptr, flags)) {
        const bool fresh = unseen_below != 0;
        ImGui::PushStyleColor(ImGuiCol_Button, col(fresh ? theme.button : theme.accent_button, 0.92f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(fresh ? theme.button_hovered : theme.accent_button_hovered, 1.0f));
        const float w = std::max(24 * s + ImGui::CalcTextSize(label).x, 130 * s);
        pressed = ImGui::Button(label, ImVec2(w, 28 * s));
        ui::mark_for_tests(label);
        ImGui::PopStyleColor(2);
    }
    // ImGui wants End() even when Begin() returned false.
    ImGui::End();
    ImGui::PopStyleVar(2);
    return pressed;
}

}  // namespace quarn::client
