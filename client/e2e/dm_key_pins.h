// The book of pinned DM public keys: the first key seen for a user is kept, and a different key
// is only offered until the user accepts it. Stored as "dm_keys.txt" in the account directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::client {

// Two lower-case hex digits per byte.
std::string to_hex(const std::vector<uint8_t>& bytes);
// Empty for an odd length or any pair that is not two hex digits (either case).
std::vector<uint8_t> from_hex(std::string_view text);

// Twelve groups of five digits, the same for (a, b) and (b, a); empty unless both keys are
// 32 bytes.
std::string dm_safety_number(const std::vector<uint8_t>& key_a, const std::vector<uint8_t>& key_b);

class DmKeyPins {
public:
    struct Pin {
        std::vector<uint8_t> key;  // 32 bytes
        int64_t pinned_at = 0;
        bool verified = false;
        std::vector<uint8_t> offered_key;  // empty when nothing is offered
        int64_t offered_at = 0;
    };

    // Replaces the pins with the file's; a missing file gives no pins.
    void open(const std::string& path);
    // Writes the file when changed; true when nothing needed writing or the write succeeded.
    bool save();

    // The key to use for the user: pins a first key, keeps the pin against a different one
    // (recording that one as offered) and drops the offer when the pinned key comes back.
    std::vector<uint8_t> check(uint32_t user_id, const std::vector<uint8_t>& key, int64_t now_ms);
    // The offered key replaces the pin; false when there is no pin or nothing is offered.
    bool accept_offered(uint32_t user_id, int64_t now_ms);
    void set_verified(uint32_t user_id, bool verified);
    // Valid until the pins next change.
    const Pin* pin(uint32_t user_id) const;
    const std::unordered_map<uint32_t, Pin>& pins() const { return pins_; }

    bool dirty() const { return dirty_; }

private:
    std::string path_;
    std::unordered_map<uint32_t, Pin> pins_;
    bool dirty_ = false;
};

}  // namespace quarn::client
