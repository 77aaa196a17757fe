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

// A message's text as a row draws it, bounded whatever its length: a text beyond the collapsed
// bounds (text_tokens.h) shows its head and a "Show more" button until the user expands it, which
// is remembered by `key` while the client runs; an expanded long text is drawn in pieces whose
// heights are kept, so a frame lays out only the pieces in view. With an effect (kind not 0) the
// text is drawn by render_effected_content, else by render_markdown_content.
void render_message_text(uint64_t key, const std::string& text, const AppState& state,
                         const TextMessageBroadcast* message, ChatEffect effect, bool still, ChatColor color);
// Whether the text of `key` was expanded with "Show more"; `set_text_expanded` sets it.
bool text_expanded(uint64_t key);
void set_text_expanded(uint64_t key, bool expanded);
// The key of a message's text in the channel view, a thread or a DM.
uint64_t text_key(char view, uint64_t list, uint64_t message);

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
