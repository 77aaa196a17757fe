// Text that keeps to its box: cut with an ellipsis and shown whole in a tooltip, and tooltips
// that a test can find.
#pragma once

#include <string>

namespace quarn::client::ui {

// While the last item is hovered (also when disabled), `text` in a tooltip.
void item_tooltip(const char* text);

// `text` on one line of at most `width` pixels (the available width when width <= 0); a text
// that does not fit ends in "..." and is shown whole in a tooltip. True when it was cut.
bool text_ellipsis(const std::string& text, float width = 0);

// The longest start of `text` that fits `width` pixels with "..." after it, whole UTF-8
// characters only, followed by "..."; `text` itself when it fits.
std::string ellipsized(const std::string& text, float width);

// A slider whose value is written after it (`format` over the value) instead of over the
// knob, where the knob hides it at mid-range; the visible part of `label` follows.
bool slider_value_beside(const char* label, float* value, float min, float max, const char* format);

}  // namespace quarn::client::ui
