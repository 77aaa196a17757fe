// Buttons that take no click meant for something else. A control that appears or moves under the
// pointer (a panel that opens where the user just clicked, the next row's button sliding into the
// place of the row just answered) refuses the press that was already on its way: one that began
// before the control stood where it is, or the second press of a double click that began before.
#pragma once

#include <imgui.h>

namespace quarn::client::ui {

// Call right after a button-like item with what it returned; false in place of a refused press.
// A mouse press is refused when the item was not drawn at this place on the frame before the
// press, or when the press continues a double click whose first press came before the item
// stood there. A refused item does not become active, so its release presses nothing.
bool settled_press(bool pressed);

// ImGui::Button, SmallButton and InvisibleButton under that rule.
bool settled_button(const char* label, const ImVec2& size = ImVec2(0, 0));
bool settled_small_button(const char* label);
bool settled_invisible_button(const char* id, const ImVec2& size);

}  // namespace quarn::client::ui
