/*
 * Derives keys from passwords with PBKDF2-HMAC-SHA256, for a repeatable login credential and for
 * stored password hashes with a random salt. A stored hash carries its own iteration count and
 * salt, which verify_password reads back to repeat the derivation. It also accepts a second stored
 * form, a salt and a SHA-256 digest separated by a colon. Derived keys are wiped once their hex
 * text has been made.
 */
#include "core/passwords.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

#include "core/crypto.h"
#include "core/crypto_labels.h"

namespace quarn::crypto {

namespace {

// Changing this alters every login credential, since the count is not recorded there. Stored
// hashes keep verifying, because they name their own count.
constexpr int kIterations = 100000;
constexpr size_t kSaltSize = 16;
constexpr int kKeySize = 32;
constexpr std::string_view kScheme = "pbkdf2:";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fields between ':'; an empty field after a final ':' does not count.
std::vector<std::string_view> split_fields(std::string_view text) {
    // "a::b:" yields "a", "" and "b": empty fields in the middle count, so positions stay fixed,
    // but a stored hash ending in a colon with no key comes out one field short.
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start < text.size()) {
        const size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return fields;
}

// The decimal number at the start of the field; 0 when there is none or it does not fit.
int leading_count(std::string_view field) {
    long long v = 0;
    size_t i = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        v = v * 10 + (field[i] - '0');
        // Checking after each digit keeps v far below the long long limit however long the field
        // is. Parsing stops at the first other character, so "12x" gives 12.
        if (v > INT_MAX) return 0;
    }
    return static_cast<int>(v);
}

}  // namespace

std::vector<uint8_t> pbkdf2_sha256(std::string_view password, const std::vector<uint8_t>& salt, int iterations,
                                   int length) {
    if (iterations < 1 || length < 1 || password.size() > INT_MAX || salt.size() > INT_MAX) return {};
    std::vector<uint8_t> out(static_cast<size_t>(length));
    // An empty view or vector may have a null data pointer, so OpenSSL gets the address of a real
    // byte with length 0 instead.
    static const char kNothing = 0;
    const char* pass = password.empty() ? &kNothing : password.data();
    const uint8_t* salt_bytes = salt.empty() ? reinterpret_cast<const uint8_t*>(&kNothing) : salt.data();
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_bytes, static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), length, out.data()) != 1) {
        // Empties OpenSSL's per-thread error queue, so that a later, unrelated call does not find
        // this failure there.
        ERR_clear_error();
        return {};
    }
    return out;
}

std::string derive_login_credential(std::string_view password, std::string_view server_identity,
                                    std::string_view user_name) {
    // The salt is built from fixed inputs, not random bytes, so the same password, server and user
    // name give the same credential each time. Another server or name gives a different one.
    std::string salt_text(labels::kLoginSalt);
    salt_text += server_identity;
    salt_text += '|';
    salt_text += user_name;
    std::vector<uint8_t> key =
        pbkdf2_sha256(password, std::vector<uint8_t>(salt_text.begin(), salt_text.end()), kIterations, kKeySize);
    std::string credential = bytes_to_hex(key.data(), key.size());
    OPENSSL_cleanse(key.data(), key.size());
    return credential;
}

std::string hash_password(std::string_view password) {
    std::vector<uint8_t> salt(kSaltSize);
    random_bytes(salt.data(), salt.size());
    std::vector<uint8_t> key = pbkdf2_sha256(password, salt, kIterations, kKeySize);
    // The prefix must stay equal to kScheme, by which verify_password picks the format. The four
    // fields are scheme, count, salt in hex and key in hex.
    std::string stored = "pbkdf2:" + std::to_string(kIterations) + ":" + bytes_to_hex(salt.data(), salt.size()) +
                         ":" + bytes_to_hex(key.data(), key.size());
    OPENSSL_cleanse(key.data(), key.size());
    return stored;
}

bool verify_password(std::string_view password, std::string_view stored) {
    if (stored.size() >= kScheme.size() && stored.substr(0, kScheme.size()) == kScheme) {
        const std::vector<std::string_view> fields = split_fields(stored);
        if (fields.size() != 4) return false;
        const int iterations = leading_count(fields[1]);
        // Also catches a count that is missing or too large, which leading_count reports as 0.
        if (iterations <= 0) return false;
        std::vector<uint8_t> salt;
        for (size_t i = 0; i + 1 < fields[2].size(); i += 2) {
            const int hi = hex_value(fields[2][i]), lo = hex_value(fields[2][i + 1]);
            if (hi < 0 || lo < 0) return false;
            // Two digits make one byte: '3' and 'f' give 3 << 4 | 15, which is 63.
            salt.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        std::vector<uint8_t> key = pbkdf2_sha256(password, salt, iterations, kKeySize);
        if (key.empty()) return false;
        std::string hex = bytes_to_hex(key.data(), key.size());
        OPENSSL_cleanse(key.data(), key.size());
        // The comparison is between hex texts, so the stored key must use the letter case that
        // bytes_to_hex writes.
        const bool match = constant_time_compare(hex, fields[3]);
        OPENSSL_cleanse(hex.data(), hex.size());
        return match;
    }
    // Text without the scheme prefix is split at its first colon, so the salt cannot contain one.
    // The digest covers the salt's characters as they stand, followed by the password.
    const size_t colon = stored.find(':');
    if (colon == std::string_view::npos) return false;
    std::string salted(stored.substr(0, colon));
    salted += password;
    const std::string digest = sha256_hex(salted);
    OPENSSL_cleanse(salted.data(), salted.size());
    return constant_time_compare(digest, stored.substr(colon + 1));
}

}  // namespace quarn::crypto
