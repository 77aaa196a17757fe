// Wrapping a group key (an encrypted channel's or a group DM's) for one member.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records_dm.h"

namespace quarn::client {

class AppState;

// The group key sealed for `user_id` with the own DM key, or empty when there is no key to seal it
// for. The member's key comes from the friend list, else from the known public keys. With DM key
// pinning on, only the pinned key is used: a member whose server key differs from the pin (or who
// has no pin and no key) gets nothing, and an error toast says why.
std::vector<uint8_t> wrap_group_key_for(AppState& state, uint32_t user_id, const std::vector<uint8_t>& group_key);

// The request that creates a group DM of `members` (the own user left out): a new random group key
// wrapped for each of them, in their order. The key waits in `pending_dm_key` for the server's id.
DmConversationCreate group_dm_create(AppState& state, const std::vector<uint32_t>& members);

}  // namespace quarn::client
