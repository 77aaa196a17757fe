/*
 * Makes, seals, stores and reopens the two key pairs that stand for a user, and derives the short
 * names used for them. save writes the four keys in a fixed order, which load must read back in
 * the same order, and both derive the file key from the secret and one label. load tells its
 * failures apart because DirectMode makes a new identity only when no file exists. A fingerprint
 * comes from the two public keys, and the peer id from the fingerprint's first digits.
 */
#include "client/direct/direct_identity.h"

#include <cstring>

#include "client/direct/direct_files.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/crypto_labels.h"
#include "core/log.h"

namespace quarn::client {

namespace {

constexpr uint32_t kIdentityMagic = 0x4A494431;  // "JID1"
constexpr char kFileName[] = "identity.key";

// Feeds the file key in both save and load; changing the text would leave existing files
// unreadable, reported as kWrongSecret.
std::string identity_label() {
    return std::string(crypto::labels::kDirectFilePrefix) + std::string(crypto::labels::kDirectIdentityWord);
}

}  // namespace

DirectIdentity DirectIdentity::generate() {
    DirectIdentity id;
    crypto::X25519KeyPair sign = crypto::generate_ed25519_keypair();
    id.sign_pub = std::move(sign.public_key);
    id.sign_priv = std::move(sign.private_key);
    crypto::X25519KeyPair dh = crypto::generate_x25519_keypair();
    id.dh_pub = std::move(dh.public_key);
    id.dh_priv = std::move(dh.private_key);
    return id;
}

std::string DirectIdentity::fingerprint_of(const std::vector<uint8_t>& sign_pub, const std::vector<uint8_t>& dh_pub) {
    // The signing key goes first; swapping the two would change the fingerprint, and with it the
    // peer id.
    std::vector<uint8_t> both(sign_pub);
    both.insert(both.end(), dh_pub.begin(), dh_pub.end());
    const std::vector<uint8_t> digest = crypto::sha256(both.data(), both.size());
    if (digest.size() < 16) return {};
    return crypto::bytes_to_hex(digest.data(), 16);
}

std::string DirectIdentity::fingerprint() const { return fingerprint_of(sign_pub, dh_pub); }

bool DirectIdentity::save(const std::string& folder, const std::vector<uint8_t>& secret) const {
    if (sign_pub.size() != 32 || dh_pub.size() != 32) return false;
    BinaryWriter w;
    w.write_bytes(sign_priv);
    w.write_bytes(sign_pub);
    w.write_bytes(dh_priv);
    w.write_bytes(dh_pub);
    const std::vector<uint8_t> file = direct_files::seal_file(
        kIdentityMagic, direct_files::file_key(secret, identity_label()), w.buffer, crypto::labels::kDirectIdentityWord);
    std::memset(w.buffer.data(), 0, w.buffer.size());
    if (file.empty()) return false;
    return direct_files::write_file(direct_files::join(folder, kFileName), file);
}

int DirectIdentity::load(const std::string& folder, const std::vector<uint8_t>& secret, DirectIdentity* out) {
    const std::string path = direct_files::join(folder, kFileName);
    switch (direct_files::file_presence(path)) {
        case direct_files::Presence::Missing:
            return kNoFile;
        case direct_files::Presence::Unknown:
            log::write(log::Level::Error, "Direct", "Cannot tell whether %s exists; leaving it alone", path.c_str());
            return kDamaged;
        case direct_files::Presence::Present:
            break;
    }
    const std::vector<uint8_t> file = direct_files::read_file(path);
    uint32_t magic = 0;
    if (file.size() > 3) std::memcpy(&magic, file.data(), 4);
    if (file.size() <= 3 || magic != kIdentityMagic) {
        log::write(log::Level::Warn, "Direct", "%s is not an identity file", path.c_str());
        return kDamaged;
    }
    const std::vector<uint8_t> sealed(file.begin() + 4, file.end());
    std::vector<uint8_t> plain = crypto::aes256gcm_decrypt(direct_files::file_key(secret, identity_label()), sealed,
                                                           crypto::labels::kDirectIdentityWord);
    // GCM gives the same failure for a wrong key and for altered bytes, so a file damaged after
    // its magic is also reported as a wrong secret.
    if (plain.empty()) {
        log::write(log::Level::Warn, "Direct", "%s does not open with this Direct secret", path.c_str());
        return kWrongSecret;
    }
    BinaryReader r(plain);
    DirectIdentity id;
    id.sign_priv = r.read_bytes();
    id.sign_pub = r.read_bytes();
    id.dh_priv = r.read_bytes();
    id.dh_pub = r.read_bytes();
    std::memset(plain.data(), 0, plain.size());
    if (r.failed || id.sign_pub.size() != 32 || id.dh_pub.size() != 32) {
        log::write(log::Level::Warn, "Direct", "%s holds a damaged identity", path.c_str());
        return kDamaged;
    }
    if (out) *out = std::move(id);
    return kLoaded;
}

// Eight digits of 4 bits fill the 32-bit value exactly, so nothing is shifted out. "0000001f..."
// gives 31; reading stops at the first character that is not hex, so "1a-..." gives 26. Empty text
// and eight zeros both give 1, the same id as "00000001", so ids are not unique and add_contact
// refuses clashes.
uint32_t direct_peer_id(const std::string& fingerprint) {
    uint32_t v = 0;
    for (size_t i = 0; i < 8 && i < fingerprint.size(); ++i) {
        const char c = fingerprint[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v == 0 ? 1 : v;
}

}  // namespace quarn::client
