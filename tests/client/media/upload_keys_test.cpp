// The key of the open DM conversation: pairwise, unwrapped for groups, cached, and refused for a
// group whose members could not open a pairwise key.
#include <gtest/gtest.h>

#include "client/media/upload.h"
#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/crypto_labels.h"

using quarn::client::AppState;
using quarn::client::get_dm_aes_key;
namespace crypto = quarn::crypto;

namespace {

// Each test makes fresh key pairs, builds a state around one open conversation and asks
// get_dm_aes_key for its key. The answer is compared with the peer's derivation, a known group key
// or an empty vector, and dm_conversation_keys shows what was cached. User 1 is the local side;
// user 2's public key sits in the friend list and user 3's only in user_public_keys, so the
// pairwise and group tests draw on different sources.
struct Keys {
    crypto::X25519KeyPair own = crypto::generate_x25519_keypair();
    crypto::X25519KeyPair peer = crypto::generate_x25519_keypair();
    crypto::X25519KeyPair third = crypto::generate_x25519_keypair();
};

AppState with_conversation(const Keys& k, std::vector<uint32_t> participants, bool group) {
    AppState s;
    s.own_user_id = 1;
    s.own_dm_secret_key = k.own.private_key;
    s.own_dm_public_key = k.own.public_key;
    quarn::DmConversationDescriptor c;
    c.conversation_id = 77;
    c.participant_ids = std::move(participants);
    c.is_group = group;
    s.dm_conversations.push_back(c);
    s.current_dm_id = 77;
    quarn::FriendInfo f;
    f.user_id = 2;
    f.public_key = k.peer.public_key;
    s.friends.push_back(f);
    s.user_public_keys[3] = k.third.public_key;
    return s;
}

}  // namespace

TEST(DmAesKey, PairwiseKeyMatchesThePeersDerivationAndIsCached) {
    Keys k;
    AppState s = with_conversation(k, {1, 2}, false);
    const std::vector<uint8_t> key = get_dm_aes_key(s);
    ASSERT_EQ(key.size(), 32u);
    // X25519 gives both ends the same shared secret, so the expected key comes from the peer's
    // private half and our public half.
    EXPECT_EQ(key, crypto::derive_aes_key(crypto::x25519_shared_secret(k.peer.private_key, k.own.public_key),
                                          crypto::labels::kDmKeyInfo));
    // Cached: the second call needs no key material.
    s.own_dm_secret_key.clear();
    s.friends.clear();
    EXPECT_EQ(get_dm_aes_key(s), key);
    EXPECT_EQ(s.dm_conversation_keys.at(77), key);
}

TEST(DmAesKey, GroupKeyIsUnwrappedWithTheWrappersKey) {
    Keys k;
    AppState s = with_conversation(k, {1, 2, 3}, true);
    std::vector<uint8_t> group(32, 0x5A);
    // User 3 wraps for user 1, so opening needs user 1's private key and user 3's public key; user
    // 2's key would not do.
    s.dm_conversations[0].wrapped_key = crypto::encrypt_group_key_for_recipient(group, k.third.private_key, k.own.public_key);
    s.dm_conversations[0].key_sender_id = 3;  // known only from the server's answer
    EXPECT_EQ(get_dm_aes_key(s), group);
}

TEST(DmAesKey, NoKeyCasesCacheNothing) {
    Keys k;
    struct Case {
        const char* what;
        std::vector<uint32_t> participants;
        bool group;
        bool drop_secret;
        uint64_t open;
    } cases[] = {
        {"group of three without a wrapped key", {1, 2, 3}, true, false, 77},
        {"no own private key", {1, 2}, false, true, 77},
        {"peer without a known key", {1, 9}, false, false, 77},
        {"unknown conversation", {1, 2}, false, false, 78},
        {"no other participant", {1}, false, false, 77},
    };
    for (const Case& c : cases) {
        // A new state per row keeps a key cached by one case from answering the next.
        AppState s = with_conversation(k, c.participants, c.group);
        if (c.drop_secret) s.own_dm_secret_key.clear();
        s.current_dm_id = c.open;
        EXPECT_TRUE(get_dm_aes_key(s).empty()) << c.what;
        // An empty result must not be stored, or it could stand in for the real key later.
        EXPECT_TRUE(s.dm_conversation_keys.empty()) << c.what;
    }
}
