// A user's avatar picture in a square cell, and the larger avatar with name and bio shown
// while a user's name or avatar is hovered.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client {
class AppState;
class NetworkClient;
}  // namespace quarn::client

namespace quarn::client::ui {

// Draws `texture` (non-zero) for the user into a size x size cell at the cursor; an animated
// avatar shows its current frame instead.
void draw_avatar_image(AppState& state, uint32_t user_id, uint64_t texture, float size);
// Call right after the item standing for the user; does nothing unless it is hovered.
void render_avatar_tooltip(uint32_t user_id, const std::string& name, AppState& state, NetworkClient& net);

// The frame of an animated avatar for the time in ms (its first while its frames are dropped),
// or 0 when it has at most one frame; drawn_side is the size drawn at in pixels, 0 when not known.
uint64_t avatar_frame_at(const AppState& state, uint32_t user_id, int64_t time_ms, int32_t drawn_side = 0);

}  // namespace quarn::client::ui
