// The values of `FriendInfo::friend_state`: a request either way, or friends. Any value other
// than 1 and 2 reads as a request the own user sent.
#pragma once

#include <cstdint>

namespace quarn::client::friendship {

enum State : uint8_t {
    kRequestSent = 0,
    kRequestReceived = 1,
    kFriends = 2,
};

}  // namespace quarn::client::friendship
