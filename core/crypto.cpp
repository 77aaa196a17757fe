/*
 * Wraps OpenSSL for authenticated encryption, key derivation, digests, key agreement, signatures
 * and random data. A sealed blob is laid out as nonce, ciphertext, tag; the encrypting side draws
 * the nonce itself and the decrypting side reads it back from the front. Sealing and opening reuse
 * per-thread state, a nonce pool and two cipher contexts, so they take no lock of their own.
 * Library failures come back as an empty, zero, negative or false result, except that a failed
 * random draw ends the process.
 */
#include "core/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crypto_labels.h"

namespace quarn::crypto {

namespace {

// The library takes many lengths as int, so sizes are held to the largest 32-bit signed value
// before they are cast.
constexpr size_t kMaxLength = 0x7FFFFFFF;

// Nonces are drawn in batches: one request to the generator costs about as much as sealing a
// whole datagram, and the media threads seal one every 20 ms per stream. Nonces are public, so
// holding a few ahead of use gives nothing away; a child process must never reuse its parent's,
// hence the fork generation.
std::atomic<uint32_t> g_fork_generation{0};
// Runs in the child only, so the parent's pools stay valid. Relaxed order is enough because the
// counter publishes no other data; a pool merely compares it with the value it last saw.
void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Set up the library before main with its exit-time clean-up off: media and pool threads may
// still be sealing while the process exits, and a cleaned-up library would crash under them.
struct LibraryInit {
    LibraryInit() {
        // The option has to be given before anything else initialises the library, which is why
        // this runs from a static object's constructor.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        pthread_atfork(nullptr, nullptr, on_fork_child);
    }
};
const LibraryInit g_library_init;

// Stops the process instead of returning an error: a caller that missed the error would go on with
// predictable keys or nonces.
[[noreturn]] void random_failed() {
    std::fputs("[Crypto] FATAL: RAND_bytes failed\n", stderr);
    std::abort();
}

// A per-thread store of 256 unused nonces, handed out in order. `next` is the index of the first
// unused one; kCount means none are left, which is also the starting state, so the first take()
// fills the pool.
struct NoncePool {
    static constexpr size_t kCount = 256;
    uint8_t bytes[kCount * kGcmNonceSize];
    size_t next = kCount;  // empty
    uint32_t generation = 0;

    void take(uint8_t* dst) {
        const uint32_t gen = g_fork_generation.load(std::memory_order_relaxed);
        // The generation test covers a fork in mid-batch: parent and child hold the same unused
        // nonces, and using one twice under the same key breaks GCM. The child sees a changed
        // counter and draws a fresh batch.
        if (next == kCount || gen != generation) {
            random_bytes(bytes, sizeof bytes);
            next = 0;
            generation = gen;
        }
        std::memcpy(dst, bytes + next * kGcmNonceSize, kGcmNonceSize);
        ++next;
    }
};
thread_local NoncePool t_nonces;

// Fetched once per process, with the language making the first call thread-safe, and kept for the
// life of the process. The result may be null, which thread_context tests.
const EVP_CIPHER* gcm_cipher() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// One encryption and one decryption context per thread, re-keyed on every call. Creating a
// context per call would cost a heap allocation and a provider set-up per datagram.
struct ThreadCiphers {
    EVP_CIPHER_CTX* seal = nullptr;
    EVP_CIPHER_CTX* open = nullptr;
    // Runs at thread exit; the library's free functions accept null, so a thread that only sealed
    // or only opened needs no special case.
    ~ThreadCiphers() {
        EVP_CIPHER_CTX_free(seal);  // cleanses the key schedule
        EVP_CIPHER_CTX_free(open);
    }
};
thread_local ThreadCiphers t_ciphers;

// Returns the thread's context, creating it on first use. Cipher, direction (`enc` is 1 to seal, 0
// to open) and nonce length are set here without a key, so each later call needs to supply only
// key and nonce.
EVP_CIPHER_CTX* thread_context(EVP_CIPHER_CTX*& slot, int enc) {
    if (slot) return slot;
    const EVP_CIPHER* cipher = gcm_cipher();
    if (!cipher) return nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return nullptr;
    const int ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, enc, nullptr) == 1 &&
                   EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) == 1;
    if (!ok) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    // Stored only once both set-up steps have succeeded, so a filled slot is always ready for a
    // key.
    slot = ctx;
    return slot;
}

// A context left mid-operation by a library failure is dropped; the next call makes a new one.
void drop_context(EVP_CIPHER_CTX*& slot) {
    EVP_CIPHER_CTX_free(slot);
    slot = nullptr;
    ERR_clear_error();
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Shows the first 16 bytes of the key's SHA-256 as upper-case hex in groups of four: 32 digits and
// 7 dashes, 39 characters. A digest starting 0a1b2c3d gives "0A1B-2C3D-" and so on. If hashing
// fails, the hex is empty and so is the result.
std::string key_fingerprint(const Bytes& key) {
    const std::string hex = sha256_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    std::string out;
    out.reserve(kFingerprintLength);
    for (size_t i = 0; i < 32 && i < hex.size(); ++i) {
        if (i > 0 && i % 4 == 0) out.push_back('-');
        const char c = hex[i];
        out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

// Raw keys of one algorithm, freed on scope exit.
struct Pkey {
    EVP_PKEY* p = nullptr;
    ~Pkey() { EVP_PKEY_free(p); }
};

// Serves both X25519 and Ed25519, whose raw public and private keys are 32 bytes each. The caller
// gets both halves or two empty vectors, never one alone.
X25519KeyPair generate_raw_pair(const char* algorithm) {
    X25519KeyPair pair;
    Pkey key{EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm)};
    if (!key.p) {
        ERR_clear_error();
        return pair;
    }
    pair.public_key.resize(32);
    pair.private_key.resize(32);
    // The lengths go in as the room available and come back as the bytes written, hence the checks
    // against 32 afterwards.
    size_t pub_len = 32, priv_len = 32;
    if (EVP_PKEY_get_raw_public_key(key.p, pair.public_key.data(), &pub_len) != 1 || pub_len != 32 ||
        EVP_PKEY_get_raw_private_key(key.p, pair.private_key.data(), &priv_len) != 1 || priv_len != 32) {
        // The private half may already have been written when a check fails, so it is wiped before
        // clear(), which would leave the bytes in memory.
        OPENSSL_cleanse(pair.private_key.data(), pair.private_key.size());
        pair.public_key.clear();
        pair.private_key.clear();
        ERR_clear_error();
    }
    return pair;
}

}  // namespace

// ---------------------------------------------------------------------------
// Random bytes

void random_bytes(void* dst, size_t length) {
    if (length == 0) return;
    if (!dst) random_failed();
    auto* p = static_cast<unsigned char*>(dst);
    while (length > 0) {
        // RAND_bytes takes an int count, so larger requests go out in pieces of at most
        // kMaxLength.
        const size_t n = length < kMaxLength ? length : kMaxLength;
        if (RAND_bytes(p, static_cast<int>(n)) != 1) random_failed();
        p += n;
        length -= n;
    }
}

// ---------------------------------------------------------------------------
// AES-256-GCM

size_t aes256gcm_encrypt_to(const uint8_t* key, const uint8_t* plaintext, size_t length, const uint8_t* aad,
                            size_t aad_length, uint8_t* out, size_t capacity) {
    // `length` is bounded before the sum is formed, so adding the overhead cannot wrap. The key's
    // size can't be checked through a pointer: it must point to kAesKeySize bytes.
    if (!key || !out || length > kMaxLength || aad_length > kMaxLength || capacity < length + kSealOverhead)
        return 0;
    if ((length > 0 && !plaintext) || (aad_length > 0 && !aad)) return 0;

    EVP_CIPHER_CTX* ctx = thread_context(t_ciphers.seal, 1);
    if (!ctx) return 0;
    // The nonce goes straight to its place in the blob and is read from there as the IV. It lands
    // before the plaintext is read, so the plaintext must not overlap the start of `out`.
    t_nonces.take(out);
    int n = 0;
    // A null cipher keeps the one set in thread_context and replaces only key and nonce.
    bool ok = EVP_EncryptInit_ex2(ctx, nullptr, key, out, nullptr) == 1;
    // A null output pointer tells the library that these bytes are associated data: authenticated,
    // not encrypted. They must come before any plaintext.
    if (ok && aad_length > 0) ok = EVP_EncryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aad_length)) == 1;
    int written = 0;
    if (ok && length > 0) {
        ok = EVP_EncryptUpdate(ctx, out + kGcmNonceSize, &n, plaintext, static_cast<int>(length)) == 1;
        written = n;
    }
    if (ok) {
        // GCM adds no padding, so this writes no more ciphertext; it completes the tag, which can
        // be fetched only afterwards.
        ok = EVP_EncryptFinal_ex(ctx, out + kGcmNonceSize + written, &n) == 1;
        written += n;
    }
    if (ok) ok = static_cast<size_t>(written) == length;
    if (ok)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                                 out + kGcmNonceSize + length) == 1;
    if (!ok) {
        drop_context(t_ciphers.seal);
        return 0;
    }
    return length + kSealOverhead;
}

// Returns the plaintext length, or -1 on failure; 0 is a valid result for an empty message. Key
// and associated data must match those used to seal. After -1, `out` may hold decrypted bytes that
// failed authentication, so the caller must discard them.
int32_t aes256gcm_decrypt_to(const uint8_t* key, const uint8_t* blob, size_t length, const uint8_t* aad,
                             size_t aad_length, uint8_t* out, size_t capacity) {
    if (!key || !blob || length < kSealOverhead || aad_length > kMaxLength) return -1;
    if (aad_length > 0 && !aad) return -1;
    const size_t plain = length - kSealOverhead;
    // Capping the room also caps `plain`, which keeps both the int passed to the library and the
    // int32_t result in range.
    const size_t room = capacity < kMaxLength ? capacity : kMaxLength;
    if (room < plain || (plain > 0 && !out)) return -1;

    EVP_CIPHER_CTX* ctx = thread_context(t_ciphers.open, 0);
    if (!ctx) return -1;
    int n = 0;
    bool ok = EVP_DecryptInit_ex2(ctx, nullptr, key, blob, nullptr) == 1;
    if (ok && aad_length > 0) ok = EVP_DecryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aad_length)) == 1;
    int written = 0;
    if (ok && plain > 0) {
        ok = EVP_DecryptUpdate(ctx, out, &n, blob + kGcmNonceSize, static_cast<int>(plain)) == 1;
        written = n;
    }
    // The library only reads the expected tag.
    uint8_t tag[kGcmTagSize];
    std::memcpy(tag, blob + length - kGcmTagSize, kGcmTagSize);
    // The expected tag must be set before the final call, which is where it is compared.
    if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) == 1;
    if (!ok) {
        drop_context(t_ciphers.open);
        return -1;
    }
    // An empty message allows `out` to be null, so the final call gets a local buffer instead.
    uint8_t scratch[16];
    if (EVP_DecryptFinal_ex(ctx, plain > 0 ? out + written : scratch, &n) != 1) {
        // A tag mismatch leaves the context usable; the next call re-keys it.
        ERR_clear_error();
        return -1;
    }
    return static_cast<int32_t>(plain);
}

// Checks the key size that the pointer form has to assume. An empty result means failure, because
// a sealed empty message still carries the overhead.
Bytes aes256gcm_encrypt(const Bytes& key, const uint8_t* plaintext, size_t length, std::string_view aad) {
    if (key.size() != kAesKeySize || length > kMaxLength) return {};
    Bytes blob(length + kSealOverhead);
    const size_t n = aes256gcm_encrypt_to(key.data(), plaintext, length, reinterpret_cast<const uint8_t*>(aad.data()),
                                          aad.size(), blob.data(), blob.size());
    if (n == 0) return {};
    blob.resize(n);
    return blob;
}

Bytes aes256gcm_encrypt(const Bytes& key, const Bytes& plaintext, std::string_view aad) {
    return aes256gcm_encrypt(key, plaintext.data(), plaintext.size(), aad);
}

// An empty result can mean either failure or a message that was empty when sealed; a caller that
// must tell them apart needs aes256gcm_decrypt_to.
Bytes aes256gcm_decrypt(const Bytes& key, const Bytes& blob, std::string_view aad) {
    if (key.size() != kAesKeySize || blob.size() < kSealOverhead) return {};
    Bytes plain(blob.size() - kSealOverhead);
    const int32_t n = aes256gcm_decrypt_to(key.data(), blob.data(), blob.size(),
                                           reinterpret_cast<const uint8_t*>(aad.data()), aad.size(), plain.data(),
                                           plain.size());
    if (n < 0) {
        // The buffer may hold plaintext whose tag did not match, so it is wiped before being
        // freed.
        OPENSSL_cleanse(plain.data(), plain.size());
        return {};
    }
    plain.resize(static_cast<size_t>(n));
    return plain;
}

// ---------------------------------------------------------------------------
// Key derivation and digests

Bytes derive_aes_key(const Bytes& ikm, std::string_view info) {
    if (ikm.empty()) return {};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) {
        ERR_clear_error();
        return {};
    }
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so this one can be released before the
    // context is used or even checked.
    EVP_KDF_free(kdf);
    if (!ctx) {
        ERR_clear_error();
        return {};
    }
    // A length of 0 in the parameter below makes the library measure this string itself, so it
    // must stay null-terminated.
    char digest[] = "SHA256";
    // The parameter array wants non-const pointers; the library only reads them.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(labels::kKdfSalt.data()),
                                          labels::kKdfSalt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes key(kAesKeySize);
    const bool ok = EVP_KDF_derive(ctx, key.data(), key.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        return {};
    }
    return key;
}

// Null data with length 0 is hashed as the empty message and gives a full digest; null data with a
// length gives an empty result.
Bytes sha256(const void* data, size_t length) {
    if (!data && length > 0) return {};
    Bytes digest(kSha256Size);
    unsigned int n = 0;
    static const uint8_t kNothing = 0;
    if (EVP_Digest(data ? data : &kNothing, length, digest.data(), &n, EVP_sha256(), nullptr) != 1 ||
        n != kSha256Size) {
        ERR_clear_error();
        return {};
    }
    return digest;
}

// Yields 64 lower-case digits, or an empty string if the digest failed.
std::string sha256_hex(std::string_view text) {
    const Bytes digest = sha256(text.data(), text.size());
    return bytes_to_hex(digest.data(), digest.size());
}

std::string bytes_to_hex(const void* data, size_t length) {
    std::string out;
    if (!data) return out;
    out.resize(length * 2);
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        // High half first: byte 0xAF becomes "af".
        out[2 * i] = kHexDigits[p[i] >> 4];
        out[2 * i + 1] = kHexDigits[p[i] & 15];
    }
    return out;
}

// Returns the tag as 64 lower-case hex digits, or an empty string on failure. The key length is
// bounded because HMAC takes it as an int.
std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    if (key.size() > kMaxLength) return {};
    uint8_t tag[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    static const char kNothing = 0;
    // Never hand the library a null key: an empty key is a valid HMAC key.
    const char* k = key.empty() ? &kNothing : key.data();
    const char* m = message.empty() ? &kNothing : message.data();
    if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(m), message.size(),
              tag, &n) ||
        n != kSha256Size) {
        ERR_clear_error();
        return {};
    }
    std::string hex = bytes_to_hex(tag, n);
    OPENSSL_cleanse(tag, sizeof tag);
    return hex;
}

// A failed set-up leaves ctx_ null instead of throwing: update() then ignores its input and
// final() returns an empty digest.
Sha256Stream::Sha256Stream() {
    ctx_ = EVP_MD_CTX_new();
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (!ctx_) ERR_clear_error();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

// Starts a new hash and drops whatever was added before. It also creates the context if the
// constructor could not, so a stream can recover from an earlier failure.
bool Sha256Stream::reset() {
    if (!ctx_) ctx_ = EVP_MD_CTX_new();
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

void Sha256Stream::update(const void* data, size_t length) {
    if (length == 0 || !ctx_ || !data) return;
    if (EVP_DigestUpdate(ctx_, data, length) != 1) ERR_clear_error();
}

// Returns the digest of everything added since the last start, then resets, so the next update()
// begins a new message. Calling it twice in a row gives the digest of the empty message the second
// time.
Bytes Sha256Stream::final() {
    Bytes digest;
    if (ctx_) {
        digest.resize(kSha256Size);
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(ctx_, digest.data(), &n) != 1 || n != kSha256Size) {
            digest.clear();
            ERR_clear_error();
        }
    }
    reset();
    return digest;
}

// ---------------------------------------------------------------------------
// Key agreement and signatures

X25519KeyPair generate_x25519_keypair() { return generate_raw_pair("X25519"); }

X25519KeyPair generate_ed25519_keypair() { return generate_raw_pair("ED25519"); }

// Both sides get the same 32 bytes by combining their own private key with the other's public key.
// This is raw key agreement output; derive_aes_key is the step that turns such material into a
// cipher key.
Bytes x25519_shared_secret(const Bytes& own_private, const Bytes& peer_public) {
    if (own_private.size() != kX25519KeySize || peer_public.size() != kX25519KeySize) return {};
    Pkey own{EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, own_private.data(), own_private.size())};
    Pkey peer{EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_public.data(), peer_public.size())};
    Bytes secret;
    if (own.p && peer.p) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own.p, nullptr);
        size_t n = kX25519KeySize;
        secret.resize(n);
        if (!ctx || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer.p) != 1 ||
            EVP_PKEY_derive(ctx, secret.data(), &n) != 1 || n != kX25519KeySize) {
            // `secret` is sized before the derivation, so on failure it is wiped and cleared to
            // keep a partial value from looking like a result.
            OPENSSL_cleanse(secret.data(), secret.size());
            secret.clear();
        }
        EVP_PKEY_CTX_free(ctx);
    }
    if (secret.empty()) ERR_clear_error();
    return secret;
}

// Signs the whole message in one call, as Ed25519 has no separate digest to choose; that is why
// the digest arguments are null. Returns an empty vector for a wrong key size or a library
// failure.
Bytes ed25519_sign(const Bytes& private_key, const Bytes& message) {
    if (private_key.size() != kEd25519KeySize) return {};
    Pkey key{EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, private_key.data(), private_key.size())};
    if (!key.p) {
        ERR_clear_error();
        return {};
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes sig(kEd25519SignatureSize);
    size_t n = sig.size();
    static const uint8_t kNothing = 0;
    const uint8_t* msg = message.empty() ? &kNothing : message.data();
    const bool ok = ctx && EVP_DigestSignInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key.p, nullptr) == 1 &&
                    EVP_DigestSign(ctx, sig.data(), &n, msg, message.size()) == 1 && n == kEd25519SignatureSize;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        return {};
    }
    return sig;
}

// A wrong size, an unusable key, a library error and a mismatch all give false. The library can
// also return negative values, so only exactly 1 counts as valid.
bool ed25519_verify(const Bytes& public_key, const Bytes& message, const Bytes& signature) {
    if (public_key.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize) return false;
    Pkey key{EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, public_key.data(), public_key.size())};
    if (!key.p) {
        ERR_clear_error();
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    static const uint8_t kNothing = 0;
    const uint8_t* msg = message.empty() ? &kNothing : message.data();
    const bool ok = ctx && EVP_DigestVerifyInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key.p, nullptr) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), msg, message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) ERR_clear_error();
    return ok;
}

// ---------------------------------------------------------------------------
// Fingerprints, comparison, session tokens

std::string tls_key_fingerprint(const Bytes& key) { return key_fingerprint(key); }

std::string signing_key_fingerprint(const Bytes& key) { return key_fingerprint(key); }

// Checks the form only, not whether any key has this fingerprint. Lower-case digits pass too,
// although key_fingerprint writes upper case, so an accepted text may still differ in case from a
// computed one.
bool is_tls_key_fingerprint(std::string_view s) {
    if (s.size() != kFingerprintLength) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Each group is four digits and a dash, five characters, so dashes belong at 4, 9, 14 and
        // so on up to 34.
        if (i % 5 == 4) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The time taken doesn't show where the first difference lies, which matters when comparing
// secrets. Different lengths return at once, so the length itself is not hidden.
bool constant_time_compare(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Two empty views are equal; returning here avoids passing their possibly null pointers on.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SessionToken generate_session_token() {
    SessionToken token{};
    random_bytes(token.data(), token.size());
    bool all_zero = true;
    for (uint8_t b : token) all_zero = all_zero && b == 0;
    // An all-zero draw becomes 1 followed by fifteen zeros, which keeps locally made tokens
    // distinct from a zero-initialised one.
    if (all_zero) token[0] = 1;
    return token;
}

}  // namespace quarn::crypto
