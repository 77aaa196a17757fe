// The session request pump: panels raise flags, queue ids or set targets in AppState, and this
// turns them into protocol requests once per main-loop pass, with in-flight sets so that
// nothing is asked twice. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "core/binary_io.h"
#include "core/message_type.h"

namespace quarn::client {

class AppState;
class DmHistory;

using SendFn = std::function<void(MessageType, const BinaryWriter&)>;

// Flair ids go out in batches of this many.
inline constexpr size_t kFlairBatch = 200;
// A thread-list request without an answer is asked again after this long.
inline constexpr int64_t kThreadListRetryMs = 10000;

// One pass. Requests to the server go only in connection state 5; the banner pruning, the jump
// to a message and the older DM history (read from the local database) run in any state.
void pump_session_requests(AppState& state, DmHistory& history, const SendFn& send);

}  // namespace quarn::client
