// Both directions against an independent implementation (python3-cryptography and hashlib in
// tests/fixtures/crypto_ref.py): sealed blobs under every AAD builder, group-key wraps, voice
// keys, message signatures and login credentials.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/message_signature.h"
#include "core/passwords.h"
#include "tests/support/test_support.h"

using namespace quarn;
using namespace quarn::crypto;
using jevtest::to_hex;

namespace {

// Checks the C++ crypto against the Python reference in both directions, so that an error shared
// by our own sealing and opening code cannot hide. Each test queues named requests in a Reference,
// runs it once, and then compares the answers with local results or feeds them to the local
// functions. Arguments travel as hex on space-separated lines, and an empty one is written as "-"
// so that it still takes up a field. Keys and nonces may be random, since the values a request
// needs are sent along with it.
std::string hx(const Bytes& b) { return b.empty() ? "-" : to_hex(b); }
std::string hx(std::string_view s) { return hx(Bytes(s.begin(), s.end())); }

// Collects request lines, runs the reference once, hands back its answers by name.
class Reference {
public:
    // The name comes first on the line and is the key of the answer map, so it must be unique
    // within a run and free of spaces and newlines.
    void ask(const std::string& name, const std::string& op_and_args) { lines_ << name << ' ' << op_and_args << '\n'; }

    std::map<std::string, Bytes> run() {
        const std::string dir = jevtest::make_temp_dir("crypto-ref");
        const std::string path = dir + "/requests.txt";
        // The stream is a temporary that closes at the end of this statement, so the requests are
        // flushed to disk before the reference reads them.
        std::ofstream(path) << lines_.str();
        auto answers = jevtest::reference_samples("crypto_ref.py", path);
        jevtest::run_capture("rm -rf " + dir);
        // Emptying the buffer keeps a later batch on the same object from repeating these
        // requests.
        lines_.str("");
        return answers;
    }

private:
    std::ostringstream lines_;
};

// An answer of a fallible op: 01 then the result, or 00.
bool opened(const Bytes& answer, Bytes* result = nullptr) {
    // A name with no answer reads as empty bytes through the map's operator[], so it counts as not
    // opened.
    if (answer.empty() || answer[0] != 1) return false;
    if (result) *result = Bytes(answer.begin() + 1, answer.end());
    return true;
}

// One AAD in two independent forms. Sending the finished bytes instead of the fields would test
// only the cipher and not the builder.
struct AadCase {
    std::string name;
    std::string aad;      // built by the C++ builder
    std::string fields;   // the same AAD described to the reference, which builds its own
};

// The maxima would expose narrowing to a smaller or signed type. The reference takes decimal
// numbers, so the media case spells 0xDEADBEEF as 3735928559, a value above the signed 32-bit
// range.
std::vector<AadCase> aad_cases() {
    // Zero bytes inside the token and 0xFF at its end would be lost or changed by code that treats
    // it as a C string or as text.
    const SessionToken token{0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    return {
        {"channel", channel_message_aad(12, 7), "channel 12 7"},
        {"channel_max", channel_message_aad(4294967295u, 0), "channel 4294967295 0"},
        {"dm", dm_message_aad(18446744073709551615ull, 4294967295u), "dm 18446744073709551615 4294967295"},
        {"p2p", p2p_signal_aad(5, 7, 9, 2), "p2p 5 7 9 2"},
        {"vkey", voice_key_wrap_aad(3, 41), "vkey 3 41"},
        {"media", voice_packet_aad(token.data(), 258, 0xDEADBEEF, 2), "media " + to_hex(Bytes(token.begin(), token.end())) + " 258 3735928559 2"},
        {"empty", "", "raw -"},
    };
}

}  // namespace

TEST(CryptoInterop, AadBuildersMatchTheReference) {
    Reference ref;
    // The cases are deterministic, so calling aad_cases() again after the run gives the same names
    // and AADs to compare with.
    for (const AadCase& c : aad_cases()) ref.ask(c.name, "aad " + c.fields);
    auto answers = ref.run();
    for (const AadCase& c : aad_cases()) EXPECT_EQ(hx(answers[c.name]), hx(c.aad)) << c.name;
}

TEST(CryptoInterop, SealedBlobsOpenOnTheOtherSideAndFailWhenAltered) {
    const Bytes key = derive_aes_key(Bytes{1, 2, 3}, "test-key");
    // Only the last input byte differs from the first key, yet the derived key must not open the
    // blob.
    const Bytes other_key = derive_aes_key(Bytes{1, 2, 4}, "test-key");
    // The zero byte and the 0xFF show that the plaintext is handled as binary with an explicit
    // length.
    const Bytes plain = {'h', 'e', 'l', 'l', 'o', 0, 0xFF};
    Reference ref;
    std::map<std::string, Bytes> ours;
    for (const AadCase& c : aad_cases()) {
        const Bytes blob = aes256gcm_encrypt(key, plain, c.aad);
        ours[c.name] = blob;
        Bytes flipped = blob;
        // The blob has 7 + 28 = 35 bytes, so this changes byte 17. That lies in the ciphertext,
        // which occupies bytes 12 to 18 between nonce and tag.
        flipped[flipped.size() / 2] ^= 0x04;
        ref.ask(c.name + ".open", "open " + hx(key) + " " + hx(blob) + " " + c.fields);
        ref.ask(c.name + ".wrongkey", "open " + hx(other_key) + " " + hx(blob) + " " + c.fields);
        ref.ask(c.name + ".flipped", "open " + hx(key) + " " + hx(flipped) + " " + c.fields);
        // "raw" hands over the AAD bytes as they are, here with one extra character. For the empty
        // case that makes "x", so an absent AAD is also told apart from a present one.
        ref.ask(c.name + ".wrongaad", "open " + hx(key) + " " + hx(blob) + " raw " + hx(c.aad + "x"));
        ref.ask(c.name + ".seal", "seal " + hx(key) + " " + hx(plain) + " " + c.fields);
    }
    auto answers = ref.run();
    for (const AadCase& c : aad_cases()) {
        Bytes got;
        EXPECT_TRUE(opened(answers[c.name + ".open"], &got)) << c.name;
        EXPECT_EQ(got, plain) << c.name;
        EXPECT_FALSE(opened(answers[c.name + ".wrongkey"])) << c.name;
        EXPECT_FALSE(opened(answers[c.name + ".flipped"])) << c.name;
        EXPECT_FALSE(opened(answers[c.name + ".wrongaad"])) << c.name;

        const Bytes theirs = answers[c.name + ".seal"];
        // Sealing adds a 12-byte nonce and a 16-byte tag, so 7 bytes become 35. The check is fatal
        // because back() below needs a blob that is not empty.
        ASSERT_EQ(theirs.size(), plain.size() + 28) << c.name;
        EXPECT_EQ(aes256gcm_decrypt(key, theirs, c.aad), plain) << c.name;
        EXPECT_TRUE(aes256gcm_decrypt(other_key, theirs, c.aad).empty()) << c.name;
        EXPECT_TRUE(aes256gcm_decrypt(key, theirs, c.aad + "x").empty()) << c.name;
        Bytes flipped = theirs;
        // The last byte belongs to the tag, so this covers a different part of the blob than the
        // flip sent to the reference.
        flipped.back() ^= 0x80;
        EXPECT_TRUE(aes256gcm_decrypt(key, flipped, c.aad).empty()) << c.name;
        // The buffer form opens it too, with the AAD passed as bytes.
        uint8_t out[16];
        // The return value is the plaintext length, 7 here, not a success flag. The 16-byte buffer
        // leaves room to spare.
        EXPECT_EQ(aes256gcm_decrypt_to(key.data(), theirs.data(), theirs.size(),
                                       reinterpret_cast<const uint8_t*>(c.aad.data()), c.aad.size(), out, sizeof out),
                  static_cast<int32_t>(plain.size()))
            << c.name;
    }
}

TEST(CryptoInterop, SealedChannelTextIsBoundToChannelAndSender) {
    const Bytes key = derive_aes_key(Bytes{9}, "k");
    const Bytes blob = aes256gcm_encrypt(key, Bytes{'h', 'i'}, channel_message_aad(12, 7));
    EXPECT_TRUE(aes256gcm_decrypt(key, blob, channel_message_aad(12, 8)).empty());
    EXPECT_TRUE(aes256gcm_decrypt(key, blob, channel_message_aad(13, 7)).empty());
    // The numbers are the same as in the sealed AAD, so only the role label can make this open
    // fail.
    EXPECT_TRUE(aes256gcm_decrypt(key, blob, dm_message_aad(12, 7)).empty());
    const Bytes dm = aes256gcm_encrypt(key, Bytes{'h', 'i'}, dm_message_aad(42, 7));
    EXPECT_TRUE(aes256gcm_decrypt(key, dm, dm_message_aad(43, 7)).empty());
    EXPECT_EQ(aes256gcm_decrypt(key, dm, dm_message_aad(42, 7)), (Bytes{'h', 'i'}));
}

TEST(CryptoInterop, GroupKeyWrapsAndVoiceKeysAgree) {
    const X25519KeyPair sender = generate_x25519_keypair(), recipient = generate_x25519_keypair();
    const X25519KeyPair stranger = generate_x25519_keypair();
    Bytes group_key(32);
    random_bytes(group_key.data(), group_key.size());
    const Bytes wrapped = encrypt_group_key_for_recipient(group_key, sender.private_key, recipient.public_key);
    // The 32-byte group key plus 28 bytes of nonce and tag.
    ASSERT_EQ(wrapped.size(), 60u);
    // X25519 gives the same secret from either private key with the other side's public key, which
    // is why the recipient needs the sender's public key here.
    EXPECT_EQ(decrypt_group_key(wrapped, recipient.private_key, sender.public_key), group_key);
    EXPECT_TRUE(decrypt_group_key(wrapped, stranger.private_key, sender.public_key).empty());
    EXPECT_TRUE(encrypt_group_key_for_recipient(group_key, sender.private_key, Bytes(31, 5)).empty());

    const SessionToken t1{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SessionToken t2 = t1;
    // Changes a single bit of the last byte, so a derivation that skipped the end of the token
    // would give the same key twice.
    t2[15] ^= 1;
    const SessionToken zero{};

    Reference ref;
    ref.ask("unwrap", "unwrap " + hx(wrapped) + " " + hx(recipient.private_key) + " " + hx(sender.public_key));
    ref.ask("unwrap_stranger", "unwrap " + hx(wrapped) + " " + hx(stranger.private_key) + " " + hx(sender.public_key));
    ref.ask("wrap", "wrap " + hx(group_key) + " " + hx(recipient.private_key) + " " + hx(sender.public_key));
    ref.ask("x25519", "x25519 " + hx(sender.private_key) + " " + hx(recipient.public_key));
    ref.ask("x25519_public", "x25519_public " + hx(sender.private_key));
    ref.ask("hkdf", "hkdf " + hx(Bytes{1, 2, 3}) + " " + hx(std::string_view("quarn-dm-v1")));
    ref.ask("voice1", "voicekey " + hx(Bytes(t1.begin(), t1.end())));
    ref.ask("voice0", "voicekey " + hx(Bytes(zero.begin(), zero.end())));
    auto answers = ref.run();

    Bytes unwrapped;
    EXPECT_TRUE(opened(answers["unwrap"], &unwrapped));
    EXPECT_EQ(unwrapped, group_key);
    EXPECT_FALSE(opened(answers["unwrap_stranger"]));
    // Wrapped by the recipient's side for the sender: opens with the sender's private key.
    EXPECT_EQ(decrypt_group_key(answers["wrap"], sender.private_key, recipient.public_key), group_key);
    EXPECT_EQ(answers["x25519"], x25519_shared_secret(sender.private_key, recipient.public_key));
    EXPECT_EQ(answers["x25519_public"], sender.public_key);
    EXPECT_EQ(answers["hkdf"], derive_aes_key(Bytes{1, 2, 3}, "quarn-dm-v1"));

    const Bytes v1 = derive_voice_key(t1);
    ASSERT_EQ(v1.size(), 32u);
    EXPECT_EQ(answers["voice1"], v1);
    EXPECT_EQ(answers["voice0"], derive_voice_key(zero));
    EXPECT_EQ(derive_voice_key(t1), v1);
    const Bytes v2 = derive_voice_key(t2);
    // Two unrelated keys agree at a given byte once in 256 times, about 0.125 matches over 32
    // bytes, so a limit of 8 leaves a very wide margin for chance.
    int same = 0;
    for (size_t i = 0; i < 32; ++i) same += v1[i] == v2[i];
    EXPECT_LT(same, 8);  // one flipped token bit gives an unrelated key
}

TEST(CryptoInterop, MessageSignaturesVerifyBothWays) {
    const X25519KeyPair signer = generate_ed25519_keypair();
    Bytes digests(64);
    for (size_t i = 0; i < digests.size(); ++i) digests[i] = static_cast<uint8_t>(i);
    // The text holds a two-byte UTF-8 character, so its byte length differs from its character
    // count. The hex escape ends at 'l', which is not a hex digit.
    const std::string text = "h\xC3\xA9llo >>12";
    const Bytes payload = message_signature_payload(7, 42, 1001, 0, 1700000000123, text, digests);
    const Bytes edit_payload = message_signature_payload(7, 42, 0, 5555, -1, "", {});

    Reference ref;
    ref.ask("payload", "sigpayload 7 42 1001 0 1700000000123 " + hx(text) + " " + hx(digests));
    // Here -1 is the negative timestamp, while the two bare dashes stand for the empty text and
    // the empty digests.
    ref.ask("edit_payload", "sigpayload 7 42 0 5555 -1 - -");
    ref.ask("verify", "verify " + hx(signer.public_key) + " " + hx(payload) + " " + hx(ed25519_sign(signer.private_key, payload)));
    ref.ask("sign", "sign " + hx(signer.private_key) + " " + hx(payload));
    ref.ask("public", "ed25519_public " + hx(signer.private_key));
    auto answers = ref.run();

    EXPECT_EQ(answers["payload"], payload);
    EXPECT_EQ(answers["edit_payload"], edit_payload);
    EXPECT_EQ(answers["verify"], Bytes{1});
    EXPECT_EQ(answers["public"], signer.public_key);

    // The signature comes from the reference. The verifier takes no timestamp argument, so it must
    // get that value and the digests from this struct, and both have to equal what was signed.
    MessageSignature sig{signer.public_key, answers["sign"], 1700000000123, digests};
    EXPECT_TRUE(verify_message_signature(sig, 7, 42, 1001, 0, text, 2));
    EXPECT_FALSE(verify_message_signature(sig, 7, 42, 1001, 0, text + " ", 2));
}

TEST(CryptoInterop, LoginCredentialEqualsHashlibPbkdf2) {
    const std::string pw = sha256_hex("pässword");
    // Covers empty names, a name with a colon, one with a space and one in multi-byte UTF-8. Hex
    // encoding keeps the space from splitting a request line.
    const std::pair<std::string, std::string> accounts[] = {
        {"srv-1f3a", "alice"}, {"", ""}, {"chat.example:7770", "Bob Smith"}, {"id", "\xE6\x97\xA5"}};
    Reference ref;
    int i = 0;
    for (const auto& [server, user] : accounts)
        ref.ask("login" + std::to_string(i++), "login " + hx(pw) + " " + hx(server) + " " + hx(user));
    // 48 bytes need two SHA-256 output blocks, the second one cut to 16 bytes.
    ref.ask("pbkdf2", "pbkdf2 " + hx(std::string_view("pw")) + " " + hx(Bytes{0, 1, 2}) + " 1000 48");
    auto answers = ref.run();
    // The counter must restart so that the names line up with the accounts in the same order as
    // when asking.
    i = 0;
    for (const auto& [server, user] : accounts) {
        // The credential is text, so the answer's bytes are its characters and are not hex-encoded
        // again before comparing.
        const Bytes expected = answers["login" + std::to_string(i++)];
        EXPECT_EQ(derive_login_credential(pw, server, user), std::string(expected.begin(), expected.end()))
            << server << "/" << user;
    }
    EXPECT_EQ(answers["pbkdf2"], pbkdf2_sha256("pw", Bytes{0, 1, 2}, 1000, 48));
}
