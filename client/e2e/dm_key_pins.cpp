#include "client/e2e/dm_key_pins.h"

namespace quarn::client {

std::vector<uint8_t> DmKeyPins::check(uint32_t user_id, const std::vector<uint8_t>& key, int64_t now_ms) {
    auto it = pins_.find(user_id);
    if (it == pins_.end()) {
        Pin& p = pins_[user_id];
        p.key = key;
        p.pinned_at = now_ms;
        dirty_ = true;
        return key;
    }
    Pin& p = it->second;
    if (key == p.key) {
        if (!p.offered_key.empty()) {
            p.offered_key.clear();
            p.offered_at = 0;
            dirty_ = true;
        }
        return p.key;
    }
    if (key != p.offered_key) {
        p.offered_key = key;
        p.offered_at = now_ms;
        dirty_ = true;
    }
    return p.key;
}

bool DmKeyPins::accept_offered(uint32_t user_id, int64_t now_ms) {
    auto it = pins_.find(user_id);
    if (it == pins_.end() || it->second.offered_key.empty()) return false;
    Pin& p = it->second;
    p.key = std::move(p.offered_key);
    p.offered_key.clear();
    p.offered_at = 0;
    p.pinned_at = now_ms;
    p.verified = false;
    dirty_ = true;
    return true;
}

const DmKeyPins::Pin* DmKeyPins::pin(uint32_t user_id) const {
    auto it = pins_.find(user_id);
    return it == pins_.end() ? nullptr : &it->second;
}

}  // namespace quarn::client
