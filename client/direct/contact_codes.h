// Contact codes ("jev1-" and base64url of both public keys, two check bytes and a name), the
// pair key two contacts derive each on their own, and the six-digit check number they read to
// each other. Stateless; main thread.
#pragma once

#include <string>
#include <vector>

#include "client/direct/contact_book.h"
#include "client/direct/direct_identity.h"

namespace quarn::client {

constexpr size_t kMaxContactCodeName = 64;

// The name is cut to its first 64 bytes.
std::string direct_contact_code(const DirectIdentity& identity, const std::string& name);
// True for a valid code, which then replaces the whole contact; `out` is untouched on false.
bool parse_direct_contact_code(const std::string& text, DirectContact* out);
// 32 bytes, or empty when the key agreement fails.
std::vector<uint8_t> direct_pair_secret(const DirectIdentity& identity, const DirectContact& contact);
// "ddd ddd", the same on both sides.
std::string direct_check_number(const DirectIdentity& identity, const DirectContact& contact);

}  // namespace quarn::client
