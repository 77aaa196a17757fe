// Profile flair: the ring and decoration around an avatar, and the styled name with its badge.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "core/records_profile.h"

namespace quarn::client {
class AppState;
}  // namespace quarn::client

namespace quarn::client::ui {

// Packed colours are 0xRRGGBBAA; 0 means "not set" to the callers.
ImVec4 flair_color(uint32_t packed);
uint32_t flair_pack(const ImVec4& colour);

// A name or heading colour as text on the current window's background: darkened on a light one
// until it reads, unchanged on a dark one.
ImVec4 legible_text(const ImVec4& colour);

// Whether moving flair inside [min, max] moves this frame (reduce motion, flair_motion, hover).
bool flair_animates(const AppState& state, ImVec2 min, ImVec2 max);

// The two ring colours with their defaults applied (0: white; second 0: the first).
void ring_colours(const UserFlair& flair, ImVec4& c1, ImVec4& c2);
// The two name colours with their defaults applied (0: the base colour; second 0: the first).
void name_colours(const UserFlair& flair, const ImVec4& base, ImVec4& a, ImVec4& b);

// Moving styles set the state's animating flag when `animate` is true.
void draw_avatar_ring(const AppState& state, const UserFlair& flair, ImVec2 centre, float radius, bool animate);
void draw_avatar_deco(const AppState& state, const UserFlair& flair, ImVec2 centre, float radius);
void draw_avatar_flair(const AppState& state, const UserFlair& flair, ImVec2 centre, float radius, bool animate);

// Colour of glyph i of n for the per-glyph name styles (2 gradient, 4 rainbow, 5 shimmer, 6 wave);
// tau is the time in seconds when moving, else 0.
ImVec4 name_glyph_colour(int style, int i, int n, float tau, bool moving, const ImVec4& a, const ImVec4& b);

// The name at the cursor in the flair's style (no flair: plain text in `base_colour`).
void styled_name_with(const AppState& state, const UserFlair* flair, const std::string& name, ImVec4 base_colour,
                      bool preview);
// The user's own flair always; others' only while name styles are shown.
void styled_name(const AppState& state, uint32_t user_id, const std::string& name, ImVec4 base_colour);

}  // namespace quarn::client::ui
