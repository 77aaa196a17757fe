// Sealed blobs, key derivation, digests, key agreement, signatures, fingerprints and tokens.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/crypto.h"
#include "core/crypto_labels.h"
#include "tests/support/test_support.h"

using namespace quarn;
using namespace quarn::crypto;
using jevtest::from_hex;
using jevtest::to_hex;

namespace {

// Exercises the crypto primitives one group at a time: sealed blobs, key derivation and digests,
// key agreement and signatures, then fingerprints, comparison and tokens. Fixed inputs are checked
// against published vectors or a second computation through OpenSSL, while random keys and nonces
// are checked through properties such as round trips, lengths and uniqueness. Failure paths get
// equal weight: the vector functions report failure as an empty result, aes256gcm_encrypt_to as 0
// and aes256gcm_decrypt_to as -1. Most tests stand alone, but those that seal or open also rely on
// per-thread state that must survive earlier calls.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Repeatable 32-byte keys: byte i is seed + 7 * i, modulo 256. Seed 1 starts 1, 8, 15 and ends at
// 218, and seed 2 differs from it by one in each byte.
Bytes test_key(uint8_t seed = 1) {
    Bytes k(32);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
    return k;
}

}  // namespace

// ---------------------------------------------------------------------------
// AES-256-GCM

TEST(SealedBlob, RoundTripsAndHasNonceCipherTagLayout) {
    const Bytes key = test_key();
    // The sizes sit on both sides of the 16-byte AES block, and 70000 no longer fits a 16-bit
    // length.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 1200u, 70000u}) {
        Bytes plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 31);
        const Bytes blob = aes256gcm_encrypt(key, plain, "aad");
        ASSERT_EQ(blob.size(), n + 28) << n;
        EXPECT_EQ(aes256gcm_decrypt(key, blob, "aad"), plain) << n;
    }
}

TEST(SealedBlob, EmptyPlaintextGives28BytesThatOpenToEmpty) {
    const Bytes blob = aes256gcm_encrypt(test_key(), Bytes{}, "");
    ASSERT_EQ(blob.size(), 28u);
    uint8_t out[1];
    // The buffer form tells an authentic empty message, 0, from a failure, -1. With nothing to
    // write, a capacity of 0 is enough.
    EXPECT_EQ(aes256gcm_decrypt_to(test_key().data(), blob.data(), blob.size(), nullptr, 0, out, 0), 0);
    // The vector form returns empty both here and on failure, so a caller that must tell the two
    // apart needs the buffer form.
    EXPECT_TRUE(aes256gcm_decrypt(test_key(), blob, "").empty());
}

TEST(SealedBlob, TwoSealsOfTheSamePlaintextUseFreshNonces) {
    const Bytes key = test_key(), plain = bytes_of("same text");
    std::set<Bytes> nonces;
    for (int i = 0; i < 600; ++i) {  // crosses several refills of the per-thread nonce batch
        const Bytes blob = aes256gcm_encrypt(key, plain, "");
        // The first 12 bytes are the nonce, and insert reports false if it was seen before. A
        // nonce repeated under one key breaks both the secrecy and the authentication of GCM.
        EXPECT_TRUE(nonces.insert(Bytes(blob.begin(), blob.begin() + 12)).second);
    }
}

TEST(SealedBlob, FailsToOpenWithAnotherKeyAadOrAnyFlippedBit) {
    const Bytes key = test_key(), plain = bytes_of("attack at dawn");
    const Bytes blob = aes256gcm_encrypt(key, plain, "quarn-ch1|1|2");
    EXPECT_TRUE(aes256gcm_decrypt(test_key(2), blob, "quarn-ch1|1|2").empty());
    EXPECT_TRUE(aes256gcm_decrypt(key, blob, "quarn-ch1|1|3").empty());
    EXPECT_TRUE(aes256gcm_decrypt(key, blob, "").empty());
    // The 14-byte text gives a 42-byte blob, so this walks 336 bits and covers nonce, ciphertext
    // and tag alike.
    for (size_t bit = 0; bit < blob.size() * 8; ++bit) {
        Bytes bad = blob;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        ASSERT_TRUE(aes256gcm_decrypt(key, bad, "quarn-ch1|1|2").empty()) << "bit " << bit;
        uint8_t out[64];
        // The buffer is larger than the plaintext, so -1 can only come from the failed tag check
        // and not from lack of room.
        ASSERT_EQ(aes256gcm_decrypt_to(key.data(), bad.data(), bad.size(), reinterpret_cast<const uint8_t*>("quarn-ch1|1|2"),
                                       13, out, sizeof out),
                  -1);
    }
    // A failed open leaves the thread's context fit for the next one.
    EXPECT_EQ(aes256gcm_decrypt(key, blob, "quarn-ch1|1|2"), plain);
}

TEST(SealedBlob, WrongKeyLengthsAndShortBlobsGiveEmptyResults) {
    const Bytes plain = bytes_of("x");
    // Only 32-byte keys are accepted. 16 bytes would be a valid key for AES-128, and 31 and 33 are
    // one off on either side.
    for (size_t n : {0u, 16u, 31u, 33u, 64u}) {
        EXPECT_TRUE(aes256gcm_encrypt(Bytes(n, 1), plain, "").empty()) << n;
        EXPECT_TRUE(aes256gcm_decrypt(Bytes(n, 1), aes256gcm_encrypt(test_key(), plain, ""), "").empty()) << n;
    }
    const Bytes blob = aes256gcm_encrypt(test_key(), plain, "");
    // 27 bytes is one less than nonce plus tag, so no blob of that size can be complete, even for
    // an empty plaintext.
    for (size_t n : {0u, 1u, 12u, 27u})
        EXPECT_TRUE(aes256gcm_decrypt(test_key(), Bytes(blob.begin(), blob.begin() + n), "").empty()) << n;
}

TEST(SealedBlob, BufferFormsCheckCapacityAndNullsWithoutTouchingOutput) {
    const Bytes key = test_key();
    uint8_t plain[100] = {1, 2, 3};
    uint8_t out[200];
    // A known fill makes a stray write by one of the refused calls visible in the loop below.
    std::memset(out, 0xEE, sizeof out);
    // 100 bytes of plaintext need 128 bytes of output, so 127 is one too few.
    EXPECT_EQ(aes256gcm_encrypt_to(key.data(), plain, 100, nullptr, 0, out, 127), 0u);
    EXPECT_EQ(aes256gcm_encrypt_to(nullptr, plain, 100, nullptr, 0, out, 200), 0u);
    // 0x80000000 is one more than a signed 32-bit int can hold, the type OpenSSL takes for
    // lengths. The source has only 100 bytes, so the call must refuse before reading, and the huge
    // capacity rules out lack of room as the reason.
    EXPECT_EQ(aes256gcm_encrypt_to(key.data(), plain, 0x80000000ull, nullptr, 0, out, ~size_t{0}), 0u);
    // The same limit for the AAD: 10 bytes of plaintext need just 38 of the 200 available, so only
    // the AAD length can cause the refusal.
    EXPECT_EQ(aes256gcm_encrypt_to(key.data(), plain, 10, plain, 0x80000000ull, out, 200), 0u);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);

    ASSERT_EQ(aes256gcm_encrypt_to(key.data(), plain, 100, plain, 5, out, 128), 128u);
    uint8_t back[100];
    // One byte less than the plaintext needs. The blob itself is intact and opens further down
    // with room for 100.
    EXPECT_EQ(aes256gcm_decrypt_to(key.data(), out, 128, plain, 5, back, 99), -1);
    EXPECT_EQ(aes256gcm_decrypt_to(nullptr, out, 128, plain, 5, back, 100), -1);
    EXPECT_EQ(aes256gcm_decrypt_to(key.data(), out, 27, plain, 5, back, 100), -1);
    EXPECT_EQ(aes256gcm_decrypt_to(key.data(), out, 128, plain, 0x80000000ull, back, 100), -1);
    ASSERT_EQ(aes256gcm_decrypt_to(key.data(), out, 128, plain, 5, back, 100), 100);
    EXPECT_EQ(std::memcmp(back, plain, 100), 0);
    // The vector form and the buffer form make the same blob layout.
    const Bytes blob(out, out + 128);
    EXPECT_EQ(aes256gcm_decrypt(key, blob, std::string_view(reinterpret_cast<const char*>(plain), 5)),
              Bytes(plain, plain + 100));
}

TEST(SealedBlob, SealsInPlaceBehindTheNonce) {
    const Bytes key = test_key();
    const Bytes plain = bytes_of("datagram payload");
    uint8_t buf[64] = {};
    // The plaintext is placed where its ciphertext will go, after the 12 bytes reserved for the
    // nonce. Source and destination then start at the same address, which lets the cipher
    // overwrite its input without an extra copy.
    std::memcpy(buf + 12, plain.data(), plain.size());
    // 16 bytes of text become 44, so the buffer also needs 16 free bytes behind the text for the
    // tag.
    ASSERT_EQ(aes256gcm_encrypt_to(key.data(), buf + 12, plain.size(), nullptr, 0, buf, sizeof buf), plain.size() + 28);
    EXPECT_EQ(aes256gcm_decrypt(key, Bytes(buf, buf + plain.size() + 28), ""), plain);
}

// ---------------------------------------------------------------------------
// HKDF, digests, HMAC, hex

TEST(DeriveAesKey, IsHkdfExtractThenExpandWithTheFixedSalt) {
    const Bytes ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    // RFC 5869 by hand: PRK = HMAC(salt, IKM); OKM = T(1) = HMAC(PRK, info || 0x01).
    uint8_t prk[32], okm[32];
    // HMAC reports its output length through this pointer; both results are 32 bytes, the size of
    // the arrays.
    unsigned int n = 0;
    HMAC(EVP_sha256(), labels::kKdfSalt.data(), static_cast<int>(labels::kKdfSalt.size()), ikm.data(), ikm.size(), prk,
         &n);
    std::string t1(labels::kDmKeyInfo);
    // The block counter follows the info text. The 32-byte key is exactly one SHA-256 block, so no
    // second round with counter 2 is needed.
    t1.push_back('\x01');
    HMAC(EVP_sha256(), prk, 32, reinterpret_cast<const uint8_t*>(t1.data()), t1.size(), okm, &n);
    EXPECT_EQ(derive_aes_key(ikm, labels::kDmKeyInfo), Bytes(okm, okm + 32));

    EXPECT_EQ(derive_aes_key(ikm, "a"), derive_aes_key(ikm, "a"));
    EXPECT_NE(derive_aes_key(ikm, "a"), derive_aes_key(ikm, "b"));
    EXPECT_EQ(derive_aes_key(ikm, "").size(), 32u);
    // A default string_view has a null data pointer while "" has a valid one, and both must count
    // as empty info.
    EXPECT_EQ(derive_aes_key(ikm, std::string_view{}), derive_aes_key(ikm, ""));
    // Empty info is allowed, but empty key material is refused, so a failed earlier step that
    // returned empty bytes cannot turn into a usable key.
    EXPECT_TRUE(derive_aes_key(Bytes{}, labels::kDmKeyInfo).empty());
}

TEST(Digests, Sha256AndHmacMatchPublishedVectors) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256("abc", 3)), sha256_hex("abc"));
    // Embedded zero bytes are hashed too.
    EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
    // RFC 4231 test case 2.
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Empty key: HMAC pads it to a block of zeros.
    EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Digests, BytesToHexIsLowerCaseZeroPadded) {
    const uint8_t b[] = {0x00, 0xAB};
    EXPECT_EQ(bytes_to_hex(b, 0), "");
    EXPECT_EQ(bytes_to_hex(b, 2), "00ab");
}

TEST(Sha256Stream, HashesPiecesAndRestartsAfterFinal) {
    Sha256Stream s;
    s.update("ab", 2);
    // A null pointer with length 0 must leave the running hash unchanged.
    s.update(nullptr, 0);
    s.update("c", 1);
    EXPECT_EQ(to_hex(s.final()), sha256_hex("abc"));
    // final() has already started a new hash, so calling it again with no update gives the digest
    // of the empty input.
    EXPECT_EQ(to_hex(s.final()), sha256_hex(""));
    s.update("zz", 2);
    // Drops the pending "zz". Without it the next digest would be that of "zzabc".
    ASSERT_TRUE(s.reset());
    s.update("abc", 3);
    EXPECT_EQ(to_hex(s.final()), sha256_hex("abc"));
}

// ---------------------------------------------------------------------------
// X25519 and Ed25519

TEST(X25519, MatchesRfc7748AndAgreesBothWays) {
    // RFC 7748 section 6.1.
    const Bytes alice_priv = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Bytes alice_pub = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const Bytes bob_priv = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const Bytes bob_pub = from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(to_hex(x25519_shared_secret(alice_priv, bob_pub)), shared);
    EXPECT_EQ(to_hex(x25519_shared_secret(bob_priv, alice_pub)), shared);

    const X25519KeyPair a = generate_x25519_keypair(), b = generate_x25519_keypair();
    ASSERT_EQ(a.public_key.size(), 32u);
    ASSERT_EQ(a.private_key.size(), 32u);
    EXPECT_NE(a.private_key, b.private_key);
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(x25519_shared_secret(a.private_key, b.public_key), x25519_shared_secret(b.private_key, a.public_key));
}

TEST(X25519, RejectsWrongLengthsAndLowOrderPeerKeys) {
    const X25519KeyPair a = generate_x25519_keypair();
    EXPECT_TRUE(x25519_shared_secret(a.private_key, Bytes(31, 9)).empty());
    EXPECT_TRUE(x25519_shared_secret(Bytes(33, 9), a.public_key).empty());
    // u = 0 and u = 1 lie in the small subgroup: the secret would be all zero.
    EXPECT_TRUE(x25519_shared_secret(a.private_key, Bytes(32, 0)).empty());
    Bytes one(32, 0);
    // X25519 coordinates are little-endian, so setting the first byte makes u = 1.
    one[0] = 1;
    EXPECT_TRUE(x25519_shared_secret(a.private_key, one).empty());
}

TEST(Ed25519, MatchesRfc8032TestOne) {
    const Bytes priv = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const Bytes pub = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string sig_hex =
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
    // Ed25519 signatures are deterministic, so the result can be compared byte for byte with the
    // published one. The message in this vector is empty, which must be signed and not treated as
    // an error.
    const Bytes sig = ed25519_sign(priv, Bytes{});
    EXPECT_EQ(to_hex(sig), sig_hex);
    EXPECT_TRUE(ed25519_verify(pub, Bytes{}, sig));
    // One zero byte is a different message from no bytes at all.
    EXPECT_FALSE(ed25519_verify(pub, Bytes{0}, sig));
}

TEST(Ed25519, GeneratedPairsSignAndWrongShapesFail) {
    const X25519KeyPair k = generate_ed25519_keypair();
    ASSERT_EQ(k.public_key.size(), 32u);
    // The private key is the 32-byte seed alone. The 64-byte form that some libraries use, seed
    // followed by public key, is refused by ed25519_sign below.
    ASSERT_EQ(k.private_key.size(), 32u);
    const Bytes msg = bytes_of("hello");
    const Bytes sig = ed25519_sign(k.private_key, msg);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(ed25519_verify(k.public_key, msg, sig));
    EXPECT_FALSE(ed25519_verify(k.public_key, msg, Bytes(sig.begin(), sig.end() - 1)));
    EXPECT_FALSE(ed25519_verify(Bytes(k.public_key.begin(), k.public_key.end() - 1), msg, sig));
    Bytes flipped = sig;
    flipped[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(k.public_key, msg, flipped));
    EXPECT_FALSE(ed25519_verify(generate_ed25519_keypair().public_key, msg, sig));
    EXPECT_TRUE(ed25519_sign(Bytes(31, 1), msg).empty());
    EXPECT_TRUE(ed25519_sign(Bytes(64, 1), msg).empty());
}

// ---------------------------------------------------------------------------
// Fingerprints, comparison, tokens

TEST(Fingerprint, IsEightUpperCaseGroupsOfTheDigest) {
    const Bytes key = bytes_of("abc");
    // sha256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 ...
    EXPECT_EQ(tls_key_fingerprint(key), "BA78-16BF-8F01-CFEA-4141-40DE-5DAE-2223");
    EXPECT_EQ(signing_key_fingerprint(key), tls_key_fingerprint(key));
    for (int i = 0; i < 20; ++i) {
        const std::string fp = signing_key_fingerprint(generate_ed25519_keypair().public_key);
        // Eight groups of four hex digits and seven hyphens make 39 characters, which covers the
        // first 16 bytes of the digest.
        ASSERT_EQ(fp.size(), 39u);
        for (size_t p = 0; p < fp.size(); ++p) {
            // Each group with its hyphen takes five places, so hyphens stand at 4, 9 and so on up
            // to 34.
            if (p % 5 == 4)
                ASSERT_EQ(fp[p], '-');
            else
                ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(fp[p])) || (fp[p] >= 'A' && fp[p] <= 'F')) << fp;
        }
        ASSERT_TRUE(is_tls_key_fingerprint(fp));
    }
}

TEST(Fingerprint, ShapeCheckAcceptsEitherCaseOnly) {
    const std::string fp = "BA78-16BF-8F01-CFEA-4141-40DE-5DAE-2223";
    std::string lower = fp;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_tls_key_fingerprint(fp));
    EXPECT_TRUE(is_tls_key_fingerprint(lower));
    EXPECT_FALSE(is_tls_key_fingerprint(fp.substr(0, 38)));
    EXPECT_FALSE(is_tls_key_fingerprint(fp + "0"));
    EXPECT_FALSE(is_tls_key_fingerprint(""));
    std::string moved = fp;
    // Gives "BA781-6BF-...": the length is still 39 and the characters are the same, so only a
    // check of the hyphen's position can reject it.
    std::swap(moved[4], moved[5]);  // hyphen one place late
    EXPECT_FALSE(is_tls_key_fingerprint(moved));
    std::string bad = fp;
    // 'G' is the first letter past the hex digits.
    bad[0] = 'G';
    EXPECT_FALSE(is_tls_key_fingerprint(bad));
}

// The server key's fingerprint must equal what an operator computes with the command line.
TEST(Fingerprint, TlsKeyMatchesOpensslCommandLine) {
    // The captured output includes echo's newline. On a machine without the tools the test is
    // skipped and does not fail.
    if (jevtest::run_capture("command -v openssl sha256sum >/dev/null && echo yes") != "yes\n")
        GTEST_SKIP() << "openssl or sha256sum command not installed";
    const std::string dir = jevtest::make_temp_dir("fp");
    int rc = 0;
    // Makes a throwaway P-256 certificate and extracts its public key as DER. The fingerprint is
    // taken over those bytes, not over the certificate or its PEM text.
    jevtest::run_capture("cd " + dir + " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem 2>/dev/null"
                         " && openssl req -new -x509 -key key.pem -subj /CN=test -days 1 -out cert.pem 2>/dev/null"
                         " && openssl x509 -in cert.pem -pubkey -noout | openssl pkey -pubin -outform DER -out spki.der",
                         &rc);
    ASSERT_EQ(rc, 0);
    const std::string sum = jevtest::run_capture("sha256sum " + dir + "/spki.der", &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_GE(sum.size(), 64u);
    std::string expected;
    // Builds the expected text from the first 32 of the 64 hex digits that sha256sum prints in
    // lower case, with a hyphen before digits 4, 8 and so on up to 28.
    for (size_t i = 0; i < 32; ++i) {
        if (i > 0 && i % 4 == 0) expected.push_back('-');
        expected.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sum[i]))));
    }
    std::ifstream in(dir + "/spki.der", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(tls_key_fingerprint(der), expected);
    jevtest::run_capture("rm -rf " + dir);
}

TEST(ConstantTimeCompare, ComparesLengthThenContent) {
    EXPECT_TRUE(constant_time_compare("", ""));
    EXPECT_TRUE(constant_time_compare("abc", "abc"));
    EXPECT_FALSE(constant_time_compare("abc", "abd"));
    EXPECT_FALSE(constant_time_compare("abc", "abcd"));
    EXPECT_FALSE(constant_time_compare("", "a"));
    // The explicit length of 3 keeps the zero byte and what follows it. A comparison that stopped
    // at the zero would wrongly accept the pair on the next line.
    EXPECT_TRUE(constant_time_compare(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(constant_time_compare(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(RandomBytesDeathTest, AFailedDrawIsFatalWithItsLine) {
    // This style runs the death test in a freshly started copy of the test program, which avoids
    // forking in the middle of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression matched against stderr, hence the escaped brackets.
    // Ending the process keeps a caller from going on with a buffer that was never filled.
    EXPECT_DEATH(random_bytes(nullptr, 16), "\\[Crypto\\] FATAL: RAND_bytes failed");
    uint8_t b[4] = {};
    random_bytes(b, 0);  // nothing asked, nothing drawn
}

TEST(SessionToken, IsRandomAndNeverAllZero) {
    std::set<SessionToken> seen;
    const SessionToken zero{};
    for (int i = 0; i < 1000; ++i) {
        const SessionToken t = generate_session_token();
        ASSERT_NE(t, zero);
        seen.insert(t);
    }
    // The set drops duplicates, so a full count means no repeats. With 16 random bytes per token,
    // a repeat among 1000 draws by chance is practically impossible.
    EXPECT_EQ(seen.size(), 1000u);
}
