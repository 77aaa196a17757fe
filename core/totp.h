// Time-based one-time codes (TOTP with HMAC-SHA1), base32 secrets and the otpauth URI that
// authenticator apps read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::crypto {

// 20 random bytes.
std::vector<uint8_t> generate_totp_secret();

// RFC 4648 alphabet, upper case, never padded.
std::string base32_encode(const std::vector<uint8_t>& data);
// Either case; characters outside the alphabet (spaces, hyphens, '=') are skipped and trailing
// bits that do not fill a byte are dropped. Never fails.
std::vector<uint8_t> base32_decode(std::string_view text);

// The code for the step holding `time` (seconds since the epoch); 0 when digits is 0 or less,
// or when step is below 1.
uint32_t compute_totp(const std::vector<uint8_t>& secret, int64_t time, int step, int digits);
// Tries the previous, the current and the next step; returns the step number of the last
// window that matched, or -1.
int64_t match_totp_step(const std::vector<uint8_t>& secret, uint32_t code, int64_t time, int step, int digits);
bool verify_totp(const std::vector<uint8_t>& secret, uint32_t code, int64_t time, int step, int digits);

// RFC 3986: unreserved characters as they are, every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// otpauth://totp/<issuer>:<account>?secret=...&issuer=...&algorithm=SHA1&digits=6&period=30;
// an empty issuer becomes "Jev".
std::string totp_uri(std::string_view base32_secret, std::string_view account, std::string_view issuer);

}  // namespace quarn::crypto
