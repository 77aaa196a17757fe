// Stand-ins for core services that are being built beside this code (fingerprints, name
// resolution); callers go through these names so that switching to core is a one-line change.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client::interim {

// 39 characters: groups of four hex digits (either case) joined by "-".
bool is_tls_key_fingerprint(const std::string& text);
// First 32 hex digits of SHA-256(der), upper case, grouped by four with hyphens.
std::string tls_key_fingerprint(const std::vector<uint8_t>& der);
// A dotted IPv4 address as it is, else the first IPv4 result of name resolution.
bool resolve_host(const std::string& host, uint16_t port, sockaddr_in& out);

}  // namespace quarn::client::interim
