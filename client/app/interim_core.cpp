/*
 * Makes and checks the hyphenated hex form of a certificate's SHA-256 digest, and fills an IPv4
 * socket address from a host name and a port.
 */
#include "client/app/interim_core.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstring>

namespace quarn::client::interim {

bool is_tls_key_fingerprint(const std::string& text) {
    if (text.size() != 39) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Groups are five characters wide with their hyphen, so positions 4, 9 and so on up to 34
        // must hold "-".
        if (i % 5 == 4) {
            if (text[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::string tls_key_fingerprint(const std::vector<uint8_t>& der) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Half of the 32-byte digest is used: 16 bytes give 32 digits, and 7 hyphens bring them to the
    // 39 characters checked above.
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 2 == 0) out += '-';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool resolve_host(const std::string& host, uint16_t port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    // An address in numbers needs no lookup.
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // No service is passed, so the port set above stands.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    out.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

}  // namespace quarn::client::interim
