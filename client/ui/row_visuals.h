// The avatars of chat rows and user lists: picture or initials, speaking rings and the
// presence dot; and the row layout the chat settings choose.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

namespace quarn::client {
class AppState;
struct ClientConfig;
}  // namespace quarn::client

namespace quarn::client::ui {

struct ChatRowStyle {
    bool cozy = false;  // avatars shown
    float avatar_size = 0;  // pixels, already scaled
    float text_indent = 0;  // pixels, already scaled
};

ChatRowStyle chat_row_style(const ClientConfig& config);

// The avatar of a row starting at `pos` (screen coordinates); draws, adds no item.
void draw_row_avatar(AppState& state, const ClientConfig& config, const ChatRowStyle& style, uint32_t user_id,
                     const std::string& name, ImVec2 pos);
// An avatar at the cursor followed by a square item of size + 6 (scaled) pixels.
void list_avatar(AppState& state, const ClientConfig& config, uint32_t user_id, const std::string& name, float size);

// Hue (0-359) of a name's initials disc.
uint32_t initials_hue(const std::string& name);

}  // namespace quarn::client::ui
