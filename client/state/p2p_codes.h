// Codes of the peer-to-peer features beside the server: an off-the-record chat's state.
#pragma once

#include <cstdint>

namespace quarn::client::otr {

// `AppState::OtrChat::state`.
enum State : int32_t {
    kConnecting = 0,
    kAwaitingAnswer = 1,  // our offer went out, the peer has not answered yet
    kActive = 2,
    kEnded = 3,
};

}  // namespace quarn::client::otr
