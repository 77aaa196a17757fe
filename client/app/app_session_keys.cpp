/*
 * Seals group keys for single members, and builds the request that creates a group DM from those
 * sealed keys. Both paths go through wrap_group_key_for, so key pinning applies to the new DM's
 * members as well. A refused member still takes a place in the list, as an empty entry.
 */
#include "client/app/app_session_keys.h"

#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"

namespace quarn::client {

std::vector<uint8_t> wrap_group_key_for(AppState& s, uint32_t user_id, const std::vector<uint8_t>& group_key) {
    std::vector<uint8_t> key;
    std::string name;
    if (const FriendInfo* f = s.find_friend(user_id)) {
        key = f->public_key;
        name = f->username;
    }
    if (key.empty())
        if (auto known = s.user_public_keys.find(user_id); known != s.user_public_keys.end()) key = known->second;
    if (name.empty()) name = "user " + std::to_string(user_id);
    if (s.pin_dm_keys) {
        const DmKeyPins::Pin* pin = s.dm_key_pins.pin(user_id);
        // A non-empty offered_key blocks the wrap even when the key found equals the pinned one.
        if (!pin || key.empty() || key != pin->key || !pin->offered_key.empty()) {
            s.toast_error("No key sent to " + name + ": their key differs from the one you pinned. Compare safety numbers first.");
            return {};
        }
    }
    // Reached without a toast when pinning is off and no key was found, or when the group key or
    // the own secret is empty.
    if (key.empty() || group_key.empty() || s.own_dm_secret_key.empty()) return {};
    return crypto::encrypt_group_key_for_recipient(group_key, s.own_dm_secret_key, key);
}

DmConversationCreate group_dm_create(AppState& state, const std::vector<uint32_t>& members) {
    std::vector<uint8_t> key(crypto::kAesKeySize);
    crypto::random_bytes(key.data(), key.size());
    DmConversationCreate create;
    create.participant_ids = members;
    // Wrapped key i belongs to member i; a member whose key differs from the pinned one gets none.
    for (const uint32_t member : members) create.wrapped_keys.push_back(wrap_group_key_for(state, member, key));
    // Moved after the loop, because each wrap reads the key.
    state.pending_dm_key = std::move(key);
    return create;
}

}  // namespace quarn::client
