/*
 * Turns a secret into text that fits a settings file and back: encrypting passes the bytes through
 * the platform's protection and then Base64, decrypting undoes the two in reverse order. Both
 * directions report failure as an empty string, with a line on stderr when the platform call
 * itself fails.
 */
#include "client/app/saved_credentials.h"

#include <cstdio>

#include "platform/secret_store.h"

namespace quarn::client {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: a character's index there, or -1 for one outside it. '=' also gives
// -1, so the decoder has to test for padding first.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes may be left over; the missing low bits count as zero and '=' fills the
    // group. The single byte 0x4D gives v = 0x4D0000, indices 19 and 16, hence "TQ==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> base64_decode(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        const int a = sextet(text[i]), b = sextet(text[i + 1]);
        if (a < 0 || b < 0) break;
        // Padding counts as zero bits here, and the flags decide below how many bytes come out:
        // "TQ==" yields just 0x4D, "TWE=" yields two bytes. In the first two places '=' ends the
        // decoding instead.
        const bool pad3 = text[i + 2] == '=', pad4 = text[i + 3] == '=';
        const int c = pad3 ? 0 : sextet(text[i + 2]);
        const int d = pad4 ? 0 : sextet(text[i + 3]);
        // A stray character in the second half of a group ends the text like one in the first.
        if (c < 0 || d < 0) break;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (pad3 && pad4) continue;
        out.push_back(static_cast<uint8_t>(v >> 8));
        if (pad4) continue;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

std::string encrypt_credential(const std::string& plain) {
    if (plain.empty()) return {};
    auto blob = platform::protect_data(std::vector<uint8_t>(plain.begin(), plain.end()));
    if (!blob) {
        std::fprintf(stderr, "[crypto] DPAPI encrypt failed\n");
        return {};
    }
    return base64_encode(*blob);
}

std::string decrypt_credential(const std::string& protected_text) {
    if (protected_text.empty()) return {};
    // Text damaged midway decodes to a shortened blob rather than an error, so it is left to
    // unprotect_data to reject it.
    const std::vector<uint8_t> blob = base64_decode(protected_text);
    if (blob.empty()) return {};
    auto plain = platform::unprotect_data(blob);
    if (!plain) {
        std::fprintf(stderr, "[crypto] DPAPI decrypt failed\n");
        return {};
    }
    return std::string(plain->begin(), plain->end());
}

}  // namespace quarn::client
