// PBKDF2, the login credential sent in place of the typed password, and the stored
// password-hash text with its check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::crypto {

// PBKDF2-HMAC-SHA256; exactly `length` bytes, empty when iterations or length is below 1.
std::vector<uint8_t> pbkdf2_sha256(std::string_view password, const std::vector<uint8_t>& salt, int iterations,
                                   int length);

// 64 lower-case hex digits bound to the server and the account. Callers pass sha256_hex of the
// typed password, never the password itself.
std::string derive_login_credential(std::string_view password, std::string_view server_identity,
                                    std::string_view user_name);

// "pbkdf2:100000:<32 hex salt>:<64 hex key>", 111 characters, with a fresh salt each time.
std::string hash_password(std::string_view password);
// Accepts the form above and the older "<salt text>:<sha256 hex of salt text + password>".
// Every malformed text is false.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace quarn::crypto
