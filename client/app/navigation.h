// Carrying out the one pending navigation request, and the single place where the client tells
// the server which text channel it is in. Main thread, before any panel draws.
#pragma once

#include <cstdint>

#include "client/app/app_requests.h"

namespace quarn::client {

class AppState;
struct ClientConfig;

// Applies the pending request once; does nothing when none is pending.
void apply_navigation(AppState& state, const ClientConfig& config, const SendFn& send);
// Makes `channel` the current text channel: ChannelLeave for the old one, ChannelJoin for the new.
void switch_to_channel(AppState& state, const ClientConfig& config, uint32_t channel, const SendFn& send);

}  // namespace quarn::client
