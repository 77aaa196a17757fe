// Group keys sealed for a member: with DM key pinning on, only for the pinned key.
#include <gtest/gtest.h>

#include "client/app/app_session_keys.h"
#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "client/state/friend_codes.h"

using namespace quarn;
using namespace quarn::client;
namespace friendship = quarn::client::friendship;

// Seals one 32-byte group key for friend 5 under four combinations of pinning and stored pins,
// each in a fresh AppState. The wrap must either give bytes that the peer can open, or come back
// empty and leave one toast naming the friend. Pins are entered through dm_key_pins.check before
// the wrap, so the calls made there decide which key the wrap is measured against.
TEST(GroupKeyWrap, PinnedKeysOnlyWhilePinningIsOn) {
    const crypto::X25519KeyPair own = crypto::generate_x25519_keypair();
    const crypto::X25519KeyPair peer = crypto::generate_x25519_keypair();
    const crypto::X25519KeyPair other = crypto::generate_x25519_keypair();
    std::vector<uint8_t> group(32, 0x5a);
    struct Case {
        const char* what;
        bool pinning;
        bool pin_first;
        bool server_offers_other;  // the server later reported a different key
        bool wrapped;
    };
    for (const Case& c : {Case{"pinning off", false, false, false, true}, Case{"the pinned key", true, true, false, true},
                          Case{"a differing server key", true, true, true, false}, Case{"no pin at all", true, false, false, false}}) {
        SCOPED_TRACE(c.what);
        AppState s;
        s.own_dm_public_key = own.public_key;
        s.own_dm_secret_key = own.private_key;
        s.pin_dm_keys = c.pinning;
        FriendInfo f;
        f.user_id = 5;
        f.username = "bea";
        f.friend_state = friendship::kFriends;
        f.public_key = peer.public_key;
        s.friends.push_back(f);
        if (c.pin_first) s.dm_key_pins.check(5, peer.public_key, 1000);
        // This second check reports another key for a user who is already pinned. The friend entry
        // keeps the peer's key, so the refusal can only come from what the pins recorded.
        if (c.server_offers_other) s.dm_key_pins.check(5, other.public_key, 2000);
        const std::vector<uint8_t> wrapped = wrap_group_key_for(s, 5, group);
        if (c.wrapped) {
            EXPECT_EQ(crypto::decrypt_group_key(wrapped, peer.private_key, own.public_key), group);
            EXPECT_TRUE(s.toasts.empty());
        } else {
            EXPECT_TRUE(wrapped.empty());
            // Fatal on purpose: the next line indexes toasts[0].
            ASSERT_EQ(s.toasts.size(), 1u);
            EXPECT_NE(s.toasts[0].text.find("bea"), std::string::npos);
        }
    }
}
