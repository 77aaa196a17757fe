// Attachment widgets the channel and direct-message views share: the reserved box of a picture
// whose size is known, the inline audio player, the file card and the click-to-load stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quarn::client {
class AppState;
class NetworkClient;
}  // namespace quarn::client

namespace quarn::client::ui {

// The audio player's slider state, one per view.
struct InlineAudioState {
    float seek = 0;
    bool held = false;
    float volume = 1.0f;
};

// Fit(w, h, limit): the size scaled down to `limit` wide when wider, else unchanged.
void fit_size(float w, float h, float limit, float& out_w, float& out_h);
// "(%.0f KB)" below 1024 KiB, else "(%.1f MB)".
std::string file_size_text(uint64_t bytes);
// The name for the click-to-load button: 40 bytes at most, else 37 and "...".
std::string short_file_name(const std::string& name);

bool reserve_known_image_box(AppState& state, uint64_t media_id, float default_width,
                             const std::unordered_map<uint64_t, float>& chosen_widths, bool* visible);
void render_inline_audio_player(AppState& state, NetworkClient& net, uint64_t media_id, const std::string& file_name,
                                InlineAudioState& audio, const char* id_suffix);
void render_file_card(AppState& state, uint64_t media_id, const char* id_prefix);
void render_click_to_load(AppState& state, uint64_t media_id, const std::string& file_name);

}  // namespace quarn::client::ui
