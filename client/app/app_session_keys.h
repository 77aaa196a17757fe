// Wrapping a group key (an encrypted channel's or a group DM's) for one member.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn::client {

class AppState;

// The group key sealed for `user_id` with the own DM key, or empty when there is no key to seal it
// for. The member's key comes from the friend list, else from the known public keys. With DM key
// pinning on, only the pinned key is used: a member whose server key differs from the pin (or who
// has no pin and no key) gets nothing, and an error toast says why.
std::vector<uint8_t> wrap_group_key_for(AppState& state, uint32_t user_id, const std::vector<uint8_t>& group_key);

}  // namespace quarn::client
