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

// An administrative change that has no answer within this long is reported as unanswered.
inline constexpr int64_t kAdminAnswerMs = 10000;

// Notes that the administrative change `sent` went out: its answer is awaited.
void expect_admin_answer(AppState& state, MessageType sent);
// A received frame of `type` ends the oldest wait it answers.
void settle_admin_answer(AppState& state, uint16_t type);
// Reports each wait whose time is up, once, and drops it. Called by the pump; any state.
void expire_admin_waits(AppState& state);

// One pass. Requests to the server go only in connection state 5; the banner pruning, the jump
// to a message and the older DM history (read from the local database) run in any state.
void pump_session_requests(AppState& state, DmHistory& history, const SendFn& send);

}  // namespace quarn::client
