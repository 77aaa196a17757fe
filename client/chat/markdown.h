// Drawing message text: one-style prefixed texts, markdown lines with their inline styles and
// word effects, and the plain stretches with mentions, channels, emoji, links and post
// references. The text is cut into pieces by text_tokens.h; these functions only draw.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "client/chat/chat_effect.h"

namespace quarn {
struct TextMessageBroadcast;
}

namespace quarn::client {
class AppState;
}

namespace quarn::client::ui {

void render_effected_content(const std::string& text, ChatEffect kind, const AppState& state, bool still,
                             ChatColor color);
// `message` enables post references; null in threads, DMs and previews.
void render_markdown_content(const std::string& text, const AppState& state, const TextMessageBroadcast* message);
void render_rich_content(const std::string& text, const AppState& state, const TextMessageBroadcast* message);

void render_post_number(uint64_t number);
void render_post_preview_tooltip(const AppState& state, uint32_t channel, uint64_t post);
bool post_tooltip_shown_this_frame();

// The colour a name is drawn in: a hue hashed from its bytes, lighter on dark themes.
ImVec4 name_colour(const std::string& name, bool light_background);
// The hash behind it: h = h * 31 + byte (bytes as signed), in 32 bits.
uint32_t name_hash(const std::string& name);
// Whether the current style's window background counts as light.
bool light_window_background();

// The colour of a glow kind (14-16) at `seconds`; the first palette entry when still.
ImVec4 glow_colour(ChatEffect kind, float seconds);

}  // namespace quarn::client::ui
