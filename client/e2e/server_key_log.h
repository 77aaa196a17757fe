// The server keys this client has seen, per host and port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

class ServerKeyLog {
public:
    struct Entry {
        std::string host;
        uint16_t port = 0;
        std::string fingerprint;
        int64_t first_seen = 0;
        int64_t last_seen = 0;
    };

    const std::vector<Entry>& entries() const { return entries_; }
    bool dirty() const { return dirty_; }
    void clear_dirty() { dirty_ = false; }

private:
    std::vector<Entry> entries_;
    bool dirty_ = false;
};

}  // namespace quarn::client
