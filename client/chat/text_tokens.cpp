#include "client/chat/text_tokens.h"

#include <algorithm>
#include <cstring>

#include "client/chat/chat_effect.h"
#include "core/post_refs.h"

namespace quarn::client::ui {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

size_t find_lone_star(const std::string& line, size_t from) {
    for (size_t p = line.find('*', from); p != std::string::npos; p = line.find('*', p + 1)) {
        const bool before = p > 0 && line[p - 1] == '*';
        const bool after = p + 1 < line.size() && line[p + 1] == '*';
        if (!before && !after) return p;
    }
    return std::string::npos;
}

// A mention or channel token ends before whitespace or one of "!,.?".
size_t name_token_end(const std::string& t, size_t p) {
    size_t e = p + 1;
    while (e < t.size() && !is_space(t[e]) && !std::strchr("!,.?", t[e])) ++e;
    return e;
}

uint64_t read_decimal(const std::string& t, size_t p) {
    uint64_t v = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') v = v * 10 + static_cast<uint64_t>(t[p++] - '0');
    return v;
}

}  // namespace

std::vector<MdBlock> split_markdown_blocks(const std::string& text) {
    std::vector<MdBlock> out;
    bool fence = false;
    std::string code;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (line.compare(0, 3, "```") == 0) {
            if (fence && !code.empty()) out.push_back({MdBlock::Code, code});
            code.clear();
            fence = !fence;
        } else if (fence) {
            if (!code.empty()) code += '\n';
            code += line;
        } else if (line.empty()) {
        } else if (line.compare(0, 2, "> ") == 0) {
            out.push_back({MdBlock::Quote, line.substr(2)});
        } else {
            out.push_back({MdBlock::Line, line});
        }
        if (nl == text.size()) break;
    }
    if (fence && !code.empty()) out.push_back({MdBlock::Code, code});
    return out;
}

std::vector<InlineSpan> tokenize_inline(const std::string& line) {
    static const char* const kMarkers[] = {"**", "*", "`", "~~", "||", "__"};
    static const InlineKind kKinds[] = {InlineKind::Bold,   InlineKind::Italic,  InlineKind::Code,
                                        InlineKind::Strike, InlineKind::Spoiler, InlineKind::Underline};
    std::vector<InlineSpan> out;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t best = std::string::npos;
        int which = -1;
        for (int k = 0; k < 6; ++k) {
            const size_t at = k == 1 ? find_lone_star(line, pos) : line.find(kMarkers[k], pos);
            if (at < best) best = at, which = k;
        }
        int fx = 0;
        uint64_t open = 0, content = 0, close = 0;
        if (find_word_fx(line, pos, fx, open, content, close) && open < best) best = open, which = 6;
        if (which < 0) {
            out.push_back({InlineKind::Plain, pos, line.size()});
            break;
        }
        if (best > pos) out.push_back({InlineKind::Plain, pos, best});
        if (which == 6) {
            out.push_back({InlineKind::WordFx, content, close, fx});
            pos = close + std::strlen(word_fx_name(fx)) + 3;
            continue;
        }
        const size_t mlen = std::strlen(kMarkers[which]);
        const size_t inner = best + mlen;
        const size_t closing = which == 1 ? line.find('*', inner) : line.find(kMarkers[which], inner);
        if (closing == std::string::npos || closing == inner) {
            out.push_back({InlineKind::Literal, best, inner});
            pos = inner;
            continue;
        }
        out.push_back({kKinds[which], inner, closing});
        pos = closing + mlen;
    }
    return out;
}

std::vector<RichToken> tokenize_rich(const std::string& t, bool post_refs,
                                     const std::function<bool(const std::string&)>& has_emoji) {
    std::vector<RichToken> out;
    size_t pos = 0, text_from = 0;
    auto flush = [&](size_t to) {
        if (to > text_from) {
            RichToken& tok = out.emplace_back();
            tok.begin = text_from;
            tok.end = to;
        }
    };
    while (pos < t.size()) {
        size_t at = std::string::npos;
        for (size_t p = pos; p < t.size() && at == std::string::npos; ++p) {
            const char c = t[p];
            if (c == '@' || c == '#' || c == ':') at = p;
            else if (c == 'q' && t.compare(p, 8, "quarn://") == 0) at = p;
            else if (post_refs && c == '>' && p + 1 < t.size() && t[p + 1] == '>') {
                uint64_t v = 0;
                size_t len = 0;
                if (match_post_ref(t, p, v, len)) at = p;
            }
        }
        if (at == std::string::npos) break;
        const char c = t[at];
        RichToken tok;
        tok.begin = at;
        if (c == '@' || c == '#') {
            tok.kind = c == '@' ? RichKind::Mention : RichKind::Channel;
            tok.end = name_token_end(t, at);
            tok.name = t.substr(at + 1, tok.end - at - 1);
        } else if (c == ':') {
            const size_t second = t.find(':', at + 1);
            bool ok = second != std::string::npos && second > at + 1;
            std::string name = ok ? t.substr(at + 1, second - at - 1) : std::string();
            for (char ch : name)
                if (is_space(ch)) ok = false;
            tok.end = second + 1;
            if (ok && name == "custom") {
                const size_t third = t.find(':', second + 1);
                if (third != std::string::npos) {
                    const std::string id = t.substr(second + 1, third - second - 1);
                    bool clean = !id.empty();
                    for (char ch : id)
                        if (is_space(ch)) clean = false;
                    if (clean && has_emoji && has_emoji("custom:" + id)) name = "custom:" + id, tok.end = third + 1;
                }
            }
            if (!ok || !has_emoji || !has_emoji(name)) {
                pos = at + 1;  // a lone colon stays in the text
                continue;
            }
            tok.kind = RichKind::Emoji;
            tok.name = name;
        } else if (c == 'q') {
            tok.kind = RichKind::Link;
            tok.end = at;
            while (tok.end < t.size() && !is_space(t[tok.end])) ++tok.end;
            const std::string link = t.substr(at, tok.end - at);
            const size_t cp = link.find("/c/");
            if (cp != std::string::npos && link.size() >= cp + 3 + 3) {
                const uint64_t ch = read_decimal(link, cp + 3);
                const size_t mp = link.find("/m/", cp + 3);
                const uint64_t msg = mp == std::string::npos ? 0 : read_decimal(link, mp + 3);
                if (ch != 0 && msg != 0) tok.channel = ch, tok.message = msg;
            }
        } else {
            size_t len = 0;
            match_post_ref(t, at, tok.message, len);
            tok.kind = RichKind::PostRef;
            tok.end = at + len;
        }
        flush(at);
        out.push_back(tok);
        pos = text_from = tok.end;
    }
    flush(t.size());
    return out;
}

std::string head_bytes(const std::string& text, size_t keep) {
    if (text.size() <= keep) return text;
    // Back to the start of the character the cut falls in (three bytes at most, so a run of
    // stray continuation bytes is still cut where asked).
    size_t n = keep;
    for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
    return text.substr(0, n);
}

std::string cut_bytes(const std::string& text, size_t limit, size_t keep) {
    if (text.size() <= limit) return text;
    return head_bytes(text, keep) + "...";
}

std::string shorten_excerpt(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return cut_bytes(text, 80, 77);
}

}  // namespace quarn::client::ui
