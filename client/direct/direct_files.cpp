/*
 * Reads, seals and replaces whole files for the Direct code. A caller derives a key from the
 * secret, seals its bytes under that key, then writes the result; failures come back as empty
 * vectors or false, not exceptions of its own.
 */
#include "client/direct/direct_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/crypto.h"
#include "platform/file_replace.h"

namespace quarn::client::direct_files {

Presence file_presence(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return Presence::Present;
    // Only ENOENT proves absence; other errors leave the question open.
    return errno == ENOENT ? Presence::Missing : Presence::Unknown;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

namespace {

void make_folders(const std::string& folder) {
    // Creates each level in turn: "a/b" makes "a", then "a/b". Starting at 1 skips the empty name
    // before a leading slash.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        ::mkdir(folder.substr(0, at).c_str(), 0700);  // an existing folder is fine
    }
}

}  // namespace

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    const size_t slash = path.rfind('/');
    // A bare name or a file directly under the root has no folder to create.
    if (slash != std::string::npos && slash > 0) make_folders(path.substr(0, slash));
    return platform::replace_file(path, std::string(bytes.begin(), bytes.end()), 0600);
}

std::vector<uint8_t> file_key(const std::vector<uint8_t>& secret, std::string_view label) {
    if (secret.empty()) return {};
    return crypto::derive_aes_key(secret, label);
}

std::vector<uint8_t> seal_file(uint32_t magic, const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain,
                               std::string_view aad) {
    // This also stops the empty key that file_key gives for an empty secret.
    if (key.size() != crypto::kAesKeySize) return {};
    std::vector<uint8_t> sealed = crypto::aes256gcm_encrypt(key, plain, aad);
    if (sealed.empty()) return {};
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &magic, 4);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

std::string join(const std::string& folder, const std::string& name) {
    // An empty folder yields the bare name, since adding a slash would point at the root.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace quarn::client::direct_files
