// The posts of a forum channel, listed in its view under the channel's messages.
#pragma once

#include "client/state/app_state.h"

namespace quarn::client {

// The channel's open posts (threads on no message), oldest first, each a link to its thread.
// False when the channel is no forum or has no open post, and nothing was drawn.
bool render_forum_posts(AppState& state, uint32_t channel_id);

}  // namespace quarn::client
