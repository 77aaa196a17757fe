/*
 * Keeps a record per channel and user in memory and mirrors it to a text file, one line per
 * member. Changes only set dirty_; nothing reaches the disk until save is called. Since open
 * discards what is in memory, it belongs before the first note.
 */
#include "client/e2e/channel_member_log.h"

#include <unordered_set>

#include "client/e2e/dm_key_pins.h"
#include "client/e2e/key_book_text.h"
#include "platform/file_replace.h"

namespace quarn::client {

void ChannelMemberLog::open(const std::string& path) {
    path_ = path;
    dirty_ = false;
    channels_.clear();
    if (path.empty()) return;
    std::string text;
    const book_text::BookFile got = book_text::read_book(path, text);
    if (got == book_text::BookFile::Refused) path_.clear();  // so that it is never saved over
    if (got != book_text::BookFile::Read) return;
    for (std::string_view line : book_text::split_lines(text)) {
        const auto w = book_text::split_words(line);
        // A malformed line is skipped alone, and the next successful save drops it from the file.
        // "M 7 42 1000 1 0 416e6e" reads as channel 7, user 42, seen at 1000, new, not gone, name
        // "Ann".
        if (w.size() < 7 || w[0] != "M") continue;
        uint32_t channel = 0, user = 0;
        int64_t seen_at = 0;
        uint64_t is_new = 0, gone = 0;
        if (!book_text::parse_number(w[1], channel) || !book_text::parse_number(w[2], user) ||
            !book_text::parse_number(w[3], seen_at) || !book_text::parse_number(w[4], is_new) ||
            !book_text::parse_number(w[5], gone))
            continue;
        Member m;
        // "-" and any word that is not whole hex pairs give an empty name.
        if (w[6].size() > 1) {
            const std::vector<uint8_t> name = from_hex(w[6]);
            m.name.assign(name.begin(), name.end());
        }
        m.seen_at = seen_at;
        m.is_new = is_new != 0;
        m.gone = gone != 0;
        channels_[channel][user] = std::move(m);
    }
}

bool ChannelMemberLog::save() {
    if (!dirty_ || path_.empty()) return true;
    std::string out;
    for (const auto& [channel, members] : channels_) {
        for (const auto& [user, m] : members) {
            out += "M " + std::to_string(channel) + ' ' + std::to_string(user) + ' ' + std::to_string(m.seen_at) + ' ' +
                   (m.is_new ? '1' : '0') + ' ' + (m.gone ? '1' : '0') + ' ';
            // Hex keeps a name with spaces or line breaks a single word. An empty name needs the
            // "-", or the line would have six words and open would skip it.
            out += m.name.empty() ? std::string("-") : to_hex(std::vector<uint8_t>(m.name.begin(), m.name.end()));
            out += '\n';
        }
    }
    // On failure dirty_ stays set, so the next save tries again.
    if (!platform::replace_file(path_, out)) return false;
    dirty_ = false;
    return true;
}

// The list must be complete, as whoever is missing from it is marked gone. Users 1 and 2 first
// return nothing; then 1 and 3 return 3's name and mark 2 gone; then 1, 2 and 3 return 2's name.
std::vector<std::string> ChannelMemberLog::note(uint32_t channel_id,
                                                const std::vector<std::pair<uint32_t, std::string>>& members,
                                                int64_t now_ms) {
    std::vector<std::string> arrived;
    // Has to be asked before the [] below, which creates the entry.
    const bool known = channels_.count(channel_id) != 0;
    Members& book = channels_[channel_id];
    if (!known) dirty_ = true;
    std::unordered_set<uint32_t> present;
    for (const auto& [user_id, name] : members) {
        if (!present.insert(user_id).second) continue;
        auto it = book.find(user_id);
        if (it == book.end()) {
            book[user_id] = Member{name, now_ms, known, false};
            if (known) arrived.push_back(name);
            dirty_ = true;
            continue;
        }
        Member& m = it->second;
        // A returning member gets a new seen_at, but the stored name stays the first one, while
        // the caller receives the current one.
        if (m.gone) {
            m.is_new = true;
            m.gone = false;
            m.seen_at = now_ms;
            arrived.push_back(name);
            dirty_ = true;
        }
    }
    for (auto& [user_id, m] : book) {
        if (present.count(user_id) || m.gone) continue;
        // Marked rather than erased, so that a later return is recognised.
        m.gone = true;
        dirty_ = true;
    }
    return arrived;
}

void ChannelMemberLog::mark_seen(uint32_t channel_id) {
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) return;
    // Clears the flag of members who are gone as well.
    for (auto& [user_id, m] : it->second) {
        if (!m.is_new) continue;
        m.is_new = false;
        dirty_ = true;
    }
}

// Points into the live map: later calls to note and mark_seen show through it, and open
// invalidates it.
const ChannelMemberLog::Members* ChannelMemberLog::channel(uint32_t channel_id) const {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : &it->second;
}

}  // namespace quarn::client
