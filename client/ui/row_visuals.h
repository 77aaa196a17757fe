// The avatars of chat rows and user lists: picture or initials, speaking rings and the
// presence dot; and the row layout the chat settings choose.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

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

enum class ChatPreset : int { Classic = 0, Cozy = 1, Everything = 2 };
// The "Chat style" block of the settings window.
void render_chat_style_settings(ClientConfig& config);
void apply_chat_preset(ClientConfig& config, ChatPreset preset);

// The soft card behind one row of a run of messages by one author (screen y range).
void draw_group_card(const AppState& state, float y0, float y1, bool first, bool last);
void draw_row_highlight(const AppState& state, float y0, float y1, float strength);

// New rows of the shown channel fade and slide in; rows present when it opened do not.
class SlideIn {
public:
    void sync(uint64_t channel_id, uint64_t newest_message_id);
    // 0 to 1; 1 means drawn in place.
    float progress(uint64_t channel_id, uint64_t message_id);

    // SDL ticks in milliseconds; tests replace it.
    std::function<uint32_t()> clock;

    uint64_t channel_id = 0;
    uint64_t baseline = 0;
    std::unordered_map<uint64_t, uint32_t> first_seen;

private:
    uint32_t now() const;
};
void slide_in_begin(float progress);
void slide_in_end(float progress);

// x: horizontal offset of the row in pixels, y: glow strength 0 to 1. Ends finished effects.
ImVec2 row_effect(AppState& state, uint64_t message_id);

// A reaction chip whose count rises pops for 450 ms.
class ReactionPops {
public:
    struct Entry {
        uint32_t count = 0;
        uint32_t pop_start = 0;  // 0: no pop running
    };
    // Forgets every chip when the view shows another channel, so the map stays bounded.
    void sync(uint64_t channel_id);
    void observe(uint64_t key, uint32_t count, bool animate, ImVec2 chip_min, ImVec2 chip_max, AppState& state);

    std::function<uint32_t()> clock;
    uint64_t channel_id = 0;
    std::unordered_map<uint64_t, Entry> entries;

private:
    uint32_t now() const;
};

// The avatar of a row starting at `pos` (screen coordinates); draws, adds no item.
void draw_row_avatar(AppState& state, const ClientConfig& config, const ChatRowStyle& style, uint32_t user_id,
                     const std::string& name, ImVec2 pos);
// An avatar at the cursor followed by a square item of size + 6 (scaled) pixels.
void list_avatar(AppState& state, const ClientConfig& config, uint32_t user_id, const std::string& name, float size);

// Hue (0-359) of a name's initials disc.
uint32_t initials_hue(const std::string& name);

}  // namespace quarn::client::ui
