// The book of pinned DM public keys: the first key seen for a user is kept, and a different key
// is only offered until the user accepts it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quarn::client {

class DmKeyPins {
public:
    struct Pin {
        std::vector<uint8_t> key;  // 32 bytes
        bool verified = false;
        int64_t pinned_at = 0;
        std::vector<uint8_t> offered_key;  // empty when nothing is offered
        int64_t offered_at = 0;
    };

    // The key to use for the user: pins a first key, keeps the pin against a different one
    // (recording that one as offered) and drops the offer when the pinned key comes back.
    std::vector<uint8_t> check(uint32_t user_id, const std::vector<uint8_t>& key, int64_t now_ms);
    // The offered key replaces the pin; false when there is no pin or nothing is offered.
    bool accept_offered(uint32_t user_id, int64_t now_ms);
    const Pin* pin(uint32_t user_id) const;

    bool dirty() const { return dirty_; }
    void clear_dirty() { dirty_ = false; }

private:
    std::unordered_map<uint32_t, Pin> pins_;
    bool dirty_ = false;
};

}  // namespace quarn::client
