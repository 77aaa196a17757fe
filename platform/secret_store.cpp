#include "platform/secret_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/session_bus.h"

namespace quarn::platform {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Key = std::vector<uint8_t>;

std::string config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/jev";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/jev";
}

// mkdir -p where the folders we add are private to the user.
bool make_private_dirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class KeyRead { Ok, Missing, Error };

KeyRead read_key(const std::string& path, Key& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? KeyRead::Missing : KeyRead::Error;
    key.assign(kKeySize + 1, 0);
    size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != kKeySize) {
        std::fprintf(stderr, "[secret] Key file %s is damaged (%zu bytes); leaving it as it is\n", path.c_str(), got);
        return KeyRead::Error;
    }
    key.resize(kKeySize);
    return KeyRead::Ok;
}

// Writes a fresh key beside the final name and links it into place, so that two processes
// starting at once end up with the same key and an existing file is never overwritten.
KeyRead create_key(const std::string& path, Key& key) {
    if (!make_private_dirs(config_dir())) return KeyRead::Error;
    key.assign(kKeySize, 0);
    if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1) return KeyRead::Error;
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return KeyRead::Error;
    ::fchmod(fd, 0600);
    const bool written = ::write(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(tmp.c_str(), path.c_str()) == 0;
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked) return KeyRead::Ok;
    if (written && link_errno == EEXIST) return read_key(path, key);  // someone else was first
    return KeyRead::Error;
}

// ---- the desktop keyring (Secret Service on the session bus)

constexpr int kBusTimeoutMs = 2000;
constexpr const char* kKeyringLabel = "jev: protection key for saved logins";

const SecretSchema* keyring_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.jev.ProtectionKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

GHashTable* keyring_attributes() {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("key"), const_cast<char*>("protection"));
    return attrs;
}

void log_gerror(const char* what, GError* error) {
    std::fprintf(stderr, "[secret] %s: %s\n", what, error ? error->message : "unknown error");
    if (error) g_error_free(error);
}

// Whether a Secret Service runs or can be started, asked with a short time-out so that a bus
// that does not answer costs at most a few seconds once.
bool secret_service_on_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    bool found = false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool has_owner = std::string(method) == "NameHasOwner";
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            has_owner ? g_variant_new("(s)", "org.freedesktop.secrets") : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
            kBusTimeoutMs, nullptr, nullptr);
        if (!reply) continue;
        if (has_owner) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            found = owned;
        } else {
            GVariantIter* names = nullptr;
            const char* name = nullptr;
            g_variant_get(reply, "(as)", &names);
            while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string(name) == "org.freedesktop.secrets";
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (found) break;
    }
    g_object_unref(bus);
    return found;
}

// Writable: no item of ours yet, and the first save would make one (only asked by WouldCreate).
enum class Keyring { Found, Absent, Failed, Writable };
enum class KeyringAsk { Read, WouldCreate, Create };

// Whether a new item can go into the default collection: it exists and is unlocked. The first
// save and the start-up line both ask this, so the line names where that save puts the key.
bool default_collection_takes_items(SecretService* service, bool log_refusal) {
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) g_error_free(error);
    const bool takes = collection && !secret_collection_get_locked(collection);
    if (!takes && log_refusal)
        std::fprintf(stderr, "[secret] The desktop keyring is %s, using the key file\n", collection ? "locked" : "without a default collection");
    if (collection) g_object_unref(collection);
    return takes;
}

struct KeyringCache {
    std::mutex mutex;
    bool resolved = false;
    std::string bus_address;  // the bus the cached answer is for
    Keyring state = Keyring::Absent;
    bool asked_to_create = false;
    Key key;
};

KeyringCache& keyring_cache() {
    static KeyringCache cache;
    return cache;
}

// Reads our item, or with Create makes one with a fresh key. Absent means the file is to be
// used: no service, no default collection, or a locked one with no item of ours. An item that
// exists but cannot be read is Failed and never overwritten.
Keyring keyring_lookup(KeyringAsk ask, Key& key) {
    if (!session_bus_configured() || !secret_service_on_bus()) return Keyring::Absent;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        log_gerror("Desktop keyring unavailable, using the key file", error);
        return Keyring::Absent;
    }
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), kBusTimeoutMs);
    Keyring result = Keyring::Absent;
    GHashTable* attrs = keyring_attributes();
    GList* items = secret_service_search_sync(service, keyring_schema(), attrs,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    if (error) {
        log_gerror("Desktop keyring refused the search, using the key file", error);
    } else if (items) {
        SecretItem* item = SECRET_ITEM(items->data);
        SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        gsize length = 0;
        const char* text = value ? secret_value_get(value, &length) : nullptr;
        Key parsed;
        if (text && length == 2 * kKeySize) {
            for (size_t i = 0; i < kKeySize; ++i) {
                unsigned byte = 0;
                if (std::sscanf(text + 2 * i, "%2x", &byte) != 1) break;
                parsed.push_back(static_cast<uint8_t>(byte));
            }
        }
        if (parsed.size() == kKeySize) {
            key = parsed;
            result = Keyring::Found;
        } else {
            std::fprintf(stderr, "[secret] The desktop keyring's item \"%s\" is %s; leaving it as it is\n", kKeyringLabel,
                         !value ? "locked" : "damaged");
            result = Keyring::Failed;
        }
        if (value) secret_value_unref(value);
    } else if (ask == KeyringAsk::WouldCreate) {
        if (default_collection_takes_items(service, false)) result = Keyring::Writable;
    } else if (ask == KeyringAsk::Create) {
        if (default_collection_takes_items(service, true)) {
            Key fresh(kKeySize, 0);
            if (RAND_bytes(fresh.data(), static_cast<int>(kKeySize)) == 1) {
                std::string hex;
                char digits[3];
                for (uint8_t b : fresh) {
                    std::snprintf(digits, sizeof digits, "%02x", b);
                    hex += digits;
                }
                SecretValue* value = secret_value_new(hex.c_str(), static_cast<gssize>(hex.size()), "text/plain");
                if (secret_service_store_sync(service, keyring_schema(), attrs, SECRET_COLLECTION_DEFAULT, kKeyringLabel, value,
                                              nullptr, &error)) {
                    key = fresh;
                    result = Keyring::Found;
                } else {
                    log_gerror("Desktop keyring refused to store the key, using the key file", error);
                    error = nullptr;
                }
                secret_value_unref(value);
                OPENSSL_cleanse(hex.data(), hex.size());
            }
            OPENSSL_cleanse(fresh.data(), fresh.size());
        }
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    return result;
}

// The keyring is asked once per process (and bus); a key found there is kept in memory. A read
// that found nothing is asked again by the first write, which may make the item.
Keyring keyring_key(bool create, Key& key) {
    KeyringCache& cache = keyring_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string bus = address ? address : "";
    const bool stale = !cache.resolved || cache.bus_address != bus;
    if (stale || (cache.state == Keyring::Absent && create && !cache.asked_to_create)) {
        cache.key.clear();
        cache.state = keyring_lookup(create ? KeyringAsk::Create : KeyringAsk::Read, cache.key);
        cache.resolved = true;
        cache.bus_address = bus;
        cache.asked_to_create = create;
    }
    if (cache.state == Keyring::Found) key = cache.key;
    return cache.state;
}

// An existing key file wins; otherwise the keyring, and the file where no keyring can hold it.
bool load_key(bool create, Key& key) {
    const std::string path = secret_key_path();
    KeyRead r = read_key(path, key);
    if (r != KeyRead::Missing) return r == KeyRead::Ok;
    const Keyring k = keyring_key(create, key);
    if (k == Keyring::Found) return true;
    if (k == Keyring::Failed) return false;
    if (create) r = create_key(path, key);
    return r == KeyRead::Ok;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::string secret_key_path() { return config_dir() + "/secret.key"; }

std::string secret_store_backend() {
    Key key;
    if (read_key(secret_key_path(), key) == KeyRead::Missing) {
        // No item yet: where the first save will make one.
        Keyring k = keyring_key(false, key);
        if (k == Keyring::Absent) k = keyring_lookup(KeyringAsk::WouldCreate, key);
        if (k != Keyring::Absent) return "desktop keyring (Secret Service)";
    }
    return "key file " + secret_key_path();
}

std::optional<std::vector<uint8_t>> protect_data(const std::vector<uint8_t>& plain) {
    Key key;
    if (!load_key(true, key)) return std::nullopt;
    std::vector<uint8_t> out(kNonceSize + plain.size() + kTagSize);
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> unprotect_data(const std::vector<uint8_t>& blob) {
    if (blob.size() < kNonceSize + kTagSize) return std::nullopt;
    Key key;
    if (!load_key(false, key)) return std::nullopt;
    const size_t n = blob.size() - kNonceSize - kTagSize;
    std::vector<uint8_t> plain(n);
    std::vector<uint8_t> tag(blob.end() - kTagSize, blob.end());
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, blob.data() + kNonceSize, static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace quarn::platform
