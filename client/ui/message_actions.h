// The two ways every message row offers to act on its message: a floating bar of icon buttons
// at the row's top right while the row is hovered, and a context menu of every action in
// groups. Views describe the actions; the list is built only for a hovered row or an open menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/ui/theme.h"

namespace quarn::client::ui {

// Menu groups are drawn in ascending order with separators; group 4 holds the destructive ones.
using ActionGroup = int;
// Place on the hover bar: 0 menu only, 1 quick reaction, 2 add reaction, 3 reply, 4 create
// thread, 5 edit.
using ActionBarSlot = int;

struct MessageAction {
    std::string label;
    ActionGroup group = 0;
    ActionBarSlot slot = 0;
    std::function<void()> fn;
    uint64_t icon = 0;  // texture of the quick reaction's button; 0 none
};

// Call right after drawing a message row, so that the row is the last item. `popup_id` is
// unique per row within the window and names the row's menu.
void render_message_actions(const char* popup_id, const std::function<std::vector<MessageAction>()>& build);
// The entries inside an open popup; true when at least one was drawn.
bool render_action_menu(const std::vector<MessageAction>& actions);
// The child-window background moved the fraction `f` toward `colour`, opaque.
Color4 tint(const Color4& colour, float f);

}  // namespace quarn::client::ui
