/*
 * Draws a Dear ImGui menu item, registers its label with the test hooks and returns whether it was
 * chosen.
 */
#include "client/ui/menu_items.h"

#include <imgui.h>

#include "client/app/test_hooks.h"

namespace quarn::client::ui {

bool menu_item(const char* label, const char* shortcut, bool selected, bool enabled) {
    const bool chosen = ImGui::MenuItem(label, shortcut, selected, enabled);
    mark_for_tests(label);
    return chosen;
}

}  // namespace quarn::client::ui
