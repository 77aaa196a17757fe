#include "client/chat/chat_effect.h"

#include <cctype>
#include <cstring>

namespace quarn::client::ui {

namespace {

struct PrefixRow {
    const char* prefix;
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

bool prefix_matches(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string strip_message_effect(const std::string& text, MessageEffect& effect) {
    if (text.size() < 5 || text.compare(0, 4, "{fx:") != 0) return text;
    const size_t close = text.find('}', 4);
    if (close == std::string::npos) return text;
    const std::string name = text.substr(4, close - 4);
    for (uint32_t i = 1; i < 7; ++i) {
        if (name != kMessageFxNames[i]) continue;
        effect = static_cast<MessageEffect>(i);
        size_t rest = close + 1;
        if (rest < text.size() && text[rest] == ' ') ++rest;
        return text.substr(rest);
    }
    return text;
}

ParsedChatText parse_chat_effect(const std::string& text) {
    ParsedChatText out;
    MessageEffect effect = MessageEffectNone;
    std::string r = strip_message_effect(text, effect);
    const bool marker_in_front = effect != MessageEffectNone;

    bool matched = false;
    for (const PrefixRow& row : kEffectTable) {
        if (!prefix_matches(r, row.prefix)) continue;
        out.kind = static_cast<ChatEffect>(row.kind);
        out.text = r.substr(std::strlen(row.prefix));
        matched = true;
        break;
    }
    if (!matched && r.size() >= 8 && r[6] == ':') {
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
            out.text = r.substr(7);
            matched = true;
        }
    }
    if (!matched) out.text = std::move(r);
    if (!marker_in_front) out.text = strip_message_effect(out.text, effect);
    out.effect = effect;
    return out;
}

const char* message_effect_name(MessageEffect e) {
    const uint32_t i = static_cast<uint32_t>(e);
    return i >= 1 && i <= 6 ? kMessageFxNames[i] : "";
}

bool find_word_fx(const std::string& text, uint64_t from, int& kind, uint64_t& open, uint64_t& content_begin,
                  uint64_t& close) {
    for (size_t p = text.find('{', from); p != std::string::npos; p = text.find('{', p + 1)) {
        for (int k = 0; k < 6; ++k) {
            const std::string opening = std::string("{") + kWordFxNames[k] + "}";
            if (text.compare(p, opening.size(), opening) != 0) continue;
            const size_t begin = p + opening.size();
            const size_t end = text.find(std::string("{/") + kWordFxNames[k] + "}", begin);
            if (end == std::string::npos || end == begin) continue;
            kind = k;
            open = p;
            content_begin = begin;
            close = end;
            return true;
        }
    }
    return false;
}

std::string strip_word_effects(const std::string& text) {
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

}  // namespace quarn::client::ui
