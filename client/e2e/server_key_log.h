// The TLS key fingerprints each server (host and port) has shown this client: first and last
// sighting and how many logins saw each. A record for the user, not a trust decision. Stored as
// "server_keys.txt" in the working directory, shared by all accounts.
//
// The same file remembers, per server, whether it was ever reached over TLS ("T" lines) and
// whether the user agreed to reach it without encryption ("P" lines): a failed handshake may fall
// back to plain TCP only for a server agreed to and never seen with TLS. Readers that know only
// the key lines skip these.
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

    // A TLS connection to this server came up; recorded once per server.
    void note_tls_reach(const std::string& host, uint16_t port, int64_t now);
    // The user agreed to reach this server without encryption; recorded once per server.
    void allow_plaintext(const std::string& host, uint16_t port, int64_t now);
    // A TLS connection or a TLS login was ever seen for this server.
    bool reached_over_tls(const std::string& host, uint16_t port) const;
    bool plaintext_allowed(const std::string& host, uint16_t port) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool dirty() const { return dirty_; }

private:
    std::string path_;
    bool dirty_ = false;
    std::vector<Entry> entries_;
    struct Mark {
        char tag = 0;  // 'T' reached over TLS, 'P' plain connection agreed to
        std::string host;
        uint16_t port = 0;
        int64_t time = 0;
    };
    std::vector<Mark> marks_;
    bool has_mark(char tag, const std::string& host, uint16_t port) const;
    void add_mark(char tag, const std::string& host, uint16_t port, int64_t now);
};

inline constexpr const char* kServerKeyLogFile = "server_keys.txt";

}  // namespace quarn::client
