// Small drawing pieces the voice panel and the voice windows share.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "client/state/app_state.h"

namespace quarn::client::ui {

// The user's avatar as a disc of radius r at c, else a disc with the name's first letter;
// true when the avatar was drawn.
bool draw_voice_avatar(ImDrawList* dl, AppState& state, uint32_t user_id, const std::string& name, ImVec2 c, float r,
                       ImU32 disc, ImU32 letter_colour);
// A grey "(?)" whose tooltip, wrapped at 280 px, is `text`.
void help_marker(const char* text);

}  // namespace quarn::client::ui
