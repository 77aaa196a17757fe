// The keys every dialog answers the same way (Enter takes its default button, Escape cancels it),
// and whether a view has the keyboard at all.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace quarn::client::ui {

struct DialogKeys {
    bool accept = false;  // Enter: the default button
    bool cancel = false;  // Escape
};

// Called in the dialog's window before its items, while the frame's key state is as it came in.
// Only the window that holds the keyboard answers, so a dialog under another one (or under a
// combo list of its own) keeps still. Enter on an item that Tab moved to belongs to that item,
// and Enter in a multi-line field is a line break; the dialog's default button, marked with
// ImGui::SetItemDefaultFocus, is where the keyboard starts.
inline DialogKeys dialog_keys() {
    DialogKeys keys;
    if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return keys;
    const ImGuiContext& g = *GImGui;
    keys.cancel = ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    const bool enter = ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
    const bool typing_lines = g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId &&
                              (g.InputTextState.Flags & ImGuiInputTextFlags_Multiline);
    const bool item_takes_it = g.NavActivateId != 0 && g.NavActivateId != g.ActiveId;
    keys.accept = enter && !typing_lines && !item_takes_it;
    return keys;
}

// Called just before a checkbox or radio button with its id: true when Enter was pressed on it.
// Space ticks such a box; Enter belongs to the dialog's default button, so the box keeps still.
inline bool enter_passes_over(ImGuiID id) {
    ImGuiContext& g = *GImGui;
    if (g.NavActivateId != id || !(g.NavActivateFlags & ImGuiActivateFlags_PreferInput)) return false;
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = 0;
    g.NavActivateFlags = ImGuiActivateFlags_None;
    return true;
}

// No field has the caret and no popup or other window holds the keyboard: a key pressed now is
// meant for the view being drawn in the current window.
inline bool view_has_keyboard() {
    const ImGuiContext& g = *GImGui;
    if (g.ActiveId != 0 || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    return !g.NavWindow || g.NavWindow->RootWindow == ImGui::GetCurrentWindow()->RootWindow;
}

}  // namespace quarn::client::ui
