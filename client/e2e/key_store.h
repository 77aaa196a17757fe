// The account directory under "accounts/" and the account's two password-protected key files:
// "dm.key" (X25519, direct messages) and "signing.key" (Ed25519, message signing). Stateless
// static functions; main thread only. Nothing here logs a key or a password.
//
// Key file, 112 bytes: "QK01", 16-byte salt, then the AES-256-GCM blob (12-byte nonce, the
// sealed private key followed by the public key, 16-byte tag) under
// PBKDF2-HMAC-SHA256(password, salt, 100000 iterations, 32 bytes), no associated data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/crypto.h"

namespace quarn::client {

// One file-name component: bytes outside [A-Za-z0-9_.-] become '_', leading dots go, at most
// 64 bytes.
std::string safe_component(const std::string& name);

enum class KeyFileState : uint8_t { Missing = 0, Opened = 1, WrongPassword = 2, Damaged = 3, Unreadable = 4 };

class KeyStore {
public:
    enum class LoadStatus : uint8_t { Loaded = 0, Generated = 1, Locked = 2, Failed = 3 };
    struct LoadResult {
        LoadStatus status = LoadStatus::Failed;
        crypto::X25519KeyPair pair;  // empty unless Loaded or Generated
    };
    using Generator = std::function<crypto::X25519KeyPair()>;

    static constexpr int kPbkdf2Iterations = 100000;
    static constexpr size_t kKeyFileSize = 112;
    static constexpr size_t kLegacyKeyFileSize = 64;

    static std::string local_stem(const std::string& user, const std::string& host, uint16_t port);
    // "accounts/" + the local stem; creates it (0700) and its parent, ignoring a failure.
    static std::string account_dir(const std::string& user, const std::string& host, uint16_t port);
    static std::string legacy_stem(const std::string& user);
    static std::string key_file_path(const std::string& stem) { return stem + ".key"; }
    // Renames when the source exists and the target does not; never overwrites.
    static void migrate_file(const std::string& from, const std::string& to);
    static void move_into_account_dir(const std::string& user, const std::string& host, uint16_t port);

    static bool save(const std::string& stem, const crypto::X25519KeyPair& pair, const std::string& password);
    static LoadResult load(const std::string& stem, const std::string& password, const Generator& generate);
    static bool unlock(const std::string& stem, const std::string& old_password, const std::string& new_password,
                       crypto::X25519KeyPair& pair);
    static bool replace(const std::string& stem, const std::string& password, const Generator& generate,
                        crypto::X25519KeyPair& pair);
};

// Exposed for tests; callers use KeyStore.
KeyFileState read_key_file(const std::string& path, const std::string& password, crypto::X25519KeyPair& pair,
                           bool& needs_resave);
// Renames the file to path + ".locked-" + Unix seconds; false when the rename failed.
bool move_aside(const std::string& path);

}  // namespace quarn::client
