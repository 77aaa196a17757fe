/*
 * Keeps a key pair in a password-sealed file and loads, reseals or replaces that file. A file is
 * addressed by a stem, to which key_file_path adds the suffix. load and unlock read through
 * read_key_file, which sorts the outcome into a KeyFileState, and new file contents go out through
 * save. Before a fresh pair takes the place of an existing file, move_aside renames the old one,
 * so the old key stays on disk. No state is kept between calls.
 */
#include "client/e2e/key_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/passwords.h"
#include "platform/file_replace.h"

namespace quarn::client {

namespace {

constexpr char kMagic[4] = {'Q', 'K', '0', '1'};
constexpr size_t kSaltSize = 16;
// 12 bytes of nonce, 64 of key pair and 16 of tag; with 4 bytes of magic and 16 of salt this makes
// the 112 of kKeyFileSize.
constexpr size_t kSealedSize = 92;

void wipe(void* p, size_t n) {
    // Writing through volatile keeps the compiler from dropping stores to memory that is about to
    // be freed.
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--) *b++ = 0;
}

void wipe(std::vector<uint8_t>& v) {
    if (!v.empty()) wipe(v.data(), v.size());
    v.clear();
}

// Zeroes the vector when the scope ends, on whichever return path. It holds a reference, so
// declare it after the vector it guards: destruction runs in reverse order.
struct Wiped {
    std::vector<uint8_t>& v;
    ~Wiped() { wipe(v); }
};

bool exists(const std::string& path) {
    struct stat st{};
    // lstat looks at the name itself, so a symbolic link counts as present even when its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
}

// save and read_key_file must derive the same key from the same input. The iteration count is not
// stored in the file, so changing it here makes existing files fail to open.
std::vector<uint8_t> sealing_key(const std::string& password, const std::vector<uint8_t>& salt) {
    return crypto::pbkdf2_sha256(password, salt, KeyStore::kPbkdf2Iterations, 32);
}

// The file's bytes, at most one more than a key file holds, so any other length shows.
enum class ReadResult { Ok, Missing, Unreadable };
ReadResult read_small_file(const std::string& path, std::vector<uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Missing lets load make a new key. Other errors, such as EACCES, must stay apart from it, or
    // load would write over a key that is there.
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    out.assign(KeyStore::kKeyFileSize + 1, 0);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        // A signal can interrupt the read before a byte arrives; try again at the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            wipe(out);
            return ReadResult::Unreadable;
        }
        // End of file. A read may return fewer bytes than asked for, so the loop runs until this
        // or a full buffer.
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    // A 64-byte file gives 64 bytes and a 5000-byte one gives 113, which matches neither accepted
    // length.
    out.resize(got);
    return ReadResult::Ok;
}

}  // namespace

// Works on bytes, so each byte of a multi-byte UTF-8 character becomes its own '_'. Dots go after
// the replacement: "../a" turns into ".._a" and then "_a". The result can be empty, as for "..".
std::string safe_component(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        out.push_back(ok ? char(c) : '_');
    }
    const size_t first = out.find_first_not_of('.');
    out.erase(0, first == std::string::npos ? out.size() : first);
    if (out.size() > 64) out.resize(64);
    return out;
}

std::string KeyStore::local_stem(const std::string& user, const std::string& host, uint16_t port) {
    std::string u = safe_component(user);
    if (u.empty()) u = "user";
    // User "bob" on host "myhost", port 9000, gives "bob@myhost_9000"; the port keeps two servers
    // on one host apart.
    return u + "@" + safe_component(host) + "_" + std::to_string(port);
}

std::string KeyStore::account_dir(const std::string& user, const std::string& host, uint16_t port) {
    // Relative to the working directory. The parent comes first because mkdir makes one level at a
    // time; on later calls both fail with EEXIST and the path is still right.
    const std::string dir = "accounts/" + local_stem(user, host, port);
    ::mkdir("accounts", 0700);
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string KeyStore::legacy_stem(const std::string& user) {
    const std::string s = safe_component(user);
    // A name that safe_component would change gives an empty stem: "bob" stays "bob", "a/b" yields
    // nothing and its old files are not looked for.
    return !s.empty() && s == user ? user : std::string();
}

void KeyStore::migrate_file(const std::string& from, const std::string& to) {
    if (from.empty() || exists(to) || !exists(from)) return;
    // RENAME_NOREPLACE: a target that appeared meanwhile still wins.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return;
    std::printf("[KeyStore] Migrated %s -> %s\n", from.c_str(), to.c_str());
}

// Order matters: files that carry the full local stem go first. migrate_file leaves an existing
// target alone, so these win over the files named by the user alone.
void KeyStore::move_into_account_dir(const std::string& user, const std::string& host, uint16_t port) {
    // Left is the suffix after the local stem, right the name inside the account directory. SQLite
    // finds the -wal and -shm files by the database's name, so they are renamed to match it.
    static constexpr const char* kMoves[8][2] = {
        {".key", "dm.key"},
        {".sign.key", "signing.key"},
        {"_dm_history.db", "dm_history.db"},
        {"_dm_history.db-wal", "dm_history.db-wal"},
        {"_dm_history.db-shm", "dm_history.db-shm"},
        {"_signing_keys.txt", "signing_keys.txt"},
        {"_dm_keys.txt", "dm_keys.txt"},
        {"_channel_members.txt", "channel_members.txt"},
    };
    const std::string dir = account_dir(user, host, port);
    const std::string stem = local_stem(user, host, port);
    for (const auto& row : kMoves) migrate_file(stem + row[0], dir + "/" + row[1]);
    const std::string old = legacy_stem(user);
    if (old.empty()) return;
    // These names carry no server, so the first account of that user name that has no such file
    // yet takes them.
    migrate_file(old + ".key", dir + "/dm.key");
    migrate_file(old + "_dm_history.db", dir + "/dm_history.db");
}

// pair is written only when the result is Opened. needs_resave turns true when the file opened in
// a form that load should rewrite: the unsealed 64 bytes, or sealed under the empty password.
KeyFileState read_key_file(const std::string& path, const std::string& password, crypto::X25519KeyPair& pair,
                           bool& needs_resave) {
    needs_resave = false;
    std::vector<uint8_t> bytes;
    Wiped wipe_bytes{bytes};
    switch (read_small_file(path, bytes)) {
        case ReadResult::Missing: return KeyFileState::Missing;
        case ReadResult::Unreadable: return KeyFileState::Unreadable;
        case ReadResult::Ok: break;
    }
    // This form has no magic and no salt, just the private key and then the public key, so its
    // length alone identifies it.
    if (bytes.size() == KeyStore::kLegacyKeyFileSize) {
        pair.private_key.assign(bytes.begin(), bytes.begin() + 32);
        pair.public_key.assign(bytes.begin() + 32, bytes.end());
        needs_resave = true;
        return KeyFileState::Opened;
    }
    if (bytes.size() != KeyStore::kKeyFileSize) return KeyFileState::Damaged;
    if (!std::equal(kMagic, kMagic + 4, bytes.begin())) return KeyFileState::Damaged;
    const std::vector<uint8_t> salt(bytes.begin() + 4, bytes.begin() + 4 + kSaltSize);
    const std::vector<uint8_t> sealed(bytes.begin() + 4 + kSaltSize, bytes.end());
    std::vector<uint8_t> key = sealing_key(password, salt);
    Wiped wipe_key{key};
    if (key.size() != 32) return KeyFileState::Damaged;
    std::vector<uint8_t> plain = crypto::aes256gcm_decrypt(key, sealed, {});
    Wiped wipe_plain{plain};
    // An empty password was already tried by the first attempt, so the second one runs only for a
    // typed password.
    if (plain.size() != 64 && !password.empty()) {
        wipe(plain);
        // A file sealed under the empty password opens whatever was typed; it is sealed again
        // under the real one.
        std::vector<uint8_t> empty_key = sealing_key("", salt);
        Wiped wipe_empty{empty_key};
        if (empty_key.size() == 32) plain = crypto::aes256gcm_decrypt(empty_key, sealed, {});
        needs_resave = plain.size() == 64;
    }
    // The GCM tag check fails alike for a wrong password and for altered bytes, so both end here,
    // and load reports Locked instead of making a new key.
    if (plain.size() != 64) return KeyFileState::WrongPassword;
    pair.private_key.assign(plain.begin(), plain.begin() + 32);
    pair.public_key.assign(plain.begin() + 32, plain.end());
    return KeyFileState::Opened;
}

bool move_aside(const std::string& path) {
    // At Unix second 1000, "a.key" becomes "a.key.locked-1000". A second move of that path within
    // the same second meets an existing target and returns false.
    const std::string target = path + ".locked-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return false;
    std::printf("[KeyStore] Kept the old key file as %s\n", target.c_str());
    return true;
}

bool KeyStore::save(const std::string& stem, const crypto::X25519KeyPair& pair, const std::string& password) {
    if (pair.private_key.size() != 32 || pair.public_key.size() != 32) return false;
    // A new salt for each save, so the sealing key changes even when the password stays the same.
    std::vector<uint8_t> salt(kSaltSize);
    crypto::random_bytes(salt.data(), salt.size());
    std::vector<uint8_t> key = sealing_key(password, salt);
    Wiped wipe_key{key};
    if (key.size() != 32) {
        std::fprintf(stderr, "[KeyStore] PBKDF2 failed during save\n");
        return false;
    }
    std::vector<uint8_t> plain = pair.private_key;
    Wiped wipe_plain{plain};
    // Private key first: read_key_file splits the plain bytes at 32.
    plain.insert(plain.end(), pair.public_key.begin(), pair.public_key.end());
    const std::vector<uint8_t> sealed = crypto::aes256gcm_encrypt(key, plain, {});
    // Any other size would give a file whose length read_key_file rejects.
    if (sealed.size() != kSealedSize) {
        std::fprintf(stderr, "[KeyStore] Encryption failed during save\n");
        return false;
    }
    std::string file(kMagic, 4);
    file.append(salt.begin(), salt.end());
    file.append(sealed.begin(), sealed.end());
    // A new file beside the old one, renamed over it: a failed write never leaves half a key.
    if (!platform::replace_file(key_file_path(stem), file, 0600)) {
        std::fprintf(stderr, "[KeyStore] Could not write %s\n", key_file_path(stem).c_str());
        return false;
    }
    return true;
}

// Generates a pair only when the file is missing or a damaged one was moved away. A locked file
// stays in place, for unlock or replace to deal with.
KeyStore::LoadResult KeyStore::load(const std::string& stem, const std::string& password, const Generator& generate) {
    LoadResult result;
    const std::string path = key_file_path(stem);
    bool needs_resave = false;
    const KeyFileState state = read_key_file(path, password, result.pair, needs_resave);
    switch (state) {
        case KeyFileState::Opened:
            // The result is not checked: the pair is already in hand, and the next load finds the
            // file unchanged and tries again.
            if (needs_resave) save(stem, result.pair, password);
            result.status = LoadStatus::Loaded;
            std::printf("[KeyStore] Loaded key pair for %s\n", stem.c_str());
            return result;
        case KeyFileState::WrongPassword:
            result.status = LoadStatus::Locked;
            result.pair = {};
            std::fprintf(stderr, "[KeyStore] %s is locked with a different password\n", path.c_str());
            return result;
        case KeyFileState::Unreadable:
            // It exists: making a new key would overwrite it.
            result.status = LoadStatus::Failed;
            result.pair = {};
            std::fprintf(stderr, "[KeyStore] %s exists but cannot be read; leaving it alone\n", path.c_str());
            return result;
        case KeyFileState::Damaged:
            std::fprintf(stderr, "[KeyStore] %s is damaged; making a new key\n", path.c_str());
            if (!move_aside(path)) {
                result.status = LoadStatus::Failed;
                result.pair = {};
                std::fprintf(stderr, "[KeyStore] Could not move %s aside; leaving it alone\n", path.c_str());
                return result;
            }
            break;
        case KeyFileState::Missing: break;
    }
    result.pair = generate();
    // A pair that was not stored is not handed out, since it would be gone at the next start.
    if (result.pair.public_key.empty() || !save(stem, result.pair, password)) {
        result.status = LoadStatus::Failed;
        wipe(result.pair.private_key);
        result.pair = {};
        std::fprintf(stderr, "[KeyStore] Failed to make a key pair for %s\n", stem.c_str());
        return result;
    }
    result.status = LoadStatus::Generated;
    std::printf("[KeyStore] Generated new key pair for %s\n", stem.c_str());
    return result;
}

// Opens the file with the old password and seals the same pair under the new one. The caller's
// pair changes only after the write succeeded.
bool KeyStore::unlock(const std::string& stem, const std::string& old_password, const std::string& new_password,
                      crypto::X25519KeyPair& pair) {
    crypto::X25519KeyPair read;
    bool needs_resave = false;
    if (read_key_file(key_file_path(stem), old_password, read, needs_resave) != KeyFileState::Opened) {
        wipe(read.private_key);
        return false;
    }
    if (!save(stem, read, new_password)) {
        wipe(read.private_key);
        return false;
    }
    pair = std::move(read);
    return true;
}

// Needs no old password, because the old file is renamed without being opened. If generating or
// saving fails afterwards, that file keeps its ".locked-" name and is not moved back.
bool KeyStore::replace(const std::string& stem, const std::string& password, const Generator& generate,
                       crypto::X25519KeyPair& pair) {
    const std::string path = key_file_path(stem);
    // A file that stays in place would be overwritten by the new key.
    if (exists(path) && !move_aside(path)) {
        std::fprintf(stderr, "[KeyStore] Could not move %s aside; keeping it\n", path.c_str());
        return false;
    }
    crypto::X25519KeyPair fresh = generate();
    if (fresh.public_key.empty()) return false;
    if (!save(stem, fresh, password)) {
        wipe(fresh.private_key);
        return false;
    }
    pair = std::move(fresh);
    return true;
}

}  // namespace quarn::client
