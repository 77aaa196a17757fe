// Effects that start when a message arrives in the open view.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client {
class AppState;
}

namespace quarn::client::ui {

// Thread messages pass their id with the top bit set.
void on_live_message(AppState& state, uint64_t message_id, const std::string& content);

}  // namespace quarn::client::ui
