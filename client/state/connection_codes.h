// The states of AppState::connection_state; the login window, the reconnect loop and the answer
// handlers move it, every panel reads it.
#pragma once

#include <cstdint>

namespace quarn::client::conn {

enum State : int32_t {
    kLoggedOut = 0,
    kConnecting = 1,
    kLoginSent = 2,
    kRegistrationSent = 3,
    kSecondFactor = 4,
    kLoggedIn = 5,
    kReconnectWait = 6,
    kStateCount
};

}  // namespace quarn::client::conn
