// Emoji of the whole set in views: a picture drawn as its atlas glyph, a button of one, and the
// searchable grid the composer's and the reaction pickers share (rows drawn only when in view).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

namespace quarn::client::ui {

// The atlas's font for emoji pictures at picker size (null when the window has no pack).
void set_emoji_font(ImFont* font);
ImFont* emoji_font();
// The entry of the set that `text` is, whole (a reaction, a recent pick), else -1.
int32_t emoji_entry_of(const std::string& text);
// The picture of an entry, `size` pixels square with its top left at `pos`.
void draw_emoji(ImDrawList* dl, ImVec2 pos, float size, int32_t index);
// A frameless button showing the picture; true when clicked.
bool emoji_picture_button(const char* id, int32_t index, float size);
// The entries `query` finds, `columns` a row in a scrolled region at most `max_height` high; the
// tooltip names the hovered one and its shortcode. The clicked entry, else -1.
int32_t emoji_set_grid(const char* id, const char* query, int columns, float cell, float max_height);

}  // namespace quarn::client::ui
