// The user's long-term Direct identity (an Ed25519 signing pair and an X25519 agreement pair),
// kept sealed under the Direct secret in "identity.key", and the Direct fingerprint that names
// identities and contacts everywhere in Direct mode. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

struct DirectIdentity {
    std::vector<uint8_t> sign_pub;
    std::vector<uint8_t> sign_priv;
    std::vector<uint8_t> dh_pub;
    std::vector<uint8_t> dh_priv;

    enum LoadResult : int { kLoaded = 0, kNoFile = 1, kWrongSecret = 2, kDamaged = 3 };

    // A failed pair generation leaves its two vectors empty.
    static DirectIdentity generate();
    // First 16 bytes of SHA-256(sign_pub || dh_pub) as 32 lower-case hex digits.
    static std::string fingerprint_of(const std::vector<uint8_t>& sign_pub, const std::vector<uint8_t>& dh_pub);
    std::string fingerprint() const;

    // False, and nothing written, when a public key is not 32 bytes or sealing fails.
    bool save(const std::string& folder, const std::vector<uint8_t>& secret) const;
    // One of LoadResult; `out` changes only on kLoaded. A file whose presence cannot be
    // determined counts as damaged, so it is never replaced by a new identity.
    static int load(const std::string& folder, const std::vector<uint8_t>& secret, DirectIdentity* out);
};

// The peer id used on Direct links: the first 8 hex digits of the fingerprint, 1 for 0.
uint32_t direct_peer_id(const std::string& fingerprint);

}  // namespace quarn::client
