// PBKDF2, login credentials and stored password hashes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/crypto.h"
#include "core/passwords.h"
#include "tests/support/test_support.h"

using namespace quarn::crypto;
using jevtest::to_hex;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

bool is_lower_hex(const std::string& s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

TEST(Pbkdf2, MatchesPublishedHmacSha256Vectors) {
    EXPECT_EQ(to_hex(pbkdf2_sha256("password", bytes_of("salt"), 1, 32)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(to_hex(pbkdf2_sha256("password", bytes_of("salt"), 4096, 32)),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    // RFC 7914 section 11: 64 bytes, longer than one block of output.
    EXPECT_EQ(to_hex(pbkdf2_sha256("Password", bytes_of("NaCl"), 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    EXPECT_EQ(pbkdf2_sha256("", {}, 1, 7).size(), 7u);
    EXPECT_TRUE(pbkdf2_sha256("p", bytes_of("s"), 0, 32).empty());
    EXPECT_TRUE(pbkdf2_sha256("p", bytes_of("s"), 1, 0).empty());
}

TEST(LoginCredential, IsBoundToServerAndAccount) {
    const std::string pw = sha256_hex("hunter2");
    const std::string a = derive_login_credential(pw, "server-a", "alice");
    ASSERT_EQ(a.size(), 64u);
    EXPECT_TRUE(is_lower_hex(a));
    EXPECT_EQ(a, derive_login_credential(pw, "server-a", "alice"));
    EXPECT_NE(a, derive_login_credential(pw, "server-b", "alice"));
    EXPECT_NE(a, derive_login_credential(pw, "server-a", "alicf"));
    // The separator keeps "ab"+"c" apart from "a"+"bc".
    EXPECT_NE(derive_login_credential(pw, "ab", "c"), derive_login_credential(pw, "a", "bc"));
    // Both empty: the salt is the label and one '|'.
    EXPECT_EQ(derive_login_credential(pw, "", ""), to_hex(pbkdf2_sha256(pw, bytes_of("quarn-login1||"), 100000, 32)));
    EXPECT_EQ(derive_login_credential(pw, "", "bob").size(), 64u);
}

TEST(PasswordHash, HasTheStoredFormAndVerifiesOnlyItsPassword) {
    const std::string h1 = hash_password("correct horse");
    const std::string h2 = hash_password("correct horse");
    ASSERT_EQ(h1.size(), 111u);
    EXPECT_EQ(h1.rfind("pbkdf2:100000:", 0), 0u);
    EXPECT_EQ(h1[46], ':');
    EXPECT_TRUE(is_lower_hex(h1.substr(14, 32)));
    EXPECT_TRUE(is_lower_hex(h1.substr(47)));
    EXPECT_NE(h1, h2);
    EXPECT_TRUE(verify_password("correct horse", h1));
    EXPECT_TRUE(verify_password("correct horse", h2));
    EXPECT_FALSE(verify_password("correct horsf", h1));
    EXPECT_FALSE(verify_password("", h1));
    // A trailing ':' does not add a field.
    EXPECT_TRUE(verify_password("correct horse", h1 + ":"));
}

TEST(PasswordHash, RejectsMalformedStoredTexts) {
    const std::string pw = "pw";
    const std::string salt_hex = "000102030405060708090a0b0c0d0e0f";
    std::vector<uint8_t> salt;
    for (uint8_t i = 0; i < 16; ++i) salt.push_back(i);
    const std::string key_hex = to_hex(pbkdf2_sha256(pw, salt, 3, 32));
    ASSERT_TRUE(verify_password(pw, "pbkdf2:3:" + salt_hex + ":" + key_hex));
    std::string upper = key_hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string bad[] = {
        "pbkdf2:3:" + salt_hex,                            // three fields
        "pbkdf2:3:" + salt_hex + ":" + key_hex + ":x",     // five fields
        "pbkdf2:0:" + salt_hex + ":" + key_hex,            // no iterations
        "pbkdf2:abc:" + salt_hex + ":" + key_hex,          // letters only
        "pbkdf2:-3:" + salt_hex + ":" + key_hex,           // negative
        "pbkdf2:99999999999:" + salt_hex + ":" + key_hex,  // does not fit
        "pbkdf2:3:" + salt_hex + ":" + upper,              // case matters
        "pbkdf2:3:" + salt_hex + ":" + key_hex.substr(1),  // short
        "pbkdf2:3:zz" + salt_hex.substr(2) + ":" + key_hex,
        "pbkdf2:",
        "",
        "no colon at all",
    };
    for (const std::string& s : bad) EXPECT_FALSE(verify_password(pw, s)) << s;
    // Digits after the leading number are ignored, as is a lone last salt digit.
    EXPECT_TRUE(verify_password(pw, "pbkdf2:3x:" + salt_hex + "f:" + key_hex));
    // A "pbkdf2:" text that fails is never tried as the older form.
    EXPECT_FALSE(verify_password("x", "pbkdf2:" + sha256_hex("pbkdf2x")));
}

TEST(PasswordHash, AcceptsTheOlderSaltedDigestForm) {
    EXPECT_TRUE(verify_password("secret", "NaCl:" + sha256_hex("NaClsecret")));
    EXPECT_TRUE(verify_password("secret", ":" + sha256_hex("secret")));
    EXPECT_FALSE(verify_password("secreT", "NaCl:" + sha256_hex("NaClsecret")));
    EXPECT_FALSE(verify_password("secret", "NaCl:" + sha256_hex("NaClsecret").substr(2)));
    // Only the first ':' splits, so the expected part keeps any later one.
    EXPECT_FALSE(verify_password("secret", "NaCl:" + sha256_hex("NaClsecret") + ":"));
}
