// The warning after a name that looks like another known user's name.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client {
class AppState;
}

namespace quarn::client::ui {

// On the same line as the previous item: "look-alike" in orange with a tooltip naming both
// users, when another known user's name looks the same; nothing otherwise.
void render_lookalike_mark(const AppState& state, uint32_t user_id, const std::string& name);

}  // namespace quarn::client::ui
