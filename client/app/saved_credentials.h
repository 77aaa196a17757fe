// Protection of the secrets kept in the settings file: the remembered login credential, the
// Direct secret and the trusted-device tokens. Protected text is Base64 of the per-user blob of
// platform/secret_store.h; it cannot be turned back under another account or without the key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

// Empty when the secret is empty or protection fails.
std::string encrypt_credential(const std::string& plain);
// Empty when the text is empty, decodes to nothing, or cannot be unprotected here.
std::string decrypt_credential(const std::string& protected_text);

// Standard Base64 with "=" padding and no line breaks.
std::string base64_encode(const std::vector<uint8_t>& bytes);
// Decodes from the start in groups of four and stops at the first group that is not Base64;
// a trailing partial group is ignored.
std::vector<uint8_t> base64_decode(const std::string& text);

}  // namespace quarn::client
