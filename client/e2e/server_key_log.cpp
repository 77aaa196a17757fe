/*
 * Keeps a text log of server key sightings and per-server marks. open replaces both lists with
 * what the file holds; note, note_tls_reach and allow_plaintext change them in memory and set
 * dirty_, and nothing reaches the file until save rewrites it whole. The queries scan the lists
 * and match host and port exactly as given.
 */
#include "client/e2e/server_key_log.h"

#include <algorithm>

#include "client/e2e/key_book_text.h"
#include "platform/file_replace.h"

namespace quarn::client {

namespace {

// Records are split into words when read back, so white space inside a field would shift every
// field after it.
bool one_word(const std::string& s) {
    return !s.empty() && s.find_first_of(" \t\n\r") == std::string::npos;
}

// Written signed; an unsigned 64-bit value is taken as the signed value it encodes.
bool parse_time(std::string_view word, int64_t& out) {
    if (book_text::parse_number(word, out)) return true;
    uint64_t u = 0;
    if (!book_text::parse_number(word, u)) return false;
    // 18446744073709551615, for example, becomes -1.
    out = static_cast<int64_t>(u);
    return true;
}

}  // namespace

void ServerKeyLog::open(const std::string& path) {
    path_ = path;
    entries_.clear();
    marks_.clear();
    dirty_ = false;
    if (path.empty()) return;
    std::string text;
    const book_text::BookFile got = book_text::read_book(path, text);
    if (got == book_text::BookFile::Refused) path_.clear();  // so that it is never saved over
    if (got != book_text::BookFile::Read) return;
    for (std::string_view line : book_text::split_lines(text)) {
        const auto w = book_text::split_words(line);
        // Marks can have just four words, so they are taken before the seven-word check below
        // drops them. A malformed line is skipped and is gone from the file after the next save.
        if (w.size() >= 4 && (w[0] == "T" || w[0] == "P")) {
            uint64_t port = 0;
            int64_t time = 0;
            if (!book_text::parse_number(w[2], port) || port > 65535 || !parse_time(w[3], time)) continue;
            marks_.push_back(Mark{w[0][0], std::string(w[1]), static_cast<uint16_t>(port), time});
            continue;
        }
        if (w.size() < 7 || w[0] != "S") continue;
        uint64_t port = 0, count = 0;
        int64_t first = 0, last = 0;
        // The port range is checked before narrowing to 16 bits; without that, 65979 would be
        // stored as 443.
        if (!book_text::parse_number(w[2], port) || port > 65535 || !parse_time(w[4], first) ||
            !parse_time(w[5], last) || !book_text::parse_number(w[6], count))
            continue;
        Entry e;
        e.host = std::string(w[1]);
        e.port = static_cast<uint16_t>(port);
        e.fingerprint = std::string(w[3]);
        e.first_seen = first;
        e.last_seen = last;
        e.count = static_cast<uint32_t>(count);
        entries_.push_back(std::move(e));
    }
}

void ServerKeyLog::note(const std::string& host, uint16_t port, const std::string& fingerprint, int64_t now) {
    if (!one_word(host) || !one_word(fingerprint)) return;
    // The fingerprint is part of the match: logins showing A, A, B leave A with count 2 and B as a
    // second entry with count 1.
    for (Entry& e : entries_) {
        if (e.host == host && e.port == port && e.fingerprint == fingerprint) {
            ++e.count;
            e.last_seen = now;
            dirty_ = true;
            return;
        }
    }
    entries_.push_back(Entry{host, port, fingerprint, now, now, 1});
    dirty_ = true;
}

bool ServerKeyLog::save() {
    // With an empty path the changes stay in memory and the call still reports success.
    if (!dirty_ || path_.empty()) return true;
    std::string out;
    for (const Entry& e : entries_) {
        out += "S " + e.host + ' ' + std::to_string(e.port) + ' ' + e.fingerprint + ' ' + std::to_string(e.first_seen) +
               ' ' + std::to_string(e.last_seen) + ' ' + std::to_string(e.count) + '\n';
    }
    for (const Mark& m : marks_)
        out += std::string(1, m.tag) + ' ' + m.host + ' ' + std::to_string(m.port) + ' ' + std::to_string(m.time) + '\n';
    // A failed write leaves dirty_ set, so a later save tries again.
    if (!platform::replace_file(path_, out)) return false;
    dirty_ = false;
    return true;
}

std::vector<ServerKeyLog::Entry> ServerKeyLog::for_server(const std::string& host, uint16_t port) const {
    std::vector<Entry> out;
    for (const Entry& e : entries_)
        if (e.host == host && e.port == port) out.push_back(e);
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.first_seen < b.first_seen; });
    return out;
}

bool ServerKeyLog::has_mark(char tag, const std::string& host, uint16_t port) const {
    for (const Mark& m : marks_)
        if (m.tag == tag && m.host == host && m.port == port) return true;
    return false;
}

void ServerKeyLog::add_mark(char tag, const std::string& host, uint16_t port, int64_t now) {
    // A repeated mark keeps its first time and causes no write.
    if (!one_word(host) || has_mark(tag, host, port)) return;
    marks_.push_back(Mark{tag, host, port, now});
    dirty_ = true;
}

void ServerKeyLog::note_tls_reach(const std::string& host, uint16_t port, int64_t now) { add_mark('T', host, port, now); }

void ServerKeyLog::allow_plaintext(const std::string& host, uint16_t port, int64_t now) { add_mark('P', host, port, now); }

bool ServerKeyLog::reached_over_tls(const std::string& host, uint16_t port) const {
    if (has_mark('T', host, port)) return true;
    // A key entry counts as proof of TLS even when the server has no T mark.
    for (const Entry& e : entries_)
        if (e.host == host && e.port == port) return true;
    return false;
}

// Looks at the P mark alone, so it can be true for a server that reached_over_tls also reports; a
// fallback has to ask both.
bool ServerKeyLog::plaintext_allowed(const std::string& host, uint16_t port) const { return has_mark('P', host, port); }

}  // namespace quarn::client
