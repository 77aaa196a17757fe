// Text that mixes directions, turned into what Dear ImGui can draw: it lays glyphs strictly left to
// right, one code point each, so right-to-left runs are put in visual order, Arabic letters replaced
// by their joined presentation forms and brackets mirrored before the text reaches it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::client::ui {

// True when `utf8` holds a right-to-left or Arabic code point or a direction control, that is
// when `visual_line` would change it. No allocation: meant to be asked of every drawn line.
bool needs_bidi(std::string_view utf8);

// `utf8` in visual order and shaped, each '\n' line a paragraph of its own whose direction comes
// from its first strong character. Direction controls are dropped and bytes that are not UTF-8
// become U+FFFD. Returned unchanged when `needs_bidi` is false.
std::string visual_line(std::string_view utf8);

// One stretch of a line at one embedding level, as placed on screen.
struct VisualRun {
    size_t begin = 0, end = 0;  // bytes of the line, in logical order
    bool rtl = false;           // drawn right to left
};
// The runs of the one-line `utf8` in visual order, left to right, as the bidi algorithm places
// them over the whole line (paragraph direction from its first strong character). Empty when
// `needs_bidi` is false or the line cannot be resolved: it is then drawn in logical order.
std::vector<VisualRun> visual_runs(std::string_view utf8);

// `utf8` cut into lines of at most `width` (as `measure` gives the width of a UTF-8 text; a word
// wider than that is cut between characters), each in visual order. The cut is made in logical
// order, so a line holds the words that come first in reading order whatever their direction;
// the spaces at a cut are dropped. Each '\n' starts a new line.
std::vector<std::string> visual_lines_wrapped(std::string_view utf8, float width,
                                              const std::function<float(std::string_view)>& measure);

}  // namespace quarn::client::ui
