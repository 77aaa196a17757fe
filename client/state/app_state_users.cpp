// Users, friends, friend requests, blocks and DM public keys with their pinning.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "client/state/app_state.h"
#include "client/state/friend_codes.h"
#include "client/state/presence_codes.h"
#include "core/crypto.h"
#include "core/crypto_labels.h"

namespace quarn::client {

namespace {

// The other member of a one-to-one conversation; 0 when there is none.
uint32_t partner_of(const DmConversationDescriptor& c, uint32_t own_user_id) {
    // The position of the own id does not matter: for ids {4, 9} and own id 9 the loop returns 4,
    // and a list holding just 9 falls through to 0.
    for (uint32_t id : c.participant_ids)
        if (id != own_user_id) return id;
    return 0;
}

}  // namespace

uint64_t AppState::next_people_generation() {
    // One counter serves all AppState objects, and being atomic it gives concurrent callers
    // different numbers. The first call returns 1, so 0 can mean "no generation yet".
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

void AppState::on_user_list_response(BinaryReader& r) {
    UserListResponse m;
    if (!deserialize(r, m)) return;
    online_users = std::move(m.users);
    // The flag is dropped once the own entry is found, so a list without the own user leaves it
    // set for the next list. After that, later lists no longer overwrite a presence chosen here.
    if (own_status_from_list) {
        for (const UserInfo& u : online_users) {
            if (u.user_id != own_user_id) continue;
            own_status_from_list = false;
            // A status outside the known codes keeps the old one; the custom text is taken either
            // way.
            if (u.status < pres::kPresenceCount) own_status = u.status;
            own_custom_status = u.status_text;
            break;
        }
    }
    user_index_dirty = true;
    people_changed();
}

void AppState::on_friend_status_update(BinaryReader& r) {
    FriendStatusUpdate m;
    if (!deserialize(r, m)) return;
    for (FriendInfo& f : friends) {
        if (f.user_id != m.user_id) continue;
        f.online = m.online;
        return;
    }
}

// Works in place: the caller's key is replaced by what the pin store answers, so callers must go
// on with `key` and not with a copy made earlier. With pinning off, for the own id or for a key of
// another length it stays as it came.
void AppState::pin_dm_key(uint32_t user_id, std::vector<uint8_t>& key) {
    if (!pin_dm_keys || key.size() != crypto::kX25519KeySize || user_id == own_user_id) return;
    key = dm_key_pins.check(user_id, key, now());
}

void AppState::on_friend_list_response(BinaryReader& r) {
    FriendListResponse m;
    if (!deserialize(r, m)) return;
    friends = std::move(m.friends);
    // Pinning comes before the queue loop below, which then judges the keys as the pin store left
    // them.
    for (FriendInfo& f : friends)
        if (!f.public_key.empty()) pin_dm_key(f.user_id, f.public_key);
    friend_index_dirty = true;
    friend_requests.clear();
    friends_stale = false;
    // Asks for keys that neither came with the list nor are known from an earlier answer; entries
    // in any state other than kFriends are passed over.
    for (const FriendInfo& f : friends)
        if (f.friend_state == friendship::kFriends && f.public_key.empty() && !user_public_keys.count(f.user_id))
            dm_key_queue.push_back(f.user_id);
}

void AppState::on_friend_request_received(BinaryReader& r) {
    FriendRequestReceived m;
    if (!deserialize(r, m)) return;
    friend_requests.push_back(std::move(m));
    friends_stale = true;
}

void AppState::on_friend_request_result(BinaryReader& r) {
    FriendRequestResult m;
    if (!deserialize(r, m)) return;
    // Just "send" has an awaited request to settle, under key 0; other actions go straight to the
    // toast.
    if (m.action == "send") settle_request(MessageType::FriendRequestResult, 0, m.success, m.error);
    toast_result(m.success, m.action == "send" ? "Friend request sent" : "", "Friend request failed", m.error);
    if (m.success) friends_stale = true;
}

void AppState::on_public_key_upload_ack(BinaryReader& r) {
    PublicKeyUploadAck m;
    if (!deserialize(r, m)) return;
    public_key_uploaded = m.success ? 1 : 0;
}

void AppState::on_public_key_response(BinaryReader& r) {
    PublicKeyResponse m;
    if (!deserialize(r, m)) return;
    // The own key is never a partner's: agreeing with it would key every conversation to ourselves.
    if (m.user_id == own_user_id) return;
    // Must run first: everything below stores or derives from the key that the pin check returned.
    pin_dm_key(m.user_id, m.public_key);
    if (FriendInfo* f = find_friend(m.user_id)) f->public_key = m.public_key;
    if (m.public_key.empty()) return;
    // A key that changed (pinning off, or the pin accepted it) is used from now on: the
    // conversation keys made with the old one are made again.
    if (auto known = user_public_keys.find(m.user_id); known != user_public_keys.end() && known->second != m.public_key)
        forget_conversation_keys_of(m.user_id);
    // Stored even while the own secret key is missing, so the partner's key is not lost when no
    // conversation key can be made yet.
    user_public_keys[m.user_id] = m.public_key;
    if (own_dm_secret_key.empty()) return;
    for (const DmConversationDescriptor& c : dm_conversations) {
        // Existing keys are kept, which is why a changed key has to go through
        // forget_conversation_keys_of above before this loop can replace them.
        if (c.is_group || dm_conversation_keys.count(c.conversation_id)) continue;
        if (partner_of(c, own_user_id) != m.user_id) continue;
        const crypto::Bytes secret = crypto::x25519_shared_secret(own_dm_secret_key, m.public_key);
        // An empty result means the agreement failed; the conversation stays without a key, and a
        // later answer tries again.
        if (secret.empty()) continue;
        crypto::Bytes key = crypto::derive_aes_key(secret, crypto::labels::kDmKeyInfo);
        if (key.empty()) continue;
        dm_conversation_keys[c.conversation_id] = std::move(key);
        dm_keys_established.push_back(c.conversation_id);
    }
}

// Does for an accepted change what on_public_key_response does for a new key, except that
// conversation keys are dropped and not derived here. Without an offered key nothing changes.
void AppState::accept_dm_key_change(uint32_t user_id) {
    if (!dm_key_pins.accept_offered(user_id, now())) return;
    const DmKeyPins::Pin* pin = dm_key_pins.pin(user_id);
    if (!pin) return;
    if (FriendInfo* f = find_friend(user_id)) f->public_key = pin->key;
    user_public_keys[user_id] = pin->key;
    forget_conversation_keys_of(user_id);
}

void AppState::forget_conversation_keys_of(uint32_t user_id) {
    for (const DmConversationDescriptor& c : dm_conversations) {
        // A group key depends on the key of the member who sent it, a one-to-one key on either
        // participant's. In a group of 5, 7 and 9 keyed by 5, a change for 7 keeps the key and a
        // change for 5 drops it.
        const bool uses_key = c.is_group ? c.key_sender_id == user_id
                                         : std::find(c.participant_ids.begin(), c.participant_ids.end(), user_id) !=
                                               c.participant_ids.end();
        if (uses_key) dm_conversation_keys.erase(c.conversation_id);
    }
}

void AppState::on_user_block_list(BinaryReader& r) {
    UserBlockList m;
    if (!deserialize(r, m)) return;
    // The list arrives whole, so clearing first is what lets unblocked users drop out.
    blocked_user_ids.clear();
    blocked_user_ids.insert(m.blocked_user_ids.begin(), m.blocked_user_ids.end());
    std::printf("[State] Block list: %zu user(s) blocked\n", blocked_user_ids.size());
}

}  // namespace quarn::client
