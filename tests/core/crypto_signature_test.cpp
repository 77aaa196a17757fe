// The signed message payload and the check of a received message's signature.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/message_signature.h"

using namespace quarn;

namespace {

// Field values of one sample message. The 64 digest bytes belong to two attachments at 32 bytes
// each. message_id stays 0 for a message that was not edited.
struct Signed {
    uint32_t channel_id = 3;
    uint32_t sender_id = 8;
    uint64_t reply_to_id = 77;
    uint64_t message_id = 0;
    int64_t signed_at = 1700000000000;
    std::string content = "hello";
    std::vector<uint8_t> digests = std::vector<uint8_t>(64, 0xA5);
    size_t attachments = 2;
};

// Builds the payload from the fields and signs it with the private key. The attachment count does
// not go into the payload. The result carries the public key, the time and the digests, because
// verify() reads those from the signature and not from Signed.
MessageSignature sign(const crypto::X25519KeyPair& k, const Signed& m) {
    const auto payload = message_signature_payload(m.channel_id, m.sender_id, m.reply_to_id, m.message_id, m.signed_at,
                                                   m.content, m.digests);
    return MessageSignature{k.public_key, crypto::ed25519_sign(k.private_key, payload), m.signed_at, m.digests};
}

bool verify(const MessageSignature& s, const Signed& m) {
    return verify_message_signature(s, m.channel_id, m.sender_id, m.reply_to_id, m.message_id, m.content,
                                    m.attachments);
}

}  // namespace

// Two length bytes (14, low byte first) and the 14-character label fill bytes 0 to 15, then come
// the channel at 16 and the sender at 20. The other arguments are zero or empty, so bytes 24 to 53
// are zero. Content and digests add exactly their own length: 54 + 3 + 32 = 89.
TEST(MessageSignaturePayload, HasTheFixedLayout) {
    const auto p = message_signature_payload(1, 2, 0, 0, 0, "", {});
    ASSERT_EQ(p.size(), 54u);
    EXPECT_EQ(p[0], 14);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(std::string(p.begin() + 2, p.begin() + 16), "quarn-msgsig-1");
    EXPECT_EQ(p[16], 1);
    EXPECT_EQ(p[20], 2);
    for (size_t i = 24; i < 54; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(message_signature_payload(1, 2, 0, 0, 0, "abc", {}).size(), 57u);
    EXPECT_EQ(message_signature_payload(1, 2, 0, 0, 0, "abc", std::vector<uint8_t>(32)).size(), 89u);
}

TEST(MessageSignature, VerifiesExactlyTheSignedFields) {
    const auto key = crypto::generate_ed25519_keypair();
    const Signed m;
    const MessageSignature s = sign(key, m);
    ASSERT_TRUE(verify(s, m));

    // Starts again from m before each change, so exactly one field differs from what was signed.
    Signed changed = m;
    changed.content = "hellO";
    EXPECT_FALSE(verify(s, changed));
    changed = m;
    changed.channel_id = 4;
    EXPECT_FALSE(verify(s, changed));
    changed = m;
    changed.sender_id = 9;
    EXPECT_FALSE(verify(s, changed));
    changed = m;
    changed.reply_to_id = 0;
    EXPECT_FALSE(verify(s, changed));

    // The time and the digests are checked as the signature carries them, so they are altered
    // there. Byte 40 lies in the second digest.
    MessageSignature altered = s;
    altered.signed_at += 1;
    EXPECT_FALSE(verify(altered, m));
    altered = s;
    altered.digests[40] ^= 1;
    EXPECT_FALSE(verify(altered, m));
    altered = s;
    altered.signer_key = crypto::generate_ed25519_keypair().public_key;
    EXPECT_FALSE(verify(altered, m));
}

TEST(MessageSignature, RejectsUnsignedAndMiscountedDigests) {
    const auto key = crypto::generate_ed25519_keypair();
    Signed m;
    EXPECT_FALSE(verify(MessageSignature{}, m));
    MessageSignature s = sign(key, m);
    Signed fewer = m;
    // Three attachments need 96 digest bytes and the signature has 64.
    fewer.attachments = 3;
    EXPECT_FALSE(verify(s, fewer));
    // Two attachments and one digest: false even with a signature that covers those bytes.
    m.digests.resize(32);
    // Signing again makes the signature match the 32 bytes, which leaves the count as the only
    // reason to refuse.
    s = sign(key, m);
    EXPECT_FALSE(verify(s, m));
    // The count is not signed, so the same signature passes once it agrees with the single digest.
    m.attachments = 1;
    EXPECT_TRUE(verify(s, m));
}

TEST(MessageSignature, AnEditVerifiesOnlyWithItsMessageId) {
    const auto key = crypto::generate_ed25519_keypair();
    Signed original;
    const MessageSignature new_sig = sign(key, original);
    EXPECT_TRUE(verify(new_sig, original));  // not edited: message id 0

    Signed edited = original;
    edited.message_id = 9001;  // edited flag set: the id goes in
    EXPECT_FALSE(verify(new_sig, edited));
    const MessageSignature edit_sig = sign(key, edited);
    EXPECT_TRUE(verify(edit_sig, edited));
    EXPECT_FALSE(verify(edit_sig, original));
}

TEST(MessageSignature, BroadcastFormCountsTheIdOnlyOnceEdited) {
    const auto key = crypto::generate_ed25519_keypair();
    Signed fields;
    TextMessageBroadcast m;
    m.message_id = 9001;
    m.channel_id = fields.channel_id;
    m.sender_id = fields.sender_id;
    m.reply_to_id = fields.reply_to_id;
    m.content = fields.content;
    // Two entries, to agree with the 64 digest bytes that sign() copies into the signature.
    m.attachments.resize(fields.attachments);
    m.signature = sign(key, fields);  // signed as a new message
    EXPECT_TRUE(verify_message_signature(m));
    // The flag alone switches the checked id from 0 to 9001, so the signature made over 0 stops
    // matching.
    m.edited = true;
    EXPECT_FALSE(verify_message_signature(m));
    fields.message_id = m.message_id;
    m.signature = sign(key, fields);
    EXPECT_TRUE(verify_message_signature(m));
}
