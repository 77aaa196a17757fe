/*
 * Keeps direct messages, conversations, notes, read positions and seal digests in SQLite through
 * one connection, db, which open() sets and close() clears. Opening probes the file, builds or
 * upgrades the tables and then prunes old seals, in that order, since the pruning needs the seal
 * table. A store or load builds a Statement, binds its values by position, steps it and leaves the
 * finalizing to the destructor. Messages come in numbered by the server or still without an id;
 * store_message() gives the latter their timestamp as key, and read_messages() turns such keys
 * back into id 0. Between begin_batch() and end_batch() the stores share one transaction, and
 * close() commits a batch left open.
 */
#include "client/dm/dm_history.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

#include "core/binary_io.h"
#include "core/crypto.h"
#include "platform/user_files.h"

namespace quarn::client {

namespace {

// dm_messages is declared without the columns added since (reply_to_id, then what the view showed
// of a message: its reply quote and its reactions), which come by ALTER TABLE so that older files
// gain them too.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS dm_messages ("
    "message_id INTEGER PRIMARY KEY, "
    "conversation_id INTEGER NOT NULL, "
    "sender_id INTEGER NOT NULL, "
    "sender_username TEXT NOT NULL, "
    "content TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_dm_conv ON dm_messages(conversation_id, timestamp);"
    "CREATE TABLE IF NOT EXISTS dm_conversations ("
    "conversation_id INTEGER PRIMARY KEY, "
    "is_group INTEGER NOT NULL DEFAULT 0, "
    "participant_ids TEXT NOT NULL, "
    "participant_usernames TEXT NOT NULL);";
// Run one by one, because sqlite3_exec stops at the first error: joined into one string, an
// already present reply_to_id would keep the later columns from being added. SQLite accepts a NOT
// NULL column here only with a non-NULL default, which rows already in the file then show.
constexpr const char* kAddedColumns[] = {
    "ALTER TABLE dm_messages ADD COLUMN reply_to_id INTEGER DEFAULT 0",
    "ALTER TABLE dm_messages ADD COLUMN reply_author TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE dm_messages ADD COLUMN reply_excerpt TEXT NOT NULL DEFAULT ''",
    // The reactions list as the wire encodes it; NULL is none.
    "ALTER TABLE dm_messages ADD COLUMN reactions BLOB",
};
// Each member's newest read message per conversation, for the "Seen" marks.
constexpr const char* kReadPositionSchema =
    "CREATE TABLE IF NOT EXISTS dm_read_positions ("
    "conversation_id INTEGER NOT NULL, "
    "user_id INTEGER NOT NULL, "
    "message_id INTEGER NOT NULL, "
    "PRIMARY KEY (conversation_id, user_id))";
// The two-argument max() compares the stored id with the new one, so a late or repeated report
// cannot move a mark back: with 50 stored, 40 leaves 50 and 60 makes it 60.
constexpr const char* kStoreReadPosition =
    "INSERT INTO dm_read_positions (conversation_id, user_id, message_id) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (conversation_id, user_id) DO UPDATE SET message_id = max(message_id, ?3)";
constexpr const char* kSelectReadPositions = "SELECT conversation_id, user_id, message_id FROM dm_read_positions";
// Both ids must match, so a message id paired with the wrong conversation changes no row.
constexpr const char* kUpdateReactions = "UPDATE dm_messages SET reactions = ? WHERE message_id = ? AND conversation_id = ?";
// AUTOINCREMENT keeps the id of a deleted note from being given out again, so an id still held for
// a deleted note cannot come to name a newer one.
constexpr const char* kNotesSchema =
    "CREATE TABLE IF NOT EXISTS saved_notes ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "content TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL)";

// One row per sealed DM of a conversation, by the SHA-256 of its ciphertext; seq orders them
// for pruning.
constexpr const char* kSealSchema =
    "CREATE TABLE IF NOT EXISTS dm_seals ("
    "seq INTEGER PRIMARY KEY, "
    "conversation_id INTEGER NOT NULL, "
    "digest BLOB NOT NULL, "
    "state INTEGER NOT NULL, "
    "message_id INTEGER NOT NULL DEFAULT 0, "
    "UNIQUE (conversation_id, digest));"
    "CREATE INDEX IF NOT EXISTS idx_dm_seals_order ON dm_seals(conversation_id, seq);";
// The state column.
constexpr int kSealSentHere = 1;
// These numbers are written to users' files, so existing values must keep their meaning; a new
// state needs a new number and a branch in find_seal().
constexpr int kSealAccepted = 2;
// A digest already known for the conversation is ignored, so noting a sent seal again cannot turn
// an accepted row back into a sent one or clear its message id.
constexpr const char* kInsertSentSeal =
    "INSERT OR IGNORE INTO dm_seals (conversation_id, digest, state, message_id) VALUES (?, ?, ?, 0)";
// The update leaves seq alone, so a seal sent here and accepted later keeps its place in the
// pruning order. INSERT OR REPLACE would give the row a new seq.
constexpr const char* kAcceptSeal =
    "INSERT INTO dm_seals (conversation_id, digest, state, message_id) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (conversation_id, digest) DO UPDATE SET state = ?3, message_id = ?4";
constexpr const char* kSelectSeal = "SELECT state, message_id FROM dm_seals WHERE conversation_id = ? AND digest = ?";
constexpr const char* kSelectStoredId = "SELECT 1 FROM dm_messages WHERE message_id = ? AND conversation_id = ?";
// The subquery finds the newest row beyond the bound, and that row goes with everything older.
// With a bound of 3 and seqs 1 to 5, OFFSET 3 lands on 2, so 1 and 2 are deleted and 3, 4 and 5
// stay. With 3 rows or fewer it yields NULL, the comparison is not true and nothing is deleted.
constexpr const char* kPruneSeals =
    "DELETE FROM dm_seals WHERE conversation_id = ?1 AND seq <= "
    "(SELECT seq FROM dm_seals WHERE conversation_id = ?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2)";
// Numbers the rows of each conversation from its newest and deletes those past the bound, all
// conversations in one statement. The nested SELECT is needed because a window function cannot
// stand in a WHERE clause.
constexpr const char* kPruneAllSeals =
    "DELETE FROM dm_seals WHERE seq IN (SELECT seq FROM (SELECT seq, ROW_NUMBER() OVER "
    "(PARTITION BY conversation_id ORDER BY seq DESC) AS n FROM dm_seals) WHERE n > ?1)";
// A conversation is pruned after this many new seals, so the bound costs no query per message.
constexpr int64_t kSealsPerPrune = 256;

constexpr const char* kInsertMessage =
    "INSERT OR IGNORE INTO dm_messages (message_id, conversation_id, sender_id, sender_username, content, "
    "timestamp, reply_to_id, reply_author, reply_excerpt, reactions) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A row kept under its timestamp is a local copy of an own message the server had not numbered.
// Server ids are counters: one equal to its own time in ms after this floor (1973) never occurs.
constexpr int64_t kLocalKeyFloor = 100000000000;
// Looks for the oldest unnumbered row with the same sender and text, so of two equal messages sent
// in a row the first to be numbered replaces the earlier copy. The NOT EXISTS part makes a
// repeated delivery of a stored id find nothing; otherwise it would remove the copy of another
// message with equal text. The number here is kLocalKeyFloor written out, and the two must change
// together.
constexpr const char* kFindLocalCopy =
    "SELECT message_id FROM dm_messages WHERE conversation_id = ? AND sender_id = ? AND content = ? "
    "AND message_id = timestamp AND timestamp >= 100000000000 "
    "AND NOT EXISTS (SELECT 1 FROM dm_messages WHERE message_id = ?) ORDER BY timestamp ASC LIMIT 1";
constexpr const char* kDeleteMessage = "DELETE FROM dm_messages WHERE message_id = ?";
// read_messages() takes the columns by position, so this list and the one in kSelectMessagesBefore
// must stay the same and in its order.
constexpr const char* kSelectMessages =
    "SELECT message_id, conversation_id, sender_id, sender_username, content, timestamp, reply_to_id, reply_author, "
    "reply_excerpt, reactions FROM dm_messages WHERE conversation_id = ? ORDER BY timestamp DESC LIMIT ?";
constexpr const char* kSelectMessagesBefore =
    "SELECT message_id, conversation_id, sender_id, sender_username, content, timestamp, reply_to_id, reply_author, "
    "reply_excerpt, reactions FROM dm_messages WHERE conversation_id = ? AND timestamp < ? ORDER BY timestamp DESC "
    "LIMIT ?";
// REPLACE deletes the old row and inserts a new one, so a column added to the table but not listed
// here would fall back to its default on each store.
constexpr const char* kInsertConversation =
    "INSERT OR REPLACE INTO dm_conversations (conversation_id, is_group, participant_ids, participant_usernames) "
    "VALUES (?, ?, ?, ?)";
constexpr const char* kSelectConversations =
    "SELECT conversation_id, is_group, participant_ids, participant_usernames FROM dm_conversations";
constexpr const char* kInsertNote = "INSERT INTO saved_notes (content, timestamp) VALUES (?, ?)";
constexpr const char* kDeleteNote = "DELETE FROM saved_notes WHERE id = ?";
constexpr const char* kSelectNotes = "SELECT id, content, timestamp FROM saved_notes ORDER BY timestamp ASC LIMIT ?";

// One prepared statement for one call; a statement that fails to prepare is empty.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    // Preparing also checks table and column names, so a statement that names a column the schema
    // step failed to add comes out empty, and the callers test for that before binding.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
    // Finalizing a null statement does nothing, so the empty state needs no check.
    ~Statement() { sqlite3_finalize(stmt); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt != nullptr; }
};

// With its byte length, so NUL bytes inside the text are kept.
void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so callers may pass a temporary such as the
    // result of join_ids(). An empty string is bound as empty text and not as NULL, which the NOT
    // NULL columns would refuse.
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// SQLite takes a negative limit as no limit at all.
void bind_limit(sqlite3_stmt* stmt, int index, uint64_t limit) {
    // Clamped before the cast: 3000000000 would turn negative as an int and lift the limit, but is
    // bound as 2147483647. A limit of 0 stays 0 and yields no rows.
    sqlite3_bind_int(stmt, index, static_cast<int>(std::min<uint64_t>(limit, INT_MAX)));
}

// The text is fetched before its length, since sqlite3_column_bytes() then counts the UTF-8 form
// just returned. The copy is needed because SQLite's pointer is gone after the next step. NULL
// reads as an empty string.
std::string column_text(sqlite3_stmt* stmt, int index) {
    const unsigned char* text = sqlite3_column_text(stmt, index);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
}

// Seals are written and looked up by this digest alone, so the file holds a short fixed-size key
// in place of the ciphertext. A different hash here would leave the rows already stored
// unfindable.
void bind_digest(sqlite3_stmt* stmt, int index, const std::vector<uint8_t>& ciphertext) {
    const crypto::Bytes digest = crypto::sha256(ciphertext.data(), ciphertext.size());
    sqlite3_bind_blob(stmt, index, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
}

// None is NULL, so that a row without reactions costs nothing.
void bind_reactions(sqlite3_stmt* stmt, int index, const std::vector<ReactionInfo>& reactions) {
    if (reactions.empty()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    // The writer's buffer ends with this function, hence the copying bind below.
    BinaryWriter w;
    write_list(w, reactions);
    sqlite3_bind_blob(stmt, index, w.data(), static_cast<int>(w.size()), SQLITE_TRANSIENT);
}

// A damaged list is left out whole: the message still shows.
std::vector<ReactionInfo> column_reactions(sqlite3_stmt* stmt, int index) {
    std::vector<ReactionInfo> out;
    const void* blob = sqlite3_column_blob(stmt, index);
    const int bytes = sqlite3_column_bytes(stmt, index);
    if (!blob || bytes <= 0) return out;
    BinaryReader r(static_cast<const uint8_t*>(blob), static_cast<uint64_t>(bytes));
    // read_list() may have filled part of the list before it failed, so that part is dropped too.
    if (!read_list(r, out)) out.clear();
    return out;
}

// Takes the code that ended a step loop. It has to run before another call on the connection, as
// sqlite3_errmsg() describes the latest one. The callers still return the rows read before the
// error, so a failed read can give a short result and not only an empty one.
void report_read_end(sqlite3* db, int rc) {
    if (rc != SQLITE_DONE) std::fprintf(stderr, "[DmHistory] Read failed: %s\n", sqlite3_errmsg(db));
}

// Shared by both message queries; expects the statement bound but not yet stepped.
std::vector<AppState::DmDisplayMessage> read_messages(sqlite3* db, Statement& select) {
    std::vector<AppState::DmDisplayMessage> out;
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        AppState::DmDisplayMessage m;
        // Ids are stored as SQLite's signed 64-bit integers and cast back here, so the bit pattern
        // survives even for an id above the signed range.
        m.message_id = static_cast<uint64_t>(sqlite3_column_int64(select.stmt, 0));
        m.conversation_id = static_cast<uint64_t>(sqlite3_column_int64(select.stmt, 1));
        m.sender_id = static_cast<uint32_t>(sqlite3_column_int64(select.stmt, 2));
        m.sender_name = column_text(select.stmt, 3);
        m.content = column_text(select.stmt, 4);
        m.timestamp = sqlite3_column_int64(select.stmt, 5);
        m.reply_to_id = static_cast<uint64_t>(sqlite3_column_int64(select.stmt, 6));
        m.reply_author = column_text(select.stmt, 7);
        m.reply_excerpt = column_text(select.stmt, 8);
        m.reactions = column_reactions(select.stmt, 9);
        // Kept under its timestamp: never numbered, so it comes back as local.
        if (m.timestamp >= kLocalKeyFloor && m.message_id == static_cast<uint64_t>(m.timestamp)) m.message_id = 0;
        out.push_back(std::move(m));
    }
    report_read_end(db, rc);
    // Read newest first to take the newest page; handed out oldest first.
    std::reverse(out.begin(), out.end());
    return out;
}

// The ids 12 and 7 become "12,7"; an empty list becomes empty text, which split_ids() reads back
// as an empty list.
std::string join_ids(const std::vector<uint32_t>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(ids[i]);
    }
    return out;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        out += names[i];
    }
    return out;
}

// Empty pieces are skipped; so is a piece that is not a decimal user id, which only a damaged
// or hand-edited file holds.
std::vector<uint32_t> split_ids(const std::string& text) {
    // For "12,x,,7" the result is 12 and 7. Requiring the parse to end exactly at the comma also
    // drops "12a", and a number too large for 32 bits fails with a range error instead of wrapping
    // to another user's id.
    std::vector<uint32_t> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            uint32_t id = 0;
            const char* first = text.data() + start;
            const char* last = text.data() + end;
            const auto [ptr, ec] = std::from_chars(first, last, id);
            if (ec == std::errc() && ptr == last) out.push_back(id);
        }
        start = end + 1;
    }
    return out;
}

// Every piece is a name, empty ones included, but nothing follows a final comma.
std::vector<std::string> split_names(const std::string& text) {
    // "a,,b" gives "a", an empty name and "b", while "a," gives only "a", because the loop ends
    // once start reaches the end of the text. Empty text gives no names.
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Another connection's write in progress passes; anything else means the file cannot serve.
bool is_unusable_file(int rc) {
    // Extended result codes carry the primary code in their low byte: 517, a variant of
    // SQLITE_BUSY, masks to 5 and is therefore not taken for a broken file.
    const int primary = rc & 0xff;
    return primary != SQLITE_OK && primary != SQLITE_BUSY && primary != SQLITE_LOCKED;
}

}  // namespace

DmHistory::~DmHistory() { close(); }

bool DmHistory::open(const std::string& path) {
    // Commits and releases an earlier file first; assigning db over an open connection would leak
    // it.
    close();
    // SQLite would create a missing file with the process's default mode; it stores message
    // text in the clear, so it is made the user's alone first. An existing file keeps its mode.
    if (std::FILE* f = platform::open_private_file(path, false)) std::fclose(f);
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "[DmHistory] Failed to open %s: %s\n", path.c_str(),
                     db ? sqlite3_errmsg(db) : "out of memory");
        // sqlite3_open() usually hands back a connection even when it fails, and that one must be
        // closed too. Only when it could not allocate one is db null, and closing null does
        // nothing.
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    // SQLite reads the file lazily, so a file that is not a database (or cannot be read) shows
    // only at the first read. Such a file is left untouched and the history stays closed.
    const int probe = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (is_unusable_file(probe)) {
        std::fprintf(stderr, "[DmHistory] Failed to open %s: %s\n", path.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    init_schema();
    // The per-conversation counters start from nothing at each opening, so rows left over the
    // bound by an earlier run are removed here.
    prune_all_seals();
    std::fprintf(stdout, "[DmHistory] Opened %s\n", path.c_str());
    return true;
}

// The batch has to end while the connection is still there: closing with a transaction open would
// roll its stores back. end_batch() also clears in_batch_, so a file opened next starts outside a
// batch.
void DmHistory::close() {
    if (!db) return;
    end_batch();
    sqlite3_close(db);
    db = nullptr;
    seals_since_prune_.clear();
}

// The first schema must run before the added columns, which alter its table. Running it again on a
// complete file changes nothing, apart from the ALTER statements failing unreported.
void DmHistory::init_schema() {
    if (!db) return;
    // The message SQLite allocates belongs to the caller and is freed here; freeing null is
    // allowed, so the success path needs no branch.
    const auto create = [this](const char* sql, const char* what) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
            std::fprintf(stderr, "[DmHistory] %s error: %s\n", what, error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
    };
    create(kSchema, "Schema");
    // Each fails harmlessly on every file that already has its column.
    for (const char* add : kAddedColumns) sqlite3_exec(db, add, nullptr, nullptr, nullptr);
    create(kReadPositionSchema, "Read position schema");
    create(kNotesSchema, "Notes schema");
    create(kSealSchema, "Seal schema");
}

// Records the digest with message id 0, as no server id is known yet; accept_seal() fills it in
// later.
void DmHistory::note_sent_seal(uint64_t conversation_id, const std::vector<uint8_t>& ciphertext) {
    if (!db) return;
    Statement insert(db, kInsertSentSeal);
    if (!insert) return;
    sqlite3_bind_int64(insert.stmt, 1, static_cast<sqlite3_int64>(conversation_id));
    bind_digest(insert.stmt, 2, ciphertext);
    sqlite3_bind_int(insert.stmt, 3, kSealSentHere);
    // A new map entry starts at 0. An ignored duplicate also ends in SQLITE_DONE and counts, so
    // pruning may come a little early but never late.
    if (sqlite3_step(insert.stmt) == SQLITE_DONE && ++seals_since_prune_[conversation_id] >= kSealsPerPrune)
        prune_seals(conversation_id);
}

// Two separate lookups: what is known of the ciphertext, and whether the given id already holds a
// message. If a ciphertext accepted under 41 arrives again as 57, the result is Accepted with
// message_id 41 and message_stored false, which tells the caller it is a resend. A closed file or
// a failed query looks the same as an unknown seal.
DmSealRecord DmHistory::find_seal(uint64_t conversation_id, uint64_t message_id,
                                  const std::vector<uint8_t>& ciphertext) {
    DmSealRecord out;
    if (!db) return out;
    if (Statement select(db, kSelectSeal); select) {
        sqlite3_bind_int64(select.stmt, 1, static_cast<sqlite3_int64>(conversation_id));
        bind_digest(select.stmt, 2, ciphertext);
        if (sqlite3_step(select.stmt) == SQLITE_ROW) {
            const int state = sqlite3_column_int(select.stmt, 0);
            if (state == kSealSentHere) out.state = DmSealRecord::State::SentHere;
            if (state == kSealAccepted) out.state = DmSealRecord::State::Accepted;
            out.message_id = static_cast<uint64_t>(sqlite3_column_int64(select.stmt, 1));
        }
    }
    // Zero stands for a message without an id, so there is no row to ask about.
    if (message_id == 0) return out;
    if (Statement stored(db, kSelectStoredId); stored) {
        sqlite3_bind_int64(stored.stmt, 1, static_cast<sqlite3_int64>(message_id));
        sqlite3_bind_int64(stored.stmt, 2, static_cast<sqlite3_int64>(conversation_id));
        out.message_stored = sqlite3_step(stored.stmt) == SQLITE_ROW;
    }
    return out;
}

void DmHistory::accept_seal(uint64_t conversation_id, uint64_t message_id, const std::vector<uint8_t>& ciphertext) {
    if (!db) return;
    Statement upsert(db, kAcceptSeal);
    if (!upsert) return;
    sqlite3_bind_int64(upsert.stmt, 1, static_cast<sqlite3_int64>(conversation_id));
    bind_digest(upsert.stmt, 2, ciphertext);
    sqlite3_bind_int(upsert.stmt, 3, kSealAccepted);
    sqlite3_bind_int64(upsert.stmt, 4, static_cast<sqlite3_int64>(message_id));
    if (sqlite3_step(upsert.stmt) != SQLITE_DONE) {
        std::fprintf(stderr, "[DmHistory] Could not keep a message's seal: %s\n", sqlite3_errmsg(db));
        return;
    }
    // Counted only after a successful write. Between prunings a conversation can exceed its bound
    // by up to 255 rows, and the 256th brings it back.
    if (++seals_since_prune_[conversation_id] >= kSealsPerPrune) prune_seals(conversation_id);
}

void DmHistory::prune_seals(uint64_t conversation_id) {
    // Reset before the work, so if the pruning fails it is tried again after the next 256 seals
    // and not on each message.
    seals_since_prune_[conversation_id] = 0;
    Statement prune(db, kPruneSeals);
    if (!prune) return;
    sqlite3_bind_int64(prune.stmt, 1, static_cast<sqlite3_int64>(conversation_id));
    sqlite3_bind_int64(prune.stmt, 2, kMaxSealsPerConversation);
    sqlite3_step(prune.stmt);
}

void DmHistory::prune_all_seals() {
    Statement prune(db, kPruneAllSeals);
    if (!prune) return;
    sqlite3_bind_int64(prune.stmt, 1, kMaxSealsPerConversation);
    if (sqlite3_step(prune.stmt) != SQLITE_DONE)
        std::fprintf(stderr, "[DmHistory] Could not prune the kept seals: %s\n", sqlite3_errmsg(db));
}

void DmHistory::store_message(const AppState::DmDisplayMessage& message) {
    if (!db) return;
    // Prepared before the local copy is dropped: if the insert cannot be prepared, the copy is
    // still there.
    Statement insert(db, kInsertMessage);
    if (!insert) return;
    // Must come before the insert. Once the numbered row exists, the NOT EXISTS test in
    // kFindLocalCopy fails and the local copy would stay beside it as a double.
    if (message.message_id != 0) drop_local_copy(message);
    // A message without an id and with timestamp 1700000000000 is stored under key 1700000000000,
    // which read_messages() recognises by key and timestamp being equal.
    const uint64_t key = message.message_id != 0 ? message.message_id : static_cast<uint64_t>(message.timestamp);
    sqlite3_bind_int64(insert.stmt, 1, static_cast<sqlite3_int64>(key));
    sqlite3_bind_int64(insert.stmt, 2, static_cast<sqlite3_int64>(message.conversation_id));
    sqlite3_bind_int64(insert.stmt, 3, static_cast<sqlite3_int64>(message.sender_id));
    bind_text(insert.stmt, 4, message.sender_name);
    bind_text(insert.stmt, 5, message.content);
    sqlite3_bind_int64(insert.stmt, 6, message.timestamp);
    sqlite3_bind_int64(insert.stmt, 7, static_cast<sqlite3_int64>(message.reply_to_id));
    bind_text(insert.stmt, 8, message.reply_author);
    bind_text(insert.stmt, 9, message.reply_excerpt);
    bind_reactions(insert.stmt, 10, message.reactions);
    sqlite3_step(insert.stmt);
}

// Needed beside store_message(), whose insert ignores a key already stored and so never refreshes
// its reactions. An empty list writes NULL and clears the earlier ones. A message without an id is
// skipped, and an id not stored matches no row and is not reported.
void DmHistory::store_reactions(const AppState::DmDisplayMessage& message) {
    if (!db || message.message_id == 0) return;
    Statement update(db, kUpdateReactions);
    if (!update) return;
    bind_reactions(update.stmt, 1, message.reactions);
    sqlite3_bind_int64(update.stmt, 2, static_cast<sqlite3_int64>(message.message_id));
    sqlite3_bind_int64(update.stmt, 3, static_cast<sqlite3_int64>(message.conversation_id));
    if (sqlite3_step(update.stmt) != SQLITE_DONE)
        std::fprintf(stderr, "[DmHistory] Could not keep a message's reactions: %s\n", sqlite3_errmsg(db));
}

void DmHistory::store_read_position(uint64_t conversation_id, uint32_t user_id, uint64_t message_id) {
    if (!db) return;
    Statement upsert(db, kStoreReadPosition);
    if (!upsert) return;
    sqlite3_bind_int64(upsert.stmt, 1, static_cast<sqlite3_int64>(conversation_id));
    sqlite3_bind_int64(upsert.stmt, 2, static_cast<sqlite3_int64>(user_id));
    sqlite3_bind_int64(upsert.stmt, 3, static_cast<sqlite3_int64>(message_id));
    if (sqlite3_step(upsert.stmt) != SQLITE_DONE)
        std::fprintf(stderr, "[DmHistory] Could not keep a read position: %s\n", sqlite3_errmsg(db));
}

// The table's primary key allows one row per conversation and user, so no entry of the nested map
// is overwritten.
DmHistory::ReadPositions DmHistory::load_read_positions() {
    ReadPositions out;
    if (!db) return out;
    Statement select(db, kSelectReadPositions);
    if (!select) return out;
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW)
        out[static_cast<uint64_t>(sqlite3_column_int64(select.stmt, 0))]
           [static_cast<uint32_t>(sqlite3_column_int64(select.stmt, 1))] =
               static_cast<uint64_t>(sqlite3_column_int64(select.stmt, 2));
    report_read_end(db, rc);
    return out;
}

void DmHistory::drop_local_copy(const AppState::DmDisplayMessage& numbered) {
    Statement find(db, kFindLocalCopy);
    if (!find) return;
    sqlite3_bind_int64(find.stmt, 1, static_cast<sqlite3_int64>(numbered.conversation_id));
    sqlite3_bind_int64(find.stmt, 2, static_cast<sqlite3_int64>(numbered.sender_id));
    bind_text(find.stmt, 3, numbered.content);
    sqlite3_bind_int64(find.stmt, 4, static_cast<sqlite3_int64>(numbered.message_id));
    // No match is the usual case for other people's messages and for repeated deliveries; the
    // numbered row is then simply inserted.
    if (sqlite3_step(find.stmt) != SQLITE_ROW) return;
    const sqlite3_int64 key = sqlite3_column_int64(find.stmt, 0);
    Statement remove(db, kDeleteMessage);
    if (!remove) return;
    sqlite3_bind_int64(remove.stmt, 1, key);
    sqlite3_step(remove.stmt);
}

// If BEGIN fails the flag stays false: the following stores commit one by one, and end_batch() has
// nothing to do. Loads in between use the same connection and so see the rows not yet committed.
void DmHistory::begin_batch() {
    if (!db || in_batch_) return;
    in_batch_ = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void DmHistory::end_batch() {
    if (!db || !in_batch_) return;
    in_batch_ = false;
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "[DmHistory] Could not commit the stored messages: %s\n", sqlite3_errmsg(db));
        // A COMMIT refused because the file is busy leaves the transaction open, and the next
        // BEGIN would then fail. Rolling back ends it, at the cost of what the batch stored.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

std::vector<AppState::DmDisplayMessage> DmHistory::load_messages(uint64_t conversation_id, uint64_t limit) {
    if (!db) return {};
    Statement select(db, kSelectMessages);
    if (!select) return {};
    sqlite3_bind_int64(select.stmt, 1, static_cast<sqlite3_int64>(conversation_id));
    bind_limit(select.stmt, 2, limit);
    return read_messages(db, select);
}

// To page back, pass the timestamp of the oldest message already held: the comparison is strict,
// so that message is not returned again.
std::vector<AppState::DmDisplayMessage> DmHistory::load_messages_before(uint64_t conversation_id, int64_t before_ms,
                                                                        uint64_t limit) {
    if (!db) return {};
    Statement select(db, kSelectMessagesBefore);
    if (!select) return {};
    sqlite3_bind_int64(select.stmt, 1, static_cast<sqlite3_int64>(conversation_id));
    sqlite3_bind_int64(select.stmt, 2, before_ms);
    bind_limit(select.stmt, 3, limit);
    return read_messages(db, select);
}

void DmHistory::store_conversation(const DmConversationDescriptor& conversation) {
    if (!db) return;
    Statement insert(db, kInsertConversation);
    if (!insert) return;
    sqlite3_bind_int64(insert.stmt, 1, static_cast<sqlite3_int64>(conversation.conversation_id));
    sqlite3_bind_int(insert.stmt, 2, conversation.is_group ? 1 : 0);
    bind_text(insert.stmt, 3, join_ids(conversation.participant_ids));
    bind_text(insert.stmt, 4, join_names(conversation.participant_names));
    sqlite3_step(insert.stmt);
}

std::vector<DmConversationDescriptor> DmHistory::load_conversations() {
    if (!db) return {};
    Statement select(db, kSelectConversations);
    if (!select) return {};
    std::vector<DmConversationDescriptor> out;
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        DmConversationDescriptor c;
        c.conversation_id = static_cast<uint64_t>(sqlite3_column_int64(select.stmt, 0));
        // Any nonzero value counts as a group; store_conversation() writes 0 or 1.
        c.is_group = sqlite3_column_int64(select.stmt, 1) != 0;
        c.participant_ids = split_ids(column_text(select.stmt, 2));
        c.participant_names = split_names(column_text(select.stmt, 3));
        out.push_back(std::move(c));
    }
    report_read_end(db, rc);
    return out;
}

uint64_t DmHistory::store_note(const std::string& text, int64_t timestamp) {
    if (!db) return 0;
    Statement insert(db, kInsertNote);
    if (!insert) return 0;
    bind_text(insert.stmt, 1, text);
    sqlite3_bind_int64(insert.stmt, 2, timestamp);
    // The last row id still names an earlier note after a failed insert.
    if (sqlite3_step(insert.stmt) != SQLITE_DONE) return 0;
    // AUTOINCREMENT ids start at 1, which leaves 0 free to mean that nothing was stored.
    return static_cast<uint64_t>(sqlite3_last_insert_rowid(db));
}

// An id with no note deletes nothing and is not reported.
void DmHistory::delete_note(uint64_t id) {
    if (!db) return;
    Statement remove(db, kDeleteNote);
    if (!remove) return;
    sqlite3_bind_int64(remove.stmt, 1, static_cast<sqlite3_int64>(id));
    sqlite3_step(remove.stmt);
}

std::vector<AppState::SavedNote> DmHistory::load_notes(uint64_t limit) {
    if (!db) return {};
    Statement select(db, kSelectNotes);
    if (!select) return {};
    bind_limit(select.stmt, 1, limit);
    std::vector<AppState::SavedNote> out;
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        AppState::SavedNote n;
        n.id = static_cast<uint64_t>(sqlite3_column_int64(select.stmt, 0));
        n.content = column_text(select.stmt, 1);
        n.timestamp = sqlite3_column_int64(select.stmt, 2);
        out.push_back(std::move(n));
    }
    report_read_end(db, rc);
    return out;
}

}  // namespace quarn::client
