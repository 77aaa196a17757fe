// A paste that a text field would drop whole for want of room is refused with a notice that
// names the field's limit, instead of vanishing without a word.
#pragma once

#include <cstddef>

#include "client/state/app_state.h"

namespace quarn::client::ui {

// For a Ctrl+V or Shift+Insert into a field of `size` bytes holding `buf` with `selected` bytes
// selected (replaced by the paste): when the clipboard does not fit, takes the key from the
// field for this frame and shows the notice. Call it before the field's widget. True if refused.
bool refuse_long_paste(AppState& state, const char* buf, size_t size, size_t selected);

// The same for a plain Dear ImGui text field of this label, while it has the keyboard.
void refuse_long_paste_into(AppState& state, const char* label, const char* buf, size_t size);

}  // namespace quarn::client::ui
