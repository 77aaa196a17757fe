/*
 * Keeps, per user, the signing keys seen, whether they are trusted or verified, problem counters
 * and a bounded event history. Results of signature checks come in through note_good, note_problem
 * and note_unsigned, and the user's decisions through set_trusted and set_verified; these update
 * the user's record and log through add_event, which marks the book dirty. open replaces the whole
 * book from a line-based text file, and save writes it back when something changed. The lists of
 * counted and unsigned message ids are not saved, so they start empty after open.
 */
#include "client/e2e/signing_key_book.h"

#include <cinttypes>
#include <cstdio>

#include "client/e2e/dm_key_pins.h"
#include "client/e2e/key_book_text.h"
#include "platform/file_replace.h"

namespace quarn::client {

namespace {

constexpr uint64_t kBit63 = 1ull << 63;

std::string hex_or_dash(const std::vector<uint8_t>& bytes) { return bytes.empty() ? std::string("-") : to_hex(bytes); }

}  // namespace

const char* signing_event_label(SigningKeyBook::EventKind kind) {
    // These numbers are the ones written in E lines, so renumbering a kind would change the
    // meaning of saved events. A new kind also needs the upper bound in open raised, or its lines
    // are dropped on reading.
    switch (static_cast<int>(kind)) {
        case 1: return "First key seen (trusted on first use)";
        case 2: return "New key seen (not trusted)";
        case 3: return "You trusted this key";
        case 4: return "You stopped trusting this key";
        case 5: return "Signature did not match the message";
        case 6: return "A file did not match its signature";
        case 7: return "Signed far from the server's time";
        case 8: return "You marked this key as verified";
        case 9: return "You removed the verified mark";
        case 10: return "Unsigned message from a user who signs";
        case 11: return "Several unsigned messages: the user may have stopped signing";
        default: return "?";
    }
}

// ---------------------------------------------------------------------------
// Records and events

SigningKeyBook::UserRecord& SigningKeyBook::user_rec(uint32_t user_id, const std::string& name) {
    // Creates the record if the user is unknown, unlike user(), which only looks. An empty name
    // leaves the known one in place.
    UserRecord& r = users_[user_id];
    if (!name.empty() && name != r.name) {
        r.name = name;
        dirty_ = true;
    }
    return r;
}

const SigningKeyBook::UserRecord* SigningKeyBook::user(uint32_t user_id) const {
    auto it = users_.find(user_id);
    return it == users_.end() ? nullptr : &it->second;
}

bool SigningKeyBook::has_any(uint32_t user_id) const {
    const UserRecord* r = user(user_id);
    return r && !r->keys.empty();
}

bool SigningKeyBook::has_verified(uint32_t user_id) const {
    const UserRecord* r = user(user_id);
    if (!r) return false;
    for (const KeyRecord& k : r->keys)
        if (k.verified) return true;
    return false;
}

// The result points into the book's own record, so don't hold it across calls that change the
// book. Null means an unknown user or a key not recorded for that user.
const SigningKeyBook::KeyRecord* SigningKeyBook::find(uint32_t user_id, const std::vector<uint8_t>& key) const {
    const UserRecord* r = user(user_id);
    if (!r) return nullptr;
    for (const KeyRecord& k : r->keys)
        if (k.key == key) return &k;
    return nullptr;
}

void SigningKeyBook::add_event(UserRecord& record, EventKind kind, const std::vector<uint8_t>& key,
                               uint64_t message_id, uint32_t channel_id, int64_t time) {
    record.events.push_back(Event{time, kind, message_id, channel_id, key});
    // The oldest event goes first once the history is full; the counters in the record are not
    // lowered with it.
    if (record.events.size() > kMaxEvents) record.events.pop_front();
    dirty_ = true;
}

SigningKeyBook::KeyRecord& SigningKeyBook::note_good(uint32_t user_id, const std::string& name,
                                                     const std::vector<uint8_t>& key, uint64_t message_id,
                                                     uint32_t channel_id, int64_t seen_at, int64_t message_time) {
    UserRecord& r = user_rec(user_id, name);
    // A newer signed message ends a run of unsigned ones, so note_unsigned starts counting afresh.
    // An older message read late leaves the run alone.
    if (r.last_signed_at < message_time) {
        r.last_signed_at = message_time;
        r.unsigned_ids.clear();
        dirty_ = true;
    }
    KeyRecord* rec = nullptr;
    for (KeyRecord& k : r.keys)
        if (k.key == key) rec = &k;
    if (!rec) {
        KeyRecord k;
        k.key = key;
        // Only a user's first recorded key is trusted by itself. This has to be read before the
        // push_back below, after which the list is no longer empty. A key entered earlier through
        // set_trusted also counts, so a different key then arrives as NewKey, untrusted.
        k.trusted = r.keys.empty();
        k.first_seen = seen_at;
        k.first_message = message_id;
        k.first_channel = channel_id;
        const bool trusted = k.trusted;
        r.keys.push_back(std::move(k));
        rec = &r.keys.back();
        add_event(r, trusted ? EventKind::FirstKey : EventKind::NewKey, key, message_id, channel_id, seen_at);
    }
    bool counts = false;
    // Counts a message once per key even if it is shown again. Ids with the top bit set are
    // remembered one by one, in a set shared by all users; the others are compared with the
    // highest id counted for this key. Ids 10, 12, 11 in that order give a count of 2, because 11
    // is below 12, and id 0 is not counted.
    if (message_id & kBit63) {
        counts = counted_ids_.insert(message_id).second;
    } else if (message_id > rec->last_message) {
        rec->last_message = message_id;
        counts = true;
    }
    if (counts) {
        rec->last_seen = seen_at;
        ++rec->messages;
        dirty_ = true;
    }
    return *rec;
}

void SigningKeyBook::note_problem(uint32_t user_id, const std::string& name, EventKind kind,
                                  const std::vector<uint8_t>& key, uint64_t message_id, uint32_t channel_id,
                                  int64_t time) {
    UserRecord& r = user_rec(user_id, name);
    // The same kind for the same message is recorded once, so redrawing or rereading a message
    // doesn't raise the counters. The check reaches only as far back as the events still kept.
    for (const Event& e : r.events)
        if (e.kind == kind && e.message_id == message_id) return;
    if (kind == EventKind::BadSignature) ++r.bad_signatures;
    else if (kind == EventKind::BadFile) ++r.bad_files;
    else if (kind == EventKind::FarOffTime) ++r.far_off_times;
    // Also sets dirty_, which covers the counters raised above.
    add_event(r, kind, key, message_id, channel_id, time);
}

// Returns true when this unsigned message should be pointed out. After three or more counted
// signed messages, the first five unsigned ones newer than the last signed one give true and an
// UnsignedMessage event each; the sixth gives one StoppedSigning event and false, and later ones
// give false with no event.
bool SigningKeyBook::note_unsigned(uint32_t user_id, const std::string& name, uint64_t message_id,
                                   uint32_t channel_id, int64_t message_time, int64_t now) {
    auto it = users_.find(user_id);
    if (it == users_.end() || it->second.keys.empty()) return false;
    UserRecord& r = it->second;
    uint64_t total = 0;
    for (const KeyRecord& k : r.keys) total += k.messages;
    // The total runs over all the user's keys. A message no newer than the last signed one is
    // passed over: with last_signed_at 1000, a message of time 900 gives false.
    if (total < 3 || r.last_signed_at >= message_time) return false;
    // A message asked about again gets its first answer: true for positions 0 to 4, false for the
    // sixth, with nothing recorded twice.
    for (size_t i = 0; i < r.unsigned_ids.size(); ++i)
        if (r.unsigned_ids[i] == message_id) return i < 5;
    // Six stored ids mean StoppedSigning has been logged; the list stays at that size until
    // note_good clears it.
    if (r.unsigned_ids.size() > 5) return false;
    r.unsigned_ids.push_back(message_id);
    if (!name.empty() && name != r.name) {
        r.name = name;
        dirty_ = true;
    }
    if (r.unsigned_ids.size() <= 5) {
        note_problem(user_id, name, EventKind::UnsignedMessage, {}, message_id, channel_id, now);
        return true;
    }
    add_event(r, EventKind::StoppedSigning, {}, message_id, channel_id, now);
    return false;
}

void SigningKeyBook::set_trusted(uint32_t user_id, const std::vector<uint8_t>& key, bool trusted, int64_t time,
                                 uint64_t message_id, uint32_t channel_id) {
    // open drops keys of any other length, so such a record would not survive a reload.
    if (key.size() != 32) return;
    UserRecord& r = user_rec(user_id, "");
    KeyRecord* rec = nullptr;
    for (KeyRecord& k : r.keys)
        if (k.key == key) rec = &k;
    // A decision may come before any signed message from this key, so the record is created here,
    // with the message and channel the caller names.
    if (!rec) {
        KeyRecord k;
        k.key = key;
        k.first_seen = time;
        k.first_message = message_id;
        k.first_channel = channel_id;
        r.keys.push_back(std::move(k));
        rec = &r.keys.back();
        dirty_ = true;
    }
    if (rec->trusted == trusted) return;
    rec->trusted = trusted;
    // Withdrawing trust also withdraws the verified mark, without a separate KeyUnverified event.
    if (!trusted) rec->verified = false;
    add_event(r, trusted ? EventKind::KeyTrusted : EventKind::KeyUntrusted, key, message_id, channel_id, time);
}

void SigningKeyBook::set_verified(uint32_t user_id, const std::vector<uint8_t>& key, bool verified, int64_t time) {
    if (key.size() != 32) return;
    // Verifying implies trust, so an untrusted key logs KeyTrusted and then KeyVerified. Removing
    // the mark leaves the trust as it is. The zeros stand for no message and no channel.
    if (verified) set_trusted(user_id, key, true, time, 0, 0);
    // Looked up only now because set_trusted may just have created the record; removing a mark
    // from an unknown user creates nothing.
    auto it = users_.find(user_id);
    if (it == users_.end()) return;
    UserRecord& r = it->second;
    for (KeyRecord& k : r.keys) {
        if (k.key != key || k.verified == verified) continue;
        k.verified = verified;
        add_event(r, verified ? EventKind::KeyVerified : EventKind::KeyUnverified, key, 0, 0, time);
    }
}

// ---------------------------------------------------------------------------
// File

bool SigningKeyBook::save() {
    if (!dirty_ || path_.empty()) return true;
    std::string out = "JEV-KEYBOOK 2\n";
    char buf[256];
    for (const auto& [id, r] : users_) {
        std::snprintf(buf, sizeof buf, "U %u %u %u %u ", id, r.bad_signatures, r.bad_files, r.far_off_times);
        out += buf;
        // The name goes out as hex so that spaces or line breaks in it can't split the line. Like
        // the keys, it is appended outside buf because its length has no bound here.
        out += r.name.empty() ? std::string("-") : to_hex(std::vector<uint8_t>(r.name.begin(), r.name.end()));
        out += ' ' + std::to_string(r.last_signed_at) + '\n';
        for (const KeyRecord& k : r.keys) {
            std::snprintf(buf, sizeof buf, "K %u %d ", id, k.trusted ? 1 : 0);
            out += buf;
            out += hex_or_dash(k.key);
            std::snprintf(buf, sizeof buf, " %" PRId64 " %" PRIu64 " %u %" PRId64 " %u %" PRIu64 " %d\n", k.first_seen,
                          k.first_message, k.first_channel, k.last_seen, k.messages, k.last_message, k.verified ? 1 : 0);
            out += buf;
        }
        for (const Event& e : r.events) {
            std::snprintf(buf, sizeof buf, "E %u %" PRId64 " %u %" PRIu64 " %u ", id, e.at, unsigned(e.kind),
                          e.message_id, e.channel_id);
            out += buf;
            out += hex_or_dash(e.key) + '\n';
        }
    }
    // dirty_ is cleared only after the file is replaced, so a failed save can be repeated.
    if (!platform::replace_file(path_, out)) return false;
    dirty_ = false;
    return true;
}

void SigningKeyBook::open(const std::string& path) {
    path_ = path;
    dirty_ = false;
    users_.clear();
    counted_ids_.clear();
    if (path.empty()) return;
    std::string text;
    const book_text::BookFile got = book_text::read_book(path, text);
    if (got == book_text::BookFile::Refused) path_.clear();  // so that it is never saved over
    if (got != book_text::BookFile::Read) return;
    using book_text::parse_number;
    for (std::string_view line : book_text::split_lines(text)) {
        const auto w = book_text::split_words(line);
        // The header line is skipped without looking at its version number; the lines are told
        // apart by their first word and their word count.
        if (w.empty() || w[0] == "JEV-KEYBOOK") continue;
        uint32_t id = 0;
        if (w[0] == "U") {
            uint32_t bad_sig = 0, bad_files = 0, far_off = 0;
            if (w.size() < 6 || !parse_number(w[1], id) || !parse_number(w[2], bad_sig) ||
                !parse_number(w[3], bad_files) || !parse_number(w[4], far_off))
                continue;
            // Indexing creates the user when needed, so K and E lines load even without a U line
            // before them.
            UserRecord& r = users_[id];
            r.bad_signatures = bad_sig;
            r.bad_files = bad_files;
            r.far_off_times = far_off;
            if (w[5] != "-") {
                const std::vector<uint8_t> name = from_hex(w[5]);
                r.name.assign(name.begin(), name.end());
            }
            int64_t last_signed = 0;
            // The last signed time is optional: a U line of six words still loads and leaves it at
            // its default.
            if (w.size() > 6 && parse_number(w[6], last_signed)) r.last_signed_at = last_signed;
        } else if (w[0] == "K") {
            KeyRecord k;
            uint64_t trusted = 0, verified = 0;
            if (w.size() < 10 || !parse_number(w[1], id) || !parse_number(w[2], trusted) ||
                !parse_number(w[4], k.first_seen) || !parse_number(w[5], k.first_message) ||
                !parse_number(w[6], k.first_channel) || !parse_number(w[7], k.last_seen) ||
                !parse_number(w[8], k.messages) || !parse_number(w[9], k.last_message))
                continue;
            k.key = from_hex(w[3]);
            if (k.key.size() != 32) continue;
            k.trusted = trusted != 0;
            // The verified flag is the eleventh word and optional; a ten-word K line loads as not
            // verified.
            k.verified = w.size() > 10 && parse_number(w[10], verified) && verified != 0;
            users_[id].keys.push_back(std::move(k));
        } else if (w[0] == "E") {
            Event e;
            uint32_t kind = 0;
            if (w.size() < 7 || !parse_number(w[1], id) || !parse_number(w[2], e.at) || !parse_number(w[3], kind) ||
                !parse_number(w[4], e.message_id) || !parse_number(w[5], e.channel_id))
                continue;
            // Checked before the cast so that no event holds a value outside the known kinds.
            if (kind < 1 || kind > 11) continue;
            e.kind = static_cast<EventKind>(kind);
            if (w[6] != "-") e.key = from_hex(w[6]);
            auto& events = users_[id].events;
            events.push_back(std::move(e));
            // Applies the same limit as add_event. Events are saved oldest first, so the newest
            // ones are kept.
            if (events.size() > kMaxEvents) events.pop_front();
        } else {
            // The older one-key line: user id, key, first seen and an optional first message.
            KeyRecord k;
            if (w.size() < 3 || !parse_number(w[0], id) || !parse_number(w[2], k.first_seen)) continue;
            k.key = from_hex(w[1]);
            if (k.key.size() != 32) continue;
            if (w.size() > 3 && !parse_number(w[3], k.first_message)) k.first_message = 0;
            // These lines carry no trust flag, so their key is taken as trusted. Setting dirty_
            // makes the next save write it as a K line.
            k.trusted = true;
            users_[id].keys.push_back(std::move(k));
            dirty_ = true;
        }
    }
}

}  // namespace quarn::client
