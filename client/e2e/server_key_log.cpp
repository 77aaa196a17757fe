#include "client/e2e/server_key_log.h"

#include <algorithm>

#include "client/e2e/key_book_text.h"
#include "platform/file_replace.h"

namespace quarn::client {

namespace {

bool one_word(const std::string& s) {
    return !s.empty() && s.find_first_of(" \t\n\r") == std::string::npos;
}

// Written signed; an unsigned 64-bit value is taken as the signed value it encodes.
bool parse_time(std::string_view word, int64_t& out) {
    if (book_text::parse_number(word, out)) return true;
    uint64_t u = 0;
    if (!book_text::parse_number(word, u)) return false;
    out = static_cast<int64_t>(u);
    return true;
}

}  // namespace

void ServerKeyLog::open(const std::string& path) {
    path_ = path;
    entries_.clear();
    dirty_ = false;
    if (path.empty()) return;
    std::string text;
    const book_text::BookFile got = book_text::read_book(path, text);
    if (got == book_text::BookFile::Refused) path_.clear();  // so that it is never saved over
    if (got != book_text::BookFile::Read) return;
    for (std::string_view line : book_text::split_lines(text)) {
        const auto w = book_text::split_words(line);
        if (w.size() < 7 || w[0] != "S") continue;
        uint64_t port = 0, count = 0;
        int64_t first = 0, last = 0;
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
    if (!dirty_ || path_.empty()) return true;
    std::string out;
    for (const Entry& e : entries_) {
        out += "S " + e.host + ' ' + std::to_string(e.port) + ' ' + e.fingerprint + ' ' + std::to_string(e.first_seen) +
               ' ' + std::to_string(e.last_seen) + ' ' + std::to_string(e.count) + '\n';
    }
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

}  // namespace quarn::client
