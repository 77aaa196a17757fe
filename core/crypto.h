// The system's cryptographic primitives on OpenSSL 3: random bytes, AES-256-GCM sealed blobs,
// HKDF-SHA256, SHA-256, HMAC-SHA256, X25519, Ed25519, key fingerprints, constant-time
// comparison and session tokens.
//
// Failures come back as an empty vector or string, false, 0 or -1; nothing here logs or throws
// (apart from container allocation). The one exception is the random generator: if it fails,
// the process aborts, so no caller ever continues with unfilled random bytes.
//
// Every function may run on any thread at once. The buffer forms of the cipher allocate no heap
// memory once a thread has made its first call, so the media threads can use them per datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/binary_io.h"

struct evp_md_ctx_st;

namespace quarn::crypto {

using Bytes = std::vector<uint8_t>;

constexpr size_t kAesKeySize = 32;
constexpr size_t kGcmNonceSize = 12;
constexpr size_t kGcmTagSize = 16;
// A sealed blob is nonce, ciphertext, tag: plaintext length plus this.
constexpr size_t kSealOverhead = kGcmNonceSize + kGcmTagSize;
constexpr size_t kX25519KeySize = 32;
constexpr size_t kEd25519KeySize = 32;
constexpr size_t kEd25519SignatureSize = 64;
constexpr size_t kSha256Size = 32;
constexpr size_t kFingerprintLength = 39;

// Raw 32-byte keys; also carries Ed25519 pairs (private key = the 32-byte seed). Both empty
// after a failed generation.
struct X25519KeyPair {
    Bytes public_key;
    Bytes private_key;
};

// ---------------------------------------------------------------------------
// Random bytes

// Fills the destination from the library's generator; aborts the process when it fails.
void random_bytes(void* dst, size_t length);

// ---------------------------------------------------------------------------
// AES-256-GCM sealed blobs: 12-byte nonce, ciphertext, 16-byte tag. The AAD is authenticated
// but not stored.

Bytes aes256gcm_encrypt(const Bytes& key, const uint8_t* plaintext, size_t length, std::string_view aad);
Bytes aes256gcm_encrypt(const Bytes& key, const Bytes& plaintext, std::string_view aad);
// Empty on failure, and also for the blob of an empty plaintext.
Bytes aes256gcm_decrypt(const Bytes& key, const Bytes& blob, std::string_view aad);

// Seals into the caller's buffer. Returns the bytes written (length + 28), or 0 without writing
// anything when the key is null, the capacity is too small or a length exceeds 2^31 - 1.
// The plaintext may sit at out + 12 (sealing in place); any other overlap is not allowed.
size_t aes256gcm_encrypt_to(const uint8_t* key, const uint8_t* plaintext, size_t length, const uint8_t* aad,
                            size_t aad_length, uint8_t* out, size_t capacity);
// Opens into the caller's buffer. Returns the plaintext length, or -1; after -1 the output may
// hold unauthenticated bytes and must be ignored.
int32_t aes256gcm_decrypt_to(const uint8_t* key, const uint8_t* blob, size_t length, const uint8_t* aad,
                             size_t aad_length, uint8_t* out, size_t capacity);

// ---------------------------------------------------------------------------
// Key derivation and digests

// HKDF-SHA256 (extract then expand) with the system's fixed salt; 32 bytes, empty on failure or
// for empty input key material.
Bytes derive_aes_key(const Bytes& ikm, std::string_view info);

// 32-byte digest; empty only if the library fails.
Bytes sha256(const void* data, size_t length);
// 64 lower-case hex digits of the SHA-256 of the string's bytes.
std::string sha256_hex(std::string_view text);
// Two lower-case hex digits per byte, no separators.
std::string bytes_to_hex(const void* data, size_t length);
// 64 lower-case hex digits; empty on failure. An empty key is allowed.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// A running SHA-256. Used by one thread at a time; not copyable.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    // Restarts the computation, creating the context if it is missing.
    bool reset();
    void update(const void* data, size_t length);
    // The digest of everything fed since the last start (empty on failure); then starts afresh.
    Bytes final();

private:
    evp_md_ctx_st* ctx_ = nullptr;
};

// ---------------------------------------------------------------------------
// Key agreement and signatures

X25519KeyPair generate_x25519_keypair();
// The raw 32-byte secret (unhashed: feed it to derive_aes_key); empty for keys that are not
// 32 bytes or when the agreement fails, as it does for a peer key giving an all-zero secret.
Bytes x25519_shared_secret(const Bytes& own_private, const Bytes& peer_public);

X25519KeyPair generate_ed25519_keypair();
// Pure Ed25519 over the whole message; 64 bytes, empty on failure.
Bytes ed25519_sign(const Bytes& private_key, const Bytes& message);
bool ed25519_verify(const Bytes& public_key, const Bytes& message, const Bytes& signature);

// ---------------------------------------------------------------------------
// Fingerprints, comparison, session tokens

// First 32 hex digits of the SHA-256 of the key bytes, upper case, in eight hyphenated groups
// of four (39 characters). For the server key the bytes are the DER SubjectPublicKeyInfo.
std::string tls_key_fingerprint(const Bytes& key);
// The same computation over a raw Ed25519 public key.
std::string signing_key_fingerprint(const Bytes& key);
// 39 characters, hyphens at 4, 9, ..., 34, hex digits of either case elsewhere.
bool is_tls_key_fingerprint(std::string_view s);

// Different lengths are false at once (the length is not hidden); contents compare in
// constant time.
bool constant_time_compare(std::string_view a, std::string_view b);

// 16 random bytes, never all zero.
SessionToken generate_session_token();

}  // namespace quarn::crypto
