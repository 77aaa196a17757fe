#include "client/chat/chat_effect.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quarn::client::ui {

namespace {

struct PrefixRow {
    std::string_view prefix;
    uint32_t kind;
};

// Tried in this order; the first match wins.
constexpr PrefixRow kEffectTable[] = {
    {"yellow:", 1},  {"red:", 2},     {"green:", 3},   {"cyan:", 4},   {"purple:", 5},  {"white:", 6},
    {"blue:", 7},    {"orange:", 8},  {"pink:", 9},    {"gold:", 10},  {"flash1:", 11}, {"flash2:", 12},
    {"flash3:", 13}, {"glow1:", 14},  {"glow2:", 15},  {"glow3:", 16}, {"rainbow:", 17},
};

constexpr const char* kMessageFxNames[] = {"", "confetti", "fireworks", "snow", "slam", "shake", "glow"};
constexpr const char* kWordFxNames[] = {"wave", "shake", "bounce", "pulse", "rainbow", "big"};

// The C locale's tolower, without the call.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool prefix_matches(std::string_view s, std::string_view prefix) {
    const size_t n = prefix.size();
    if (s.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(s[i]) != prefix[i]) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes taken by a leading effect marker (and the one space after it), 0 when there is none.
size_t marker_length(const std::string& text, size_t from, MessageEffect& effect) {
    if (text.size() < from + 5 || text[from] != '{' || text.compare(from, 4, "{fx:") != 0) return 0;
    const size_t close = text.find('}', from + 4);
    if (close == std::string::npos) return 0;
    const std::string_view name(text.data() + from + 4, close - from - 4);
    for (uint32_t i = 1; i < 7; ++i) {
        if (name != kMessageFxNames[i]) continue;
        effect = static_cast<MessageEffect>(i);
        size_t end = close + 1;
        if (end < text.size() && text[end] == ' ') ++end;
        return end - from;
    }
    return 0;
}

}  // namespace

std::string strip_message_effect(const std::string& text, MessageEffect& effect) {
    return text.substr(marker_length(text, 0, effect));
}

namespace {

// Reads the prefix and marker into `out` (all but its text) and returns where the text proper starts.
size_t read_styling(const std::string& text, ParsedChatText& out) {
    MessageEffect effect = MessageEffectNone;
    // Offsets into `text` instead of copies: this runs for every message that arrives.
    const size_t front = marker_length(text, 0, effect);
    const bool marker_in_front = effect != MessageEffectNone;
    const std::string_view r(text.data() + front, text.size() - front);

    size_t skip = 0;
    // Every prefix, named or hex, ends in a colon within its first 8 bytes.
    const bool colon = std::memchr(r.data(), ':', std::min<size_t>(r.size(), 8)) != nullptr;
    for (const PrefixRow& row : kEffectTable) {
        if (!colon) break;
        if (!prefix_matches(r, row.prefix)) continue;
        out.kind = static_cast<ChatEffect>(row.kind);
        skip = row.prefix.size();
        break;
    }
    if (colon && out.kind == ChatEffectNone && r.size() >= 8 && r[6] == ':') {
        uint32_t rgb = 0;
        bool hex = true;
        for (int i = 0; i < 6 && hex; ++i) {
            const int v = hex_value(r[i]);
            hex = v >= 0;
            rgb = (rgb << 4) | uint32_t(v < 0 ? 0 : v);
        }
        if (hex) {
            out.kind = ChatEffectCustomColor;
            out.color = ChatColor{float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                                  float(rgb & 0xFF) / 255.0f, 1.0f};
            skip = 7;
        }
    }
    size_t start = front + skip;
    if (!marker_in_front) start += marker_length(text, start, effect);
    out.effect = effect;
    return start;
}

// Drops a character that a byte cap left incomplete at the end of `s`.
void drop_split_tail(std::string& s) {
    for (size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len > back) s.erase(s.size() - back);
        return;
    }
}

}  // namespace

ParsedChatText parse_chat_effect(const std::string& text) {
    ParsedChatText out;
    const size_t start = read_styling(text, out);
    out.text.assign(text, start, std::string::npos);
    return out;
}

const char* message_effect_name(MessageEffect e) {
    const uint32_t i = static_cast<uint32_t>(e);
    return i >= 1 && i <= 6 ? kMessageFxNames[i] : "";
}

bool find_word_fx(const std::string& text, uint64_t from, int& kind, uint64_t& open, uint64_t& content_begin,
                  uint64_t& close) {
    // Names are matched in place: no string is built per brace and name tried.
    const std::string_view t(text);
    char closing[16] = "{/";
    for (size_t p = t.find('{', from); p != std::string_view::npos; p = t.find('{', p + 1)) {
        for (int k = 0; k < 6; ++k) {
            const std::string_view name(kWordFxNames[k]);
            const size_t begin = p + 1 + name.size() + 1;
            if (begin > t.size() || t.compare(p + 1, name.size(), name) != 0 || t[p + 1 + name.size()] != '}') continue;
            std::memcpy(closing + 2, name.data(), name.size());
            closing[2 + name.size()] = '}';
            const size_t end = t.find(std::string_view(closing, name.size() + 3), begin);
            if (end == std::string_view::npos || end == begin) continue;
            kind = k;
            open = p;
            content_begin = begin;
            close = end;
            return true;
        }
    }
    return false;
}

const char* word_fx_name(int kind) { return kind >= 0 && kind < 6 ? kWordFxNames[kind] : ""; }

std::string strip_word_effects(std::string&& text) {
    if (text.find('{') == std::string::npos) return std::move(text);
    return strip_word_effects(static_cast<const std::string&>(text));
}

std::string strip_word_effects(const std::string& text) {
    if (text.find('{') == std::string::npos) return text;
    std::string out;
    uint64_t pos = 0;
    int kind = 0;
    uint64_t open = 0, begin = 0, close = 0;
    while (find_word_fx(text, pos, kind, open, begin, close)) {
        out.append(text, pos, open - pos);
        out.append(text, begin, close - begin);
        pos = close + std::strlen(kWordFxNames[kind]) + 3;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string chat_preview(const std::string& text, size_t max_bytes) {
    std::string out;
    chat_preview_into(text, max_bytes, out);
    return out;
}

void chat_preview_into(const std::string& text, size_t max_bytes, std::string& out) {
    // Most texts have no prefix (every one ends in a colon within 8 bytes), no marker and no
    // word effect (both start with a brace): then the preview is the text's head.
    if (!text.empty() && std::memchr(text.data(), ':', std::min<size_t>(text.size(), 8)) == nullptr &&
        std::memchr(text.data(), '{', text.size()) == nullptr) {
        out.assign(text, 0, std::min(max_bytes, text.size()));
        if (text.size() > max_bytes) drop_split_tail(out);
        return;
    }
    ParsedChatText styling;
    uint64_t pos = read_styling(text, styling);
    out.clear();
    out.reserve(std::min(max_bytes, text.size() - pos));
    // Appends at most what still fits under the cap.
    bool cut = false;
    const auto take = [&](uint64_t from, uint64_t n) {
        const uint64_t room = max_bytes - out.size();
        if (n > room) cut = true;
        out.append(text, from, std::min<uint64_t>(n, room));
    };
    int kind = 0;
    uint64_t open = 0, begin = 0, close = 0;
    while (out.size() < max_bytes && find_word_fx(text, pos, kind, open, begin, close)) {
        take(pos, open - pos);
        take(begin, close - begin);
        pos = close + std::strlen(kWordFxNames[kind]) + 3;
    }
    take(pos, text.size() - pos);
    if (cut) drop_split_tail(out);
}

}  // namespace quarn::client::ui
