// The book of signing keys known per user; opened per account after login.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quarn::client {

class SigningKeyBook {
public:
    struct Entry {
        std::vector<uint8_t> key;  // Ed25519 public key, 32 bytes
        int64_t first_seen = 0;
        bool trusted = false;
    };

    // True when the book holds at least one key for the user.
    bool has_any(uint32_t user_id) const;

    bool dirty() const { return dirty_; }
    void clear_dirty() { dirty_ = false; }

private:
    std::unordered_map<uint32_t, std::vector<Entry>> keys_;
    bool dirty_ = false;
};

}  // namespace quarn::client
