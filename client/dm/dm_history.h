// The local store of decrypted direct messages, DM conversations and private saved notes: one
// SQLite file per account ("dm_history.db" in the account directory). Main thread only; every
// operation prepares, runs and finalizes its own statement, so nothing is cached between calls.
// While closed (never opened, or the file could not be opened) every operation is a no-op that
// stores nothing and returns an empty result.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/state/app_state.h"
#include "core/records_dm.h"

struct sqlite3;

namespace quarn::client {

// What the history knows of one sealed DM of a conversation, found by the digest of its
// ciphertext.
struct DmSealRecord {
    enum class State { Unknown, SentHere, Accepted };
    State state = State::Unknown;
    // Accepted: the message id it was accepted under.
    uint64_t message_id = 0;
    // A message of the conversation is already stored under the id that was asked about.
    bool message_stored = false;
};

class DmHistory {
public:
    DmHistory() = default;
    ~DmHistory();
    DmHistory(const DmHistory&) = delete;
    DmHistory& operator=(const DmHistory&) = delete;

    // Closes any open file first. The folder must exist; a new file is created readable by the
    // user alone. False, with a log line, when the file cannot be opened or is not a database
    // (the file is then left as it was).
    bool open(const std::string& path);
    // Idempotent.
    void close();
    // Creates the tables and index when missing and adds columns that older files lack. Schema
    // errors are logged and the history stays open.
    void init_schema();

    // Stored under its message id, or under its timestamp while it has none (such rows load
    // back with id 0), with its reply quote and reactions. A key already stored keeps its first
    // version; a numbered own message
    // replaces the oldest local row of its conversation with the same sender and text.
    void store_message(const AppState::DmDisplayMessage& message);
    // The stores between these two share one transaction, so a burst of deliveries costs one
    // disk sync. Not nested; end_batch without begin_batch does nothing.
    void begin_batch();
    void end_batch();
    // The newest `limit` messages of the conversation, oldest first.
    std::vector<AppState::DmDisplayMessage> load_messages(uint64_t conversation_id, uint64_t limit);
    // The newest `limit` messages strictly older than `before_ms`, oldest first.
    std::vector<AppState::DmDisplayMessage> load_messages_before(uint64_t conversation_id, int64_t before_ms,
                                                                 uint64_t limit);

    // What the DM view shows of a message beside it, kept as it changes: its reactions now, and
    // each member's newest read message (only ever moved forward).
    void store_reactions(const AppState::DmDisplayMessage& message);
    void store_read_position(uint64_t conversation_id, uint32_t user_id, uint64_t message_id);
    using ReadPositions = std::unordered_map<uint64_t, std::unordered_map<uint32_t, uint64_t>>;
    ReadPositions load_read_positions();

    // Replaces the stored row of the conversation whole; only the id, the group flag and the
    // participants are kept (ids and names joined by ',').
    void store_conversation(const DmConversationDescriptor& conversation);
    std::vector<DmConversationDescriptor> load_conversations();

    // The digests of the ciphertexts the user sealed here and of those accepted from the server,
    // per conversation, so that a ciphertext resent under another id is known after a restart.
    // The newest kMaxSealsPerConversation of each conversation are kept.
    static constexpr int64_t kMaxSealsPerConversation = 20000;
    void note_sent_seal(uint64_t conversation_id, const std::vector<uint8_t>& ciphertext);
    DmSealRecord find_seal(uint64_t conversation_id, uint64_t message_id, const std::vector<uint8_t>& ciphertext);
    // Marks it accepted under that id, whether it was sent here or not.
    void accept_seal(uint64_t conversation_id, uint64_t message_id, const std::vector<uint8_t>& ciphertext);

    // The new note's id, 0 when nothing was stored.
    uint64_t store_note(const std::string& text, int64_t timestamp);
    void delete_note(uint64_t id);
    // The `limit` oldest notes, oldest first.
    std::vector<AppState::SavedNote> load_notes(uint64_t limit);

private:
    void drop_local_copy(const AppState::DmDisplayMessage& numbered);
    void prune_seals(uint64_t conversation_id);
    void prune_all_seals();
    sqlite3* db = nullptr;
    bool in_batch_ = false;
    // Seals written per conversation since its last pruning.
    std::unordered_map<uint64_t, int64_t> seals_since_prune_;
};

}  // namespace quarn::client
