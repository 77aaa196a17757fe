// The TLS key fingerprints each server (host and port) has shown this client: first and last
// sighting and how many logins saw each. A record for the user, not a trust decision. Stored as
// "server_keys.txt" in the working directory, shared by all accounts.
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
        uint32_t count = 0;
    };

    // Replaces the entries with the file's; an empty path or a missing file gives none.
    void open(const std::string& path);
    // Records one login's sighting; a host or fingerprint that is empty or holds white space is
    // ignored so that every entry stays one line.
    void note(const std::string& host, uint16_t port, const std::string& fingerprint, int64_t now);
    // Writes the file when changed; true when nothing needed writing or the write succeeded.
    bool save();
    // Copies of the server's entries, oldest first sighting first.
    std::vector<Entry> for_server(const std::string& host, uint16_t port) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool dirty() const { return dirty_; }

private:
    std::string path_;
    bool dirty_ = false;
    std::vector<Entry> entries_;
};

}  // namespace quarn::client
