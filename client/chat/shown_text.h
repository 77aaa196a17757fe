// Text as a row draws it when Dear ImGui cannot draw its bytes as they are: right-to-left runs
// put in visual order and shaped, emoji sequences replaced by the one character of their
// picture. Making that costs a bidi pass and a few allocations, so the result is kept by the
// text's bytes: a row in view draws what it drew the frame before, and an edited text, being
// other bytes, is made anew. Nothing here depends on the font or the scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::client::ui {

struct ShownText {
    std::string shaped;  // in visual order and shaped (the characters whose glyphs are needed)
    std::string shown;   // and with emoji sequences as their one character: what is drawn
};

// Whether `run` draws as something other than its bytes.
bool needs_shaping(std::string_view run);
// The drawn form of `run`, valid until the next call. Kept for the frames it is asked for in.
const ShownText& shown_text(std::string_view run);
// A thread row's reply quote, the excerpt cut to 80 bytes in quotation marks, as drawn; kept per
// message (`key`) while the excerpt stays the same.
const ShownText& quoted_excerpt(uint64_t key, const std::string& excerpt);
// Forms made (not found kept) since the start: a frame of rows already seen adds none.
uint64_t shown_text_made();
size_t shown_text_kept();

}  // namespace quarn::client::ui
