// Text as a row draws it when Dear ImGui cannot draw its bytes as they are: right-to-left runs
// put in visual order and shaped, emoji sequences replaced by the one character of their
// picture. Making that costs a bidi pass and a few allocations, so the result is kept by the
// text's bytes: a row in view draws what it drew the frame before, and an edited text, being
// other bytes, is made anew. Only the reply and quote lines, which are cut to the row, depend on
// the font and the room they are drawn in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ImFont;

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
// A reply or quoted-post line as it is drawn: "@author" and the excerpt shortened, both cut to the
// room left in the row, the excerpt in visual order with its emoji as pictures. Kept per row
// (`row`, unique across the lists that draw such lines) and `slot`, made again only when the
// author, the excerpt, the room, the font or its size change, not every frame the row shows.
struct RefText {
    std::string author, excerpt;  // what it was made from
    bool effect = false;
    float room = -1, font_size = 0;
    const ImFont* font = nullptr;
    int used = 0;
    std::string who_shown, quoted_shaped, quoted_shown, whole, label;
    bool cut = false;
};
// `effect` drops a chat effect's prefix from the excerpt. Measured with the current font in the
// current content region.
const RefText& ref_text(uint64_t row, int slot, const std::string& author, const std::string& excerpt, bool effect);
// Reply and quote lines made since the start.
uint64_t ref_text_made();

// Forms made (not found kept) since the start: a frame of rows already seen adds none.
uint64_t shown_text_made();
size_t shown_text_kept();

}  // namespace quarn::client::ui
