// One-time codes, base32 secrets and the otpauth URI.
#include <gtest/gtest.h>

#include <string>

#include "core/totp.h"

using namespace quarn::crypto;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The 20 ASCII bytes that RFC 6238 uses as the SHA-1 secret for its test table.
const std::vector<uint8_t> kRfcSecret = bytes_of("12345678901234567890");

}  // namespace

TEST(Base32, EncodesRfc4648VectorsWithoutPadding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "MY"},          {"fo", "MZXQ"},          {"foo", "MZXW6"},
        {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base32_encode(bytes_of(plain)), encoded);
        EXPECT_EQ(base32_decode(encoded), bytes_of(plain)) << encoded;
    }
    // 20 bytes are 160 bits, and at 5 bits per character that gives 32 characters with nothing
    // left over.
    EXPECT_EQ(base32_encode(std::vector<uint8_t>(20, 0xFF)).size(), 32u);
}

TEST(Base32, DecodeIgnoresCasePaddingAndSeparators) {
    for (const char* text : {"MZXW6YTBOI======", "mzxw6ytboi", "MZXW-6YTB-OI", " mz xw 6y tb oi "})
        EXPECT_EQ(base32_decode(text), bytes_of("foobar")) << text;
    // One character holds 5 bits, too few for a byte. Two hold 10, which gives one byte and drops
    // the last 2 bits.
    EXPECT_TRUE(base32_decode("M").empty());
    EXPECT_EQ(base32_decode("MY").size(), 1u);
    EXPECT_TRUE(base32_decode("0189!").empty());  // none of these is in the alphabet
    const std::vector<uint8_t> secret = generate_totp_secret();
    ASSERT_EQ(secret.size(), 20u);
    EXPECT_EQ(base32_decode(base32_encode(secret)), secret);
}

// Codes are compared as numbers, so a leading zero is not visible: 7081804 stands for 07081804.
// The 6-digit code is the tail of the 8-digit one, as in 94287082 and 287082, because both are
// remainders of the same number.
TEST(Totp, ReproducesRfc6238Sha1Table) {
    const std::pair<int64_t, uint32_t> table[] = {
        {59, 94287082},         {1111111109, 7081804}, {1111111111, 14050471},
        {1234567890, 89005924}, {2000000000, 69279037}, {20000000000, 65353130},
    };
    for (const auto& [time, code] : table) {
        EXPECT_EQ(compute_totp(kRfcSecret, time, 30, 8), code) << time;
        EXPECT_EQ(compute_totp(kRfcSecret, time, 30, 6), code % 1000000) << time;
    }
    // With no digits, or a negative count, the modulus stays 1 and the code is 0.
    EXPECT_EQ(compute_totp(kRfcSecret, 59, 30, 0), 0u);
    EXPECT_EQ(compute_totp(kRfcSecret, 59, 30, -3), 0u);
    EXPECT_EQ(compute_totp(kRfcSecret, 59, 0, 6), 0u);  // no step: no division by zero
    // Beyond 9 digits the modulus wraps in 32 bits; from 32 digits on the raw number is the code.
    const uint32_t raw = compute_totp(kRfcSecret, 59, 30, 40);
    EXPECT_EQ(raw % 100000000u, 94287082u);
    // 10 to the power 10 wraps to 10000000000 - 2 * 4294967296 = 1410065408.
    EXPECT_EQ(compute_totp(kRfcSecret, 59, 30, 10), raw % 1410065408u);
}

TEST(Totp, AcceptsOneStepEitherSideAndReportsTheStep) {
    // Five seconds into its step, so moving by 30 seconds lands in exactly the neighbouring step.
    const int64_t now = 1700000015;  // step 56666667
    const int64_t step = now / 30;
    const uint32_t prev = compute_totp(kRfcSecret, now - 30, 30, 6);
    const uint32_t cur = compute_totp(kRfcSecret, now, 30, 6);
    const uint32_t next = compute_totp(kRfcSecret, now + 30, 30, 6);
    const uint32_t old = compute_totp(kRfcSecret, now - 60, 30, 6);
    EXPECT_EQ(match_totp_step(kRfcSecret, cur, now, 30, 6), step);
    EXPECT_EQ(match_totp_step(kRfcSecret, prev, now, 30, 6), step - 1);
    EXPECT_EQ(match_totp_step(kRfcSecret, next, now, 30, 6), step + 1);
    EXPECT_TRUE(verify_totp(kRfcSecret, prev, now, 30, 6));
    EXPECT_TRUE(verify_totp(kRfcSecret, next, now, 30, 6));
    // Codes of different steps can be equal by chance. The old code must be refused only if it
    // differs from all three accepted ones.
    if (old != prev && old != cur && old != next) {
        EXPECT_FALSE(verify_totp(kRfcSecret, old, now, 30, 6));
        EXPECT_EQ(match_totp_step(kRfcSecret, old, now, 30, 6), -1);
    }
    EXPECT_EQ(match_totp_step(kRfcSecret, 1000000, now, 30, 6), -1);  // not a 6-digit code
    // A step of 0 refuses even a code that is right for 30 seconds.
    EXPECT_FALSE(verify_totp(kRfcSecret, cur, now, 0, 6));
    // At the end of time the next window does not exist; the others still count.
    EXPECT_TRUE(verify_totp(kRfcSecret, compute_totp(kRfcSecret, INT64_MAX, 30, 6), INT64_MAX, 30, 6));
}

// An empty issuer is replaced by the default name in both the label and the issuer parameter. A
// colon inside the account becomes %3A, since a bare colon separates issuer and account. Text
// outside ASCII is escaped byte by byte, while letters, digits and - . _ ~ stay as they are.
TEST(TotpUri, EncodesIssuerAndAccountAndDefaultsTheIssuer) {
    const std::string uri = totp_uri("JBFHX9CSUMMI2IFV", "bob smith", "");
    EXPECT_EQ(uri, "otpauth://totp/Jev:bob%20smith?secret=JBFHX9CSUMMI2IFV&issuer=Jev&algorithm=SHA1&digits=6&period=30");
    EXPECT_EQ(totp_uri("S", "a:b@c", "My Co"),
              "otpauth://totp/My%20Co:a%3Ab%40c?secret=S&issuer=My%20Co&algorithm=SHA1&digits=6&period=30");
    EXPECT_EQ(totp_uri("S", "A-z.0_9~", "\xC3\xA9"),
              "otpauth://totp/%C3%A9:A-z.0_9~?secret=S&issuer=%C3%A9&algorithm=SHA1&digits=6&period=30");
}
