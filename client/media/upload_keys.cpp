/*
 * Finds the AES key that seals uploads to the open DM conversation, by unwrapping a group key or
 * deriving a pairwise one from an X25519 exchange. Either way it needs our own secret key and the
 * other side's public key, looked up among our own key, the friends list and the server's answers.
 * A result is stored in AppState per conversation, so the work is done once, and any missing piece
 * yields an empty key.
 */
#include "client/media/upload.h"

#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/crypto_labels.h"

namespace quarn::client {

namespace {

// The friends-list key when it is set, else the one the server answered with.
const std::vector<uint8_t>* dm_public_key(const AppState& s, uint32_t user_id) {
    if (user_id != 0 && user_id == s.own_user_id)
        return s.own_dm_public_key.empty() ? nullptr : &s.own_dm_public_key;  // groups we wrapped ourselves
    // A friend listed without a key does not end the search; the server's answers are tried next.
    for (const FriendInfo& f : s.friends)
        if (f.user_id == user_id && !f.public_key.empty()) return &f.public_key;
    auto it = s.user_public_keys.find(user_id);
    return it == s.user_public_keys.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

std::vector<uint8_t> get_dm_aes_key(AppState& s) {
    const uint64_t c = s.current_dm_id;
    if (auto it = s.dm_conversation_keys.find(c); it != s.dm_conversation_keys.end() && !it->second.empty())
        return it->second;
    const DmConversationDescriptor* conv = nullptr;
    for (const DmConversationDescriptor& d : s.dm_conversations)
        if (d.conversation_id == c) conv = &d;
    if (!conv || s.own_dm_secret_key.empty()) return {};
    std::vector<uint8_t> key;
    if (conv->is_group && !conv->wrapped_key.empty()) {
        const std::vector<uint8_t>* pub = dm_public_key(s, conv->key_sender_id);
        if (!pub) return {};
        key = crypto::decrypt_group_key(conv->wrapped_key, s.own_dm_secret_key, *pub);
    } else {
        // A pairwise key in a group of three or more would be one the other members cannot open.
        if (conv->participant_ids.size() > 2) return {};
        uint32_t peer = 0;
        for (uint32_t id : conv->participant_ids)
            if (id != s.own_user_id) {
                peer = id;
                break;
            }
        // A peer of 0 means the conversation lists nobody but ourselves, so there is no one to
        // agree a key with.
        const std::vector<uint8_t>* pub = peer ? dm_public_key(s, peer) : nullptr;
        if (!pub) return {};
        // X25519 gives both ends the same secret from their own secret key and the other's public
        // key, so no key has to be sent.
        const std::vector<uint8_t> secret = crypto::x25519_shared_secret(s.own_dm_secret_key, *pub);
        if (secret.empty()) return {};
        key = crypto::derive_aes_key(secret, crypto::labels::kDmKeyInfo);
    }
    // Only a full 32-byte key is cached. A failed unwrap or derivation leaves no entry, and the
    // next call tries again.
    if (key.size() != 32) return {};
    s.dm_conversation_keys[c] = key;
    return key;
}

}  // namespace quarn::client
