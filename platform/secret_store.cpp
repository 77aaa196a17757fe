#include "platform/secret_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

bool load_key(bool create, Key& key) {
    const std::string path = secret_key_path();
    KeyRead r = read_key(path, key);
    if (r == KeyRead::Missing && create) r = create_key(path, key);
    return r == KeyRead::Ok;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::string secret_key_path() { return config_dir() + "/secret.key"; }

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
