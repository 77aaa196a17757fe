/*
 * Keeps unsent texts in memory, one per channel and one per direct conversation, and moves them to
 * and from a text file with one draft per line. Setting an empty text erases the entry, so an
 * empty result from a getter means there is no draft. Changes reach the disk only through save,
 * and load drops whatever is in memory before it reads. Escaping keeps a draft of several lines on
 * one line of the file.
 */
#include "client/dm/drafts.h"

#include <cstdio>
#include <fstream>

#include "platform/file_replace.h"

namespace quarn::client {

namespace {

// The backslash is escaped too, or a typed backslash followed by "n" would come back as a line
// break. It is written as two backslashes and "n", which unescape turns back into the original two
// characters.
std::string escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// Reads pairs from left to right. An unknown pair, or a lone backslash at the end, is kept as it
// stands.
std::string unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (n == '\\') { out += '\\'; ++i; continue; }
            if (n == 'n') { out += '\n'; ++i; continue; }
            if (n == 'r') { out += '\r'; ++i; continue; }
        }
        out += s[i];
    }
    return out;
}

// Stops at the first character that is no digit, so "ch:12x" gives 12. No digits give 0, which
// load takes as no id and skips.
uint64_t leading_decimal(const std::string& s, size_t from) {
    uint64_t v = 0;
    for (size_t i = from; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + uint64_t(s[i] - '0');
    return v;
}

}  // namespace

std::string Drafts::get_channel(uint32_t channel_id) const {
    auto it = channels.find(channel_id);
    return it == channels.end() ? std::string() : it->second;
}

std::string Drafts::get_dm(uint64_t conversation_id) const {
    auto it = dms.find(conversation_id);
    return it == dms.end() ? std::string() : it->second;
}

void Drafts::set_channel(uint32_t channel_id, const std::string& text) {
    if (text.empty()) channels.erase(channel_id);
    else channels[channel_id] = text;
}

void Drafts::set_dm(uint64_t conversation_id, const std::string& text) {
    if (text.empty()) dms.erase(conversation_id);
    else dms[conversation_id] = text;
}

void Drafts::load() {
    // Cleared before the file is opened, so a missing file leaves no drafts and not the old ones.
    channels.clear();
    dms.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        // A carriage return inside a draft is stored escaped, so a raw one here can only belong to
        // the line ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first '=' ends the key and later ones belong to the text: "dm:5=a=b" gives
        // conversation 5 the draft "a=b".
        const size_t eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = unescape(line.substr(eq + 1));
        if (value.empty() || key.size() < 3) continue;
        if (key.compare(0, 3, "ch:") == 0) {
            const uint32_t id = uint32_t(leading_decimal(key, 3));
            if (id != 0) channels[id] = value;
        } else if (key.compare(0, 3, "dm:") == 0) {
            const uint64_t id = leading_decimal(key, 3);
            if (id != 0) dms[id] = value;
        }
    }
}

void Drafts::save() const {
    std::string out;
    for (const auto& [id, text] : channels)
        if (!text.empty()) out += "ch:" + std::to_string(id) + '=' + escape(text) + '\n';
    for (const auto& [id, text] : dms)
        if (!text.empty()) out += "dm:" + std::to_string(id) + '=' + escape(text) + '\n';
    // Drafts of direct messages are their unsent plain text: the file is the user's alone. It is
    // replaced whole, so a save cut short (the program killed while quitting, a full disk)
    // leaves the drafts of the last save as they were.
    platform::replace_file(path, out, 0600);
}

}  // namespace quarn::client
