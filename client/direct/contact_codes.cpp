/*
 * Packs two public keys and a name into text that can be pasted, unpacks and checks such text, and
 * derives the values two contacts must agree on. Packer and parser share one fixed layout: bytes 0
 * to 31 are the signing key, 32 to 63 the key-agreement key, 64 and 65 the check bytes, and the
 * rest the name. The pair key and the check number come out equal when each side passes its own
 * identity and the other's contact.
 */
#include "client/direct/contact_codes.h"

#include <algorithm>
#include <cstdio>

#include "core/crypto.h"
#include "core/crypto_labels.h"

namespace quarn::client {

namespace {

constexpr char kPrefix[] = "jev1-";
constexpr size_t kPrefixLength = 5;
constexpr size_t kKeyPart = 64;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string base64url(const std::vector<uint8_t>& in) {
    std::string out;
    out.reserve((in.size() * 4 + 2) / 3);
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t b : in) {
        // At most 4 bits wait from the previous byte, so with 8 new ones 12 are in use and the
        // 16-bit mask drops only bits already written.
        acc = (acc << 8 | b) & 0xFFFFu;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 63]);
        }
    }
    // Left-over bits are padded with zeros on the right, without "=": 67 bytes give 89 full
    // characters, and the last 2 bits make the 90th.
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
    return out;
}

}  // namespace

std::string direct_contact_code(const DirectIdentity& identity, const std::string& name) {
    std::vector<uint8_t> payload(identity.sign_pub);
    payload.insert(payload.end(), identity.dh_pub.begin(), identity.dh_pub.end());
    // Hashed before the name is appended, because the parser checks the same 64 key bytes. Both
    // keys must be 32 bytes long for its offsets to fit.
    const std::vector<uint8_t> digest = crypto::sha256(payload.data(), payload.size());
    payload.push_back(digest.size() > 1 ? digest[0] : 0);
    payload.push_back(digest.size() > 1 ? digest[1] : 0);
    payload.insert(payload.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(std::min(name.size(), kMaxContactCodeName)));
    return kPrefix + base64url(payload);
}

bool parse_direct_contact_code(const std::string& text, DirectContact* out) {
    std::string code;
    code.reserve(text.size());
    // Whitespace is dropped everywhere, so a code that was wrapped over several lines still
    // parses.
    for (char c : text)
        if (!is_ascii_space(c)) code.push_back(c);
    if (code.size() <= 4 || code.compare(0, kPrefixLength, kPrefix) != 0) return false;

    std::vector<uint8_t> bytes;
    bytes.reserve((code.size() - kPrefixLength) * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = kPrefixLength; i < code.size(); ++i) {
        const int v = alphabet_index(code[i]);
        if (v < 0) return false;
        acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    if (bytes.size() < kKeyPart + 2) return false;
    const std::vector<uint8_t> digest = crypto::sha256(bytes.data(), kKeyPart);
    if (digest.size() < 2 || digest[0] != bytes[64] || digest[1] != bytes[65]) return false;
    if (bytes.size() - (kKeyPart + 2) > kMaxContactCodeName) return false;
    // A null `out` turns the call into a mere validity check.
    if (!out) return true;
    // Starts from a fresh contact, so what a code does not carry, such as the nickname and the
    // verified mark, gets its default.
    DirectContact c;
    c.sign_pub.assign(bytes.begin(), bytes.begin() + 32);
    c.dh_pub.assign(bytes.begin() + 32, bytes.begin() + 64);
    c.name.assign(bytes.begin() + 66, bytes.end());
    *out = std::move(c);
    return true;
}

std::vector<uint8_t> direct_pair_secret(const DirectIdentity& identity, const DirectContact& contact) {
    const std::vector<uint8_t> shared = crypto::x25519_shared_secret(identity.dh_priv, contact.dh_pub);
    if (shared.empty()) return {};
    return crypto::derive_aes_key(shared, crypto::labels::kDirectPair);
}

std::string direct_check_number(const DirectIdentity& identity, const DirectContact& contact) {
    const std::string own = identity.fingerprint();
    const std::string theirs = DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub);
    // Both sides put the smaller fingerprint first and so hash the same text, whoever runs this.
    const bool own_first = own.compare(theirs) <= 0;
    const std::string message = std::string(crypto::labels::kDirectCheck) + (own_first ? own : theirs) + "/" +
                                (own_first ? theirs : own);
    const std::vector<uint8_t> d = crypto::sha256(message.data(), message.size());
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < d.size(); ++i) v = v << 8 | d[i];
    // Keeps the last six decimal digits of the first four digest bytes, read high byte first:
    // 1000005 gives 5, shown as "000 005".
    const uint32_t n = v % 1000000u;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03u %03u", n / 1000u, n % 1000u);
    return buf;
}

}  // namespace quarn::client
