/*
 * Draws the hover highlight, the floating button bar and the context menu for the message row that
 * was just drawn. Each row first works out whether it is hovered, using the bar's owner and place
 * kept in the file's statics, and only then asks the caller for its actions. The bar shows the
 * first action of each slot plus a "More" button, while the menu shows the actions by group. Both
 * run the same callbacks, and the bar's effect on the window's layout is undone before the menu
 * begins.
 */
#include "client/ui/message_actions.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "client/app/test_hooks.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

namespace {

// One bar exists at a time; these carry it from frame to frame. Its size is kept apart from
// its place, so that the owner row finds the bar where it is this frame even when rows above
// changed height and moved it.
int s_bar_frame = -10;
ImRect s_bar_rect;
ImVec2 s_bar_size;
// The owner row's popup id; it must stay the same from frame to frame, or the row loses its claim
// to the bar.
ImGuiID s_bar_owner = 0;

// The bar's rectangle for a row: at its top right, held inside the window's top edge.
ImRect bar_rect_for(const ImRect& row, const ImGuiWindow* window, ImVec2 size) {
    const float s = ui_scale();
    const float x = row.Max.x - size.x - 6 * s;
    // The bar sticks out above its row by 0.45 of a frame height: with a row top at 100 and a
    // frame height of 20 it starts at 91, over the row above.
    const float y = std::max(window->Pos.y + 2 * s, row.Min.y - 0.45f * ImGui::GetFrameHeight());
    return ImRect(x, y, x + size.x, y + size.y);
}

// The layout state a row's items leave behind. The bar is placed out of the flow, so it must
// leave no trace: a later SetScrollHereY reads the previous line, and the bar's buttons
// would otherwise be taken as the list's last line (the list then scrolled to the row's top).
struct LayoutMark {
    ImVec2 pos, prev_line_pos, max_pos, prev_line_size, curr_line_size;
    float prev_base = 0, curr_base = 0;
    explicit LayoutMark(const ImGuiWindow* w)
        : pos(w->DC.CursorPos), prev_line_pos(w->DC.CursorPosPrevLine), max_pos(w->DC.CursorMaxPos),
          prev_line_size(w->DC.PrevLineSize), curr_line_size(w->DC.CurrLineSize),
          prev_base(w->DC.PrevLineTextBaseOffset), curr_base(w->DC.CurrLineTextBaseOffset) {}
    void restore(ImGuiWindow* w) const {
        w->DC.CursorPos = pos;
        w->DC.CursorPosPrevLine = prev_line_pos;
        w->DC.CursorMaxPos = max_pos;
        w->DC.PrevLineSize = prev_line_size;
        w->DC.CurrLineSize = curr_line_size;
        w->DC.PrevLineTextBaseOffset = prev_base;
        w->DC.CurrLineTextBaseOffset = curr_base;
    }
};

// The buttons follow this order, not that of the action list. Slot 0 is absent, which keeps its
// actions in the menu only.
constexpr ActionBarSlot kBarOrder[] = {1, 2, 3, 4, 5};

void dots(ImDrawList* dl, ImVec2 c, float x, float t, ImU32 col) {
    for (float dx : {-0.65f * x, 0.0f, 0.65f * x}) dl->AddCircleFilled(ImVec2(c.x + dx, c.y), 1.3f * t, col);
}

void draw_glyph(ImDrawList* dl, ActionBarSlot slot, uint64_t icon, ImVec2 min, float size, ImU32 col) {
    // x is the glyph's half extent and t its stroke width, never below one pixel. A size of 25
    // gives x = 8 and t = 1.28.
    const float x = 0.32f * size, t = std::max(1.0f, 0.16f * x);
    const ImVec2 c(min.x + size * 0.5f, min.y + size * 0.5f);
    switch (slot) {
    case 1:
        if (icon) {
            dl->AddImage(gl_texture_id(icon), ImVec2(c.x - 1.15f * x, c.y - 1.15f * x), ImVec2(c.x + 1.15f * x, c.y + 1.15f * x));
            return;
        }
        dots(dl, c, x, t, col);
        return;
    case 2:
        dl->AddCircle(c, x, col, 0, t);
        dl->AddCircleFilled(ImVec2(c.x - 0.35f * x, c.y - 0.25f * x), 0.9f * t, col);
        dl->AddCircleFilled(ImVec2(c.x + 0.35f * x, c.y - 0.25f * x), 0.9f * t, col);
        // Angles grow clockwise because y points down, so 0.6 to 2.55 radians is an arc below the
        // centre, the smile.
        dl->PathArcTo(ImVec2(c.x, c.y + 0.05f * x), 0.5f * x, 0.6f, 2.55f, 10);
        dl->PathStroke(col, 0, t);
        return;
    case 3: {
        // The arc's top lies at 0.55x - 0.85x = -0.3x from the centre, the height of the arrow's
        // shaft, so that the two strokes join.
        dl->PathArcTo(ImVec2(c.x - 0.1f * x, c.y + 0.55f * x), 0.85f * x, -1.6f, 0.0f, 10);
        dl->PathStroke(col, 0, t);
        const ImVec2 p(c.x - 0.75f * x, c.y - 0.3f * x);
        dl->AddLine(p, ImVec2(p.x + 0.45f * x, p.y - 0.4f * x), col, t);
        dl->AddLine(p, ImVec2(p.x + 0.45f * x, p.y + 0.4f * x), col, t);
        dl->AddLine(p, ImVec2(c.x - 0.1f * x, c.y - 0.3f * x), col, t);
        return;
    }
    case 4:
        dl->AddRect(ImVec2(c.x - x, c.y - 0.8f * x), ImVec2(c.x + 0.5f * x, c.y + 0.2f * x), col, 0.25f * x, 0, t);
        dl->AddRect(ImVec2(c.x - 0.5f * x, c.y - 0.1f * x), ImVec2(c.x + x, c.y + 0.9f * x), col, 0.25f * x, 0, t);
        return;
    case 5: {
        const ImVec2 q(c.x - 0.5f * x, c.y + 0.5f * x);
        dl->AddLine(ImVec2(c.x + 0.7f * x, c.y - 0.7f * x), q, col, 2 * t);
        dl->AddTriangleFilled(q, ImVec2(q.x - 0.3f * x, q.y + 0.3f * x), ImVec2(q.x + 0.05f * x, q.y + 0.25f * x), col);
        return;
    }
    // Slot 0 comes here, for the "More" button.
    default:
        dots(dl, c, x, t, col);
    }
}

bool bar_button(const char* id, ActionBarSlot slot, uint64_t icon, const char* tooltip, float size) {
    // Read before the button is submitted, since that moves the cursor on.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton(id, ImVec2(size, size));
    mark_for_tests(id);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered) {
        dl->AddRectFilled(min, ImVec2(min.x + size, min.y + size), ImGui::GetColorU32(ImGuiCol_ButtonHovered), 4 * ui_scale());
        ImGui::SetTooltip("%s", tooltip);
    }
    draw_glyph(dl, slot, icon, min, size, ImGui::GetColorU32(hovered ? ImGuiCol_Text : ImGuiCol_TextDisabled));
    return pressed;
}

}  // namespace

Color4 tint(const Color4& colour, float f) {
    const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_ChildBg);
    // f = 0 gives the background and f = 1 the colour itself: from 0.2 toward 1.0 with f = 0.25
    // the channel becomes 0.4. Nothing is clamped, so f should stay between 0 and 1.
    return Color4{bg.x + f * (colour.r - bg.x), bg.y + f * (colour.g - bg.y), bg.z + f * (colour.b - bg.z), 1.0f};
}

bool render_action_menu(const std::vector<MessageAction>& actions) {
    bool drawn = false;
    // One pass per group keeps the caller's order within a group. An action whose group lies
    // outside 0 to 4 is not drawn. Empty groups leave no separator, as one is added only before a
    // group's first entry and after something has been drawn.
    for (ActionGroup g = 0; g <= 4; ++g) {
        bool first_of_group = true;
        for (const MessageAction& a : actions) {
            if (a.group != g) continue;
            if (first_of_group && drawn) ImGui::Separator();
            first_of_group = false;
            if (g == 4) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.4f, 0.4f, 1));
            const bool chosen = ImGui::MenuItem(a.label.c_str());
            if (g == 4) ImGui::PopStyleColor();
            mark_for_tests(a.label.c_str());
            drawn = true;
            if (chosen && a.fn) a.fn();
        }
    }
    return drawn;
}

void render_message_actions(const char* popup_id, const std::function<std::vector<MessageAction>()>& build) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    const float s = ui_scale();
    // Must be read before anything else is submitted, while the row is still the last item.
    const ImRect item = g.LastItemData.Rect;
    // Widened to the right edge of the content, so that the empty space after a short message
    // counts as the row.
    const ImRect row(item.Min, ImVec2(window->Pos.x + ImGui::GetWindowContentRegionMax().x, item.Max.y));
    const bool any_popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    const ImGuiID row_id = window->GetID(popup_id);
    // Without this flag, holding a mouse button down on a bar button would end the hover.
    const bool window_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const int frame = ImGui::GetFrameCount();
    const ImVec2 mouse = ImGui::GetMousePos();

    bool hovered = false;
    // No bar was drawn in this frame or the last, so the row's own rectangle decides.
    if (s_bar_frame < frame - 1) {
        hovered = window_hovered && row.Contains(mouse);
    } else if (window_hovered) {
        // The owner's bar where it lies now; another row knows only where it was drawn.
        const bool owner = s_bar_owner == row_id;
        const bool in_bar = (owner ? bar_rect_for(row, window, s_bar_size) : s_bar_rect).Contains(mouse);
        // The bar overlaps the row above. There the mouse is inside that row, which gives way
        // because it is not the owner, while the owner stays hovered through its bar although the
        // mouse is outside its row.
        if (row.Contains(mouse)) hovered = owner || !in_bar;
        else hovered = owner && in_bar;
    }
    if (jev_test_hooks()) mark_rect_for_tests(row_id, row.Min.x, row.Min.y, row.Max.x, row.Max.y, popup_id);
    const bool menu_open = ImGui::IsPopupOpen(popup_id);
    if (!menu_open && !hovered) return;
    const std::vector<MessageAction> actions = build();
    if (actions.empty()) return;

    // An open popup hides the bar, but the row whose menu is open keeps its highlight.
    const bool show_bar = hovered && !any_popup;
    if (show_bar && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup(popup_id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec4 hl = ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered);
    // The highlight is painted over the row's finished content, so it has to be nearly
    // transparent.
    hl.w = 0.1f;
    dl->AddRectFilled(ImVec2(row.Min.x - 4 * s, row.Min.y), row.Max, ImGui::GetColorU32(hl), 3 * s);

    if (show_bar) {
        const float o = ImGui::GetFrameHeight(), h = 3 * s;
        // Starts at 1 for "More". Each slot counts once however many actions name it, and the
        // drawing loop below must follow the same rule or the background will not fit. Slots 1, 3
        // and 5 give n = 4; with o = 20 and h = 3 the bar is 86 by 26.
        int n = 1;
        for (ActionBarSlot slot : kBarOrder)
            for (const MessageAction& a : actions)
                if (a.slot == slot) {
                    ++n;
                    break;
                }
        s_bar_size = ImVec2(static_cast<float>(n) * o + 2 * h, o + 2 * h);
        s_bar_rect = bar_rect_for(row, window, s_bar_size);
        s_bar_owner = row_id;
        s_bar_frame = frame;
        const float x = s_bar_rect.Min.x, y = s_bar_rect.Min.y;
        dl->AddRectFilled(s_bar_rect.Min, s_bar_rect.Max, ImGui::GetColorU32(ImGuiCol_PopupBg), 5 * s);
        dl->AddRect(s_bar_rect.Min, s_bar_rect.Max, ImGui::GetColorU32(ImGuiCol_Border), 5 * s, 0, 1);
        const LayoutMark mark(window);
        // The button ids repeat in every row, so the row's id keeps them apart.
        ImGui::PushID(popup_id);
        int k = 0;
        for (ActionBarSlot slot : kBarOrder) {
            for (const MessageAction& a : actions) {
                if (a.slot != slot) continue;
                ImGui::SetCursorScreenPos(ImVec2(x + h + static_cast<float>(k) * o, y + h));
                const std::string id = "##ab" + std::to_string(k);
                ++k;
                // The button comes first in the condition so that it is drawn even for an action
                // without a callback. The callback runs with the row's id still pushed.
                if (bar_button(id.c_str(), slot, a.icon, a.label.c_str(), o) && a.fn) a.fn();
                break;
            }
        }
        // k now equals n - 1, so "More" takes the last cell.
        ImGui::SetCursorScreenPos(ImVec2(x + h + static_cast<float>(k) * o, y + h));
        const bool more = bar_button("##abmore", 0, 0, "More", o);
        ImGui::PopID();
        // Opened only after PopID: the popup's id is hashed with the id stack and must match the
        // one BeginPopup looks for below.
        if (more) ImGui::OpenPopup(popup_id);
        mark.restore(window);
    }
    if (ImGui::BeginPopup(popup_id)) {
        render_action_menu(actions);
        ImGui::EndPopup();
    }
}

}  // namespace quarn::client::ui
