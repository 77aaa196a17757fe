// This client's memory of other users' Ed25519 message-signing keys: which keys each user signed
// with, which the user trusts or verified, how many good messages each key produced, the
// problems seen and a short history per user. Stored as "signing_keys.txt" in the account
// directory.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarn::client {

class SigningKeyBook {
public:
    enum class EventKind : uint8_t {
        FirstKey = 1,
        NewKey = 2,
        KeyTrusted = 3,
        KeyUntrusted = 4,
        BadSignature = 5,
        BadFile = 6,
        FarOffTime = 7,
        KeyVerified = 8,
        KeyUnverified = 9,
        UnsignedMessage = 10,
        StoppedSigning = 11,
    };

    struct KeyRecord {
        std::vector<uint8_t> key;  // 32 bytes
        bool trusted = false;
        int64_t first_seen = 0;
        uint64_t first_message = 0;
        uint32_t first_channel = 0;
        int64_t last_seen = 0;
        uint32_t messages = 0;
        uint64_t last_message = 0;
        bool verified = false;
    };

    struct Event {
        int64_t at = 0;
        EventKind kind = EventKind::FirstKey;
        uint64_t message_id = 0;
        uint32_t channel_id = 0;
        std::vector<uint8_t> key;
    };

    struct UserRecord {
        std::string name;
        std::vector<KeyRecord> keys;
        std::deque<Event> events;  // oldest first, at most 100
        uint32_t bad_signatures = 0;
        uint32_t bad_files = 0;
        uint32_t far_off_times = 0;
        int64_t last_signed_at = 0;
        std::vector<uint64_t> unsigned_ids;  // memory only
    };

    static constexpr size_t kMaxEvents = 100;

    void open(const std::string& path);
    bool save();

    UserRecord& user_rec(uint32_t user_id, const std::string& name);
    const UserRecord* user(uint32_t user_id) const;
    bool has_any(uint32_t user_id) const;
    bool has_verified(uint32_t user_id) const;
    const KeyRecord* find(uint32_t user_id, const std::vector<uint8_t>& key) const;
    void add_event(UserRecord& record, EventKind kind, const std::vector<uint8_t>& key, uint64_t message_id,
                   uint32_t channel_id, int64_t time);

    KeyRecord& note_good(uint32_t user_id, const std::string& name, const std::vector<uint8_t>& key,
                         uint64_t message_id, uint32_t channel_id, int64_t seen_at, int64_t message_time);
    void note_problem(uint32_t user_id, const std::string& name, EventKind kind, const std::vector<uint8_t>& key,
                      uint64_t message_id, uint32_t channel_id, int64_t time);
    // Whether the unsigned message deserves the warning.
    bool note_unsigned(uint32_t user_id, const std::string& name, uint64_t message_id, uint32_t channel_id,
                       int64_t message_time, int64_t now);
    void set_trusted(uint32_t user_id, const std::vector<uint8_t>& key, bool trusted, int64_t time,
                     uint64_t message_id, uint32_t channel_id);
    void set_verified(uint32_t user_id, const std::vector<uint8_t>& key, bool verified, int64_t time);

    const std::unordered_map<uint32_t, UserRecord>& users() const { return users_; }
    bool dirty() const { return dirty_; }

private:
    std::string path_;
    bool dirty_ = false;
    std::unordered_map<uint32_t, UserRecord> users_;
    std::unordered_set<uint64_t> counted_ids_;
};

// The event's label; "?" for a value outside the kinds.
const char* signing_event_label(SigningKeyBook::EventKind kind);

}  // namespace quarn::client
