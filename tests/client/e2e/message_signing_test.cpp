// Signing outgoing messages and edits, and the badge state of received ones with what the
// signing key book records.
#include <gtest/gtest.h>

#include "client/e2e/message_signing.h"
#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/message_signature.h"

using namespace quarn;
using namespace quarn::client;
using Kind = SigningKeyBook::EventKind;

namespace {

// Builds signed messages with real Ed25519 keys and checks both directions of signing. For
// outgoing ones, sign_message and sign_edit fill in the signature or leave it empty when a
// condition fails. For received ones, signature_view verifies the message, compares its key with
// those recorded for the sender and records what it saw in the signing key book, so the order of
// calls within a test matters. Time comes from the fixture's clock, fixed at this value, which
// keeps signing times exact.
constexpr int64_t kNow = 1'700'000'000'000;

struct Fixture {
    AppState s;
    int64_t now = kNow;
    crypto::X25519KeyPair own = crypto::generate_ed25519_keypair();
    Fixture() {
        // The clock captures this object, so a fixture must not be copied or moved while its state
        // is in use.
        s.clock = [this] { return now; };
        s.own_user_id = 1;
        s.sign_messages = true;
        s.own_signing_public_key = own.public_key;
        s.own_signing_secret_key = own.private_key;
    }
};

// A broadcast as another user's client would have signed it.
TextMessageBroadcast signed_by(const crypto::X25519KeyPair& key, uint64_t id, uint32_t sender, const std::string& text,
                               int64_t time, int64_t signed_at, std::vector<uint8_t> digests = {}, size_t files = 0) {
    TextMessageBroadcast m;
    m.message_id = id;
    m.channel_id = 9;
    m.sender_id = sender;
    m.sender_name = "u" + std::to_string(sender);
    m.content = text;
    m.timestamp = time;
    // Attachment ids run from 100 upwards, which lets a digest lookup tell the files apart by id.
    for (size_t i = 0; i < files; ++i) m.attachments.push_back(AttachmentInfo{100 + i, "f", "x", false, {}, 0});
    m.signature.signer_key = key.public_key;
    m.signature.signed_at = signed_at;
    m.signature.digests = digests;
    // The receive time in m.timestamp is not part of the signed payload; only signed_at is.
    // Channel 9 is fixed here and must match channel_id above, or verification fails.
    m.signature.signature =
        crypto::ed25519_sign(key.private_key, message_signature_payload(9, sender, 0, 0, signed_at, text, digests));
    return m;
}

}  // namespace

TEST(MessageSigning, SignsOnlyWithKeySettingAndMatchingDigests) {
    Fixture f;
    TextMessageSend send;
    send.channel_id = 9;
    send.reply_to_id = 4;
    send.attachment_ids = {1, 2};
    // Two attachments need two 32-byte digests, 64 bytes together. With 63 the message goes out
    // unsigned instead of carrying a signature over an incomplete list.
    sign_message(f.s, send, "hi", std::vector<uint8_t>(63, 1));
    EXPECT_TRUE(send.signature.signature.empty());
    f.s.sign_message(send, "hi", std::vector<uint8_t>(64, 1));
    ASSERT_EQ(send.signature.signature.size(), 64u);
    EXPECT_EQ(send.signature.signer_key, f.own.public_key);
    EXPECT_EQ(send.signature.signed_at, kNow);
    EXPECT_TRUE(crypto::ed25519_verify(
        f.own.public_key, message_signature_payload(9, 1, 4, 0, kNow, "hi", std::vector<uint8_t>(64, 1)),
        send.signature.signature));

    // Each round breaks one condition, the setting or the key length. There are no attachments, so
    // the empty digest list is correct and cannot be the reason for the missing signature.
    for (int variant = 0; variant < 2; ++variant) {
        Fixture g;
        if (variant == 0) g.s.sign_messages = false;
        else g.s.own_signing_secret_key.resize(31);
        TextMessageSend plain;
        plain.channel_id = 9;
        sign_message(g.s, plain, "hi", {});
        EXPECT_TRUE(plain.signature.signature.empty()) << variant;
        EXPECT_TRUE(plain.signature.signer_key.empty()) << variant;
    }
}

TEST(MessageSigning, EditsReuseOwnDigestsAndSignTheMessageId) {
    Fixture f;
    const std::vector<uint8_t> digests(32, 7);
    TextMessageBroadcast mine = signed_by(f.own, 50, 1, "old", kNow, kNow, digests, 1);
    mine.reply_to_id = 0;
    f.s.channel_messages[9].push_back(mine);
    const auto other = crypto::generate_ed25519_keypair();
    // Same sender id but a different key: the sender alone does not make a message one's own for
    // signing an edit.
    f.s.channel_messages[9].push_back(signed_by(other, 51, 1, "old", kNow, kNow, digests, 1));

    MessageEditRequest edit{9, 50, "new", {}};
    sign_edit(f.s, edit);
    ASSERT_EQ(edit.signature.signature.size(), 64u);
    // The edit request names no files, so the digests come from the stored message, which was
    // signed with one file.
    EXPECT_EQ(edit.signature.digests, digests);

    // The broadcast of the edit verifies only with the message id included.
    TextMessageBroadcast edited = mine;
    edited.content = "new";
    edited.signature = edit.signature;
    edited.edited = true;
    EXPECT_TRUE(verify_message_signature(edited));
    // Clearing the flag makes the check treat the message as new, without its id, so the same
    // signature no longer fits.
    edited.edited = false;
    EXPECT_FALSE(verify_message_signature(edited));

    MessageEditRequest foreign{9, 51, "new", {}};
    sign_edit(f.s, foreign);
    EXPECT_TRUE(foreign.signature.signature.empty());
    // No message 77 is stored, so there are no digests to reuse and the edit stays unsigned.
    MessageEditRequest missing{9, 77, "new", {}};
    sign_edit(f.s, missing);
    EXPECT_TRUE(missing.signature.signature.empty());
}

TEST(SignatureView, TrustOnFirstUseThenUntrustedChangedKey) {
    Fixture f;
    const auto k1 = crypto::generate_ed25519_keypair(), k2 = crypto::generate_ed25519_keypair();
    const auto first = signed_by(k1, 10, 5, "a", kNow, kNow);
    SignatureView v = signature_view(f.s, first);
    // The first key seen for a user is trusted without any confirmation.
    EXPECT_EQ(v.state, SignatureState::TrustedKey);
    EXPECT_TRUE(v.first_with_key);
    EXPECT_EQ(v.key_messages, 1u);
    v = f.s.signature_view(first);
    EXPECT_EQ(v.key_messages, 1u);  // shown again, counted once

    // Confirming the first key makes the switch to k2 stand out: the view reports that another key
    // is verified while the one in use is not.
    f.s.signing_key_book.set_verified(5, k1.public_key, true, kNow);
    v = signature_view(f.s, signed_by(k2, 11, 5, "b", kNow, kNow));
    EXPECT_EQ(v.state, SignatureState::UntrustedKey);
    EXPECT_TRUE(v.other_key_verified);
    EXPECT_FALSE(v.key_verified);
    EXPECT_EQ(f.s.signing_key_book.user(5)->events.back().kind, Kind::NewKey);
}

TEST(SignatureView, TamperedTextIsMismatchRecordedOnce) {
    Fixture f;
    const auto k = crypto::generate_ed25519_keypair();
    auto m = signed_by(k, 10, 5, "pay 10", kNow, kNow);
    // Changed after signing, so the signature no longer covers the text.
    m.content = "pay 1000";
    EXPECT_EQ(signature_view(f.s, m).state, SignatureState::Mismatch);
    EXPECT_EQ(signature_view(f.s, m).state, SignatureState::Mismatch);
    // Two views of the same message add one to the count, and the failed signature does not enter
    // its key into the book.
    EXPECT_EQ(f.s.signing_key_book.user(5)->bad_signatures, 1u);
    EXPECT_FALSE(f.s.signing_key_book.has_any(5));

    auto short_key = signed_by(k, 12, 5, "x", kNow, kNow);
    // A 31-byte key cannot be used for verification, and the result is Mismatch, not a message
    // counted as unsigned.
    short_key.signature.signer_key.pop_back();
    EXPECT_EQ(signature_view(f.s, short_key).state, SignatureState::Mismatch);
}

TEST(SignatureView, UnreadableEncryptedTextIsNotChecked) {
    for (const char* placeholder : {"[decryption failed]", "[encrypted - no key]"}) {
        Fixture f;
        auto m = signed_by(crypto::generate_ed25519_keypair(), 10, 5, "secret", kNow, kNow);
        m.encrypted_content = {1, 2, 3};
        // The placeholder is not the text that was signed. Checking it would report a mismatch and
        // blame the sender, so the view stops early and the book gets no entry for the user.
        m.content = placeholder;
        const SignatureView v = signature_view(f.s, m);
        EXPECT_EQ(v.state, SignatureState::NotChecked);
        EXPECT_EQ(f.s.signing_key_book.user(5), nullptr);
    }
}

TEST(SignatureView, FarOffTimeBoundaryAndFileDigests) {
    Fixture f;
    const auto k = crypto::generate_ed25519_keypair();
    // The limit is 600000 ms, ten minutes: a difference of exactly that passes, and one
    // millisecond more is flagged and counted.
    EXPECT_FALSE(signature_view(f.s, signed_by(k, 10, 5, "a", kNow, kNow - 600000)).far_off_time);
    EXPECT_TRUE(signature_view(f.s, signed_by(k, 11, 5, "a", kNow, kNow - 600001)).far_off_time);
    EXPECT_EQ(f.s.signing_key_book.user(5)->far_off_times, 1u);

    std::vector<uint8_t> digests(32, 0xAA);
    // Extends the 32 bytes of 0xAA with 64 of 0xBB, giving three digests for files 100, 101 and
    // 102.
    digests.resize(96, 0xBB);
    const auto m = signed_by(k, 12, 5, "files", kNow, kNow, digests, 3);
    const SignatureView v = signature_view(f.s, m, [](uint64_t media) -> std::vector<uint8_t> {
        if (media == 100) return std::vector<uint8_t>(32, 0xAA);  // matches
        if (media == 101) return std::vector<uint8_t>(32, 0xCC);  // differs
        return {};                                                // not downloaded
    });
    EXPECT_EQ(v.files, 3u);
    // One of three matches and one differs; the third has no digest to compare, so it counts as
    // neither.
    EXPECT_EQ(v.files_matched, 1u);
    EXPECT_EQ(v.files_mismatched, 1u);
    EXPECT_EQ(f.s.signing_key_book.user(5)->bad_files, 1u);
}

TEST(UnsignedWarning, OnlyForOthersWhoSign) {
    Fixture f;
    f.s.warn_unsigned = true;
    const auto k = crypto::generate_ed25519_keypair();
    // Three signed messages establish user 5 as someone who signs. Their times, kNow + 1 to kNow +
    // 3, lie before that of the unsigned message at kNow + 100.
    for (uint64_t id = 1; id <= 3; ++id) signature_view(f.s, signed_by(k, id, 5, "s", kNow + int64_t(id), kNow));
    TextMessageBroadcast plain;
    plain.message_id = 20;
    plain.channel_id = 9;
    plain.sender_id = 5;
    plain.timestamp = kNow + 100;
    EXPECT_TRUE(unsigned_warning(f.s, plain));

    // Copies of the message that did warn, each changed in its id and one trait: sent by a
    // webhook, forwarded, or written by the own user, whose id is 1.
    TextMessageBroadcast hook = plain, fwd = plain, own = plain;
    hook.message_id = 21;
    hook.from_webhook = true;
    fwd.message_id = 22;
    fwd.forwarded_message_id = 3;
    own.message_id = 23;
    own.sender_id = 1;
    for (const auto* m : {&hook, &fwd, &own}) EXPECT_FALSE(unsigned_warning(f.s, *m));
    f.s.warn_unsigned = false;
    plain.message_id = 24;
    EXPECT_FALSE(unsigned_warning(f.s, plain));
}
