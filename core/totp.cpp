/*
 * Creates shared secrets, converts them to and from base32 text, and computes and checks
 * time-based codes from them. compute_totp() does the cryptographic work for one moment;
 * match_totp_step() calls it for three neighbouring steps, and verify_totp() reduces that answer
 * to yes or no. totp_uri() packs a secret that is already base32 text into a link. No state is
 * kept between calls.
 */
#include "core/totp.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/crypto.h"

namespace quarn::crypto {

namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kTotpSecretSize = 20;

int base32_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    // The digits follow the 26 letters: '2' is 26 and '7' is 31.
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Bytes are read as unsigned so that one above 127 gives a table index from 0 to 15 below; a
    // space becomes %20.
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::vector<uint8_t> generate_totp_secret() {
    std::vector<uint8_t> secret(kTotpSecretSize);
    random_bytes(secret.data(), secret.size());
    return secret;
}

std::string base32_encode(const std::vector<uint8_t>& data) {
    std::string out;
    // Rounds up to whole characters: 20 bytes are 160 bits and give 32, while 1 byte gives 2.
    out.reserve((data.size() * 8 + 4) / 5);
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t b : data) {
        // Old bits fall off the top of the accumulator harmlessly, as fewer than 5 are still
        // waiting when a byte comes in.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kBase32Alphabet[(acc >> bits) & 31]);
        }
    }
    // The leftover bits are filled with zeros on the right. The single byte 0xFF gives '7' from
    // its first five bits, then 111 becomes 11100, which is 28 or '4'.
    if (bits > 0) out.push_back(kBase32Alphabet[(acc << (5 - bits)) & 31]);
    return out;
}

std::vector<uint8_t> base32_decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 5 / 8);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = base32_value(c);
        if (v < 0) continue;
        acc = (acc << 5) | static_cast<uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

uint32_t compute_totp(const std::vector<uint8_t>& secret, int64_t time, int step, int digits) {
    if (digits <= 0 || step < 1) return 0;
    const uint64_t counter = static_cast<uint64_t>(time / step);
    uint8_t message[8];
    // The counter is hashed as eight bytes, highest first, whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i) message[i] = static_cast<uint8_t>(counter >> (56 - 8 * i));

    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const uint8_t kNothing = 0;
    // An empty vector may hand out a null pointer, so a real byte stands in, with the length still
    // 0.
    const uint8_t* key = secret.empty() ? &kNothing : secret.data();
    if (!HMAC(EVP_sha1(), key, static_cast<int>(secret.size()), message, sizeof message, mac, &n) || n != 20) {
        ERR_clear_error();
        return 0;
    }
    // The low four bits give at most 15, so the four bytes read end at index 18 of 20. Masking the
    // first byte keeps the number within 31 bits.
    const unsigned offset = mac[19] & 0x0F;
    const uint32_t number = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) |
                            (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                            (static_cast<uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // 10^digits in 32 bits, as authenticator apps compute it; from 32 digits on it wraps to 0,
    // and the 31-bit number is then the code as it stands.
    uint32_t modulus = 1;
    // Six digits give 1000000. With ten the product wraps to 1410065408.
    for (int i = 0; i < digits && modulus != 0; ++i) modulus *= 10;
    return modulus == 0 ? number : number % modulus;
}

int64_t match_totp_step(const std::vector<uint8_t>& secret, uint32_t code, int64_t time, int step, int digits) {
    if (step < 1) return -1;
    int64_t matched = -1;
    // With time 59 and step 30 this tries 29, 59 and 89, which are steps 0, 1 and 2. A later match
    // replaces an earlier one.
    for (int k = -1; k <= 1; ++k) {
        int64_t t = 0;
        // A neighbour beyond the range of the 64-bit time is skipped.
        if (__builtin_add_overflow(time, static_cast<int64_t>(k) * step, &t)) continue;
        if (compute_totp(secret, t, step, digits) == code) matched = t / step;
    }
    return matched;
}

bool verify_totp(const std::vector<uint8_t>& secret, uint32_t code, int64_t time, int step, int digits) {
    // Step 0 is a genuine match, so the test must include it.
    return match_totp_step(secret, code, time, step, digits) >= 0;
}

std::string totp_uri(std::string_view base32_secret, std::string_view account, std::string_view issuer) {
    const std::string encoded_issuer = percent_encode(issuer.empty() ? std::string_view("Jev") : issuer);
    std::string uri = "otpauth://totp/";
    uri += encoded_issuer;
    uri += ':';
    uri += percent_encode(account);
    uri += "?secret=";
    uri += base32_secret;
    uri += "&issuer=";
    uri += encoded_issuer;
    // These values are fixed, so codes from such a link match only when checked with step 30 and 6
    // digits.
    uri += "&algorithm=SHA1&digits=6&period=30";
    return uri;
}

}  // namespace quarn::crypto
