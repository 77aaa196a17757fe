// The states of the two kinds of call: a call in a direct-message conversation, which the server
// carries, and Direct mode's call, which goes straight to the peer.
#pragma once

#include <cstdint>

namespace quarn::client::dm_call {

// `AppState::DmCallSession::state` (`dm_call` and `incoming_dm_call`); the same values as the
// server's call state record, where idle reads as ended.
enum State : uint8_t {
    kIdle = 0,
    kRinging = 1,
    kInProgress = 2,
};

}  // namespace quarn::client::dm_call

namespace quarn::client::direct_call {

// `AppState::direct_call_state`.
enum State : int32_t {
    kIdle = 0,
    kCalling = 1,  // our ring goes out
    kRinging = 2,  // a contact's ring came in
    kInCall = 3,
};

}  // namespace quarn::client::direct_call
