// The user's Direct contacts, in memory as an ordered list and on disk as the sealed
// "contacts.dat". Contacts are named by their Direct fingerprint, computed when needed.
// Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

struct DirectContact {
    std::vector<uint8_t> sign_pub;
    std::vector<uint8_t> dh_pub;
    std::string name;
    std::string nickname;
    std::string met;
    bool verified = false;
    uint64_t added_ms = 0;
    uint32_t reserved_u32 = 0;
    std::string reserved_text;
    std::vector<uint8_t> reserved_bytes;
};

class ContactBook {
public:
    static constexpr uint32_t kMaxContacts = 100000;
    static constexpr size_t kMaxReservedBytes = 262144;

    // True when the file was read or there is none. Any fault leaves the list empty; a file
    // whose presence cannot be determined is a fault (a save must never replace it unread).
    bool load(const std::string& folder, const std::vector<uint8_t>& secret);
    // False before the first load, when the book holds more than kMaxContacts or on failure.
    bool save() const;
    DirectContact* find(const std::string& fingerprint);
    const DirectContact* find(const std::string& fingerprint) const;
    // Stores a copy, or merges into the entry of the same fingerprint (keeping its nickname
    // unless a new one is given, and never losing its verified mark).
    DirectContact& add(const DirectContact& contact);
    bool remove(const std::string& fingerprint);

    std::string dir;
    std::vector<uint8_t> secret;
    std::vector<DirectContact> contacts;
};

}  // namespace quarn::client
