#include "client/chat/text_tokens.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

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

// The decimal number at t[p], up to `max`; false (and `p` left where the reading stopped) when
// there is no digit there or the number goes past `max`.
bool read_decimal(std::string_view t, size_t& p, uint64_t max, uint64_t& v) {
    v = 0;
    const size_t from = p;
    for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p) {
        const auto digit = static_cast<uint64_t>(t[p] - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    return p > from;
}

// find_word_fx's answer, kept between the calls of one line's walk. The walk only moves forward,
// so an answer at or after the new start still holds, and each search (the next brace, each
// name's closing tag) goes on from where the last one stopped: a line of 10,000 unclosed
// "{wave}" costs one pass, not one pass per brace.
class WordFxFinder {
public:
    explicit WordFxFinder(const std::string& text) : t_(text) {}

    bool next(size_t from, int& kind, size_t& open, size_t& content, size_t& close) {
        if (!valid_ || from_ > from || (found_ && open_ < from)) search(from);
        if (!found_) return false;
        kind = kind_, open = open_, content = content_, close = close_;
        return true;
    }

private:
    size_t closing_tag(int k, size_t begin) {
        if (close_from_[k] > begin || (close_at_[k] != std::string_view::npos && close_at_[k] < begin) ||
            !close_valid_[k]) {
            char tag[16] = "{/";
            const std::string_view name(word_fx_name(k));
            std::memcpy(tag + 2, name.data(), name.size());
            tag[2 + name.size()] = '}';
            close_at_[k] = t_.find(std::string_view(tag, name.size() + 3), begin);
            close_from_[k] = begin;
            close_valid_[k] = true;
        }
        return close_at_[k];
    }

    void search(size_t from) {
        valid_ = true;
        from_ = from;
        found_ = false;
        for (size_t p = t_.find('{', from); p != std::string_view::npos; p = t_.find('{', p + 1)) {
            for (int k = 0; k < 6; ++k) {
                const std::string_view name(word_fx_name(k));
                const size_t begin = p + 1 + name.size() + 1;
                if (begin > t_.size() || t_.compare(p + 1, name.size(), name) != 0 || t_[p + 1 + name.size()] != '}')
                    continue;
                const size_t end = closing_tag(k, begin);
                if (end == std::string_view::npos || end == begin) continue;
                found_ = true;
                kind_ = k, open_ = p, content_ = begin, close_ = end;
                return;
            }
        }
    }

    std::string_view t_;
    bool valid_ = false, found_ = false;
    size_t from_ = 0;
    int kind_ = 0;
    size_t open_ = 0, content_ = 0, close_ = 0;
    size_t close_at_[6] = {}, close_from_[6] = {};
    bool close_valid_[6] = {};
};

}  // namespace

std::vector<MdBlock> split_markdown_blocks(const std::string& text) {
    std::vector<MdBlock> out;
    bool fence = false;
    std::string code;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        // A view: each visible message is split every frame, and a block's text is its one copy.
        const std::string_view line(text.data() + start, nl - start);
        start = nl + 1;
        if (line.substr(0, 3) == "```") {
            if (fence && !code.empty()) out.push_back({MdBlock::Code, code});
            code.clear();
            fence = !fence;
        } else if (fence) {
            if (!code.empty()) code += '\n';
            code += line;
        } else if (line.empty()) {
        } else if (line.substr(0, 2) == "> ") {
            out.push_back({MdBlock::Quote, std::string(line.substr(2))});
        } else {
            out.push_back({MdBlock::Line, std::string(line)});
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
    constexpr size_t npos = std::string::npos;
    // Every search below only moves forward: each marker's next place is kept and looked for again
    // only once the walk has passed it, so a line costs a few passes over its bytes whatever it
    // holds ('**' 32,000 times once cost a search of the rest of the line per marker).
    size_t next_at[6], next_from[6];
    for (int k = 0; k < 6; ++k) next_at[k] = next_from[k] = 0;
    bool next_valid[6] = {};
    auto next_marker = [&](int k, size_t from) {
        if (next_valid[k] && next_from[k] <= from && (next_at[k] == npos || next_at[k] >= from)) return next_at[k];
        next_at[k] = k == 1 ? find_lone_star(line, from) : line.find(kMarkers[k], from);
        next_from[k] = from;
        next_valid[k] = true;
        return next_at[k];
    };
    size_t star_at = 0, star_from = 0;  // the next '*' of any kind, for an italic's end
    bool star_valid = false;
    auto next_star = [&](size_t from) {
        if (!star_valid || star_from > from || (star_at != npos && star_at < from)) {
            star_at = line.find('*', from);
            star_from = from;
            star_valid = true;
        }
        return star_at;
    };
    WordFxFinder fx_finder(line);
    std::vector<InlineSpan> out;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t best = npos;
        int which = -1;
        for (int k = 0; k < 6; ++k) {
            const size_t at = next_marker(k, pos);
            if (at < best) best = at, which = k;
        }
        int fx = 0;
        size_t open = 0, content = 0, close = 0;
        if (fx_finder.next(pos, fx, open, content, close) && open < best) best = open, which = 6;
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
        const size_t closing = which == 1 ? next_star(inner) : next_marker(which, inner);
        if (closing == npos || closing == inner) {
            out.push_back({InlineKind::Literal, best, inner});
            pos = inner;
            continue;
        }
        out.push_back({kKinds[which], inner, closing});
        pos = closing + mlen;
    }
    return out;
}

namespace {

// A link's port: 1 to 65535 in digits alone, else 0.
uint16_t link_port(std::string_view digits) {
    size_t p = 0;
    uint64_t v = 0;
    return read_decimal(digits, p, UINT16_MAX, v) && p == digits.size() && v != 0 ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

LinkTarget link_target(std::string_view link) {
    LinkTarget out;
    constexpr std::string_view kScheme = "quarn://";
    if (link.substr(0, kScheme.size()) != kScheme) return out;
    // The path begins after the host and port.
    const size_t cp = link.find('/', kScheme.size());
    const std::string_view authority =
        link.substr(kScheme.size(), cp == std::string_view::npos ? cp : cp - kScheme.size());
    const size_t colon = authority.rfind(':');
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            out.host = std::string(authority);  // names no server, so no port of one either
        } else {
            out.host = std::string(authority.substr(1, close - 1));
            const std::string_view rest = authority.substr(close + 1);
            out.port = rest.empty() ? kDefaultServerPort : rest.front() == ':' ? link_port(rest.substr(1)) : 0;
        }
    } else if (colon != std::string_view::npos) {
        out.host = std::string(authority.substr(0, colon));
        out.port = link_port(authority.substr(colon + 1));
    } else {
        out.host = std::string(authority);
        out.port = kDefaultServerPort;
    }
    if (cp == std::string_view::npos || link.compare(cp, 3, "/c/") != 0) return out;
    size_t p = cp + 3;
    uint64_t channel = 0;
    // The channel part runs to the next '/' or the end, all digits.
    if (!read_decimal(link, p, UINT32_MAX, channel) || channel == 0 || (p < link.size() && link[p] != '/')) {
        out.names_no_channel = true;
        return out;
    }
    uint64_t message = 0;
    if (link.compare(p, 3, "/m/") != 0) return out;
    p += 3;
    if (!read_decimal(link, p, UINT64_MAX, message) || message == 0) return out;
    out.channel = static_cast<uint32_t>(channel);
    out.message = message;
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
            const LinkTarget target = link_target(std::string_view(t).substr(at, tok.end - at));
            tok.channel = target.channel;
            tok.message = target.message;
            tok.names_no_channel = target.names_no_channel;
            tok.host = target.host;
            tok.port = target.port;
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

namespace {

// A cut point at most `limit` (> from) bytes into the text: after the last line feed in the
// second half of [from, limit), else after the last space there, else at a character boundary.
size_t cut_near(const std::string& text, size_t from, size_t limit) {
    if (limit >= text.size()) return text.size();
    const size_t half = from + (limit - from) / 2;
    for (size_t p = limit; p > half; --p)
        if (text[p - 1] == '\n') return p;
    for (size_t p = limit; p > half; --p)
        if (text[p - 1] == ' ') return p;
    size_t n = limit;
    for (int back = 0; back < 3 && n > from + 1 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
    return n;
}

}  // namespace

size_t collapsed_text_end(const std::string& text, size_t max_bytes, size_t max_lines) {
    size_t limit = std::min(text.size(), max_bytes);
    size_t lines = 0;
    for (size_t p = 0; p < limit; ++p) {
        const void* nl = std::memchr(text.data() + p, '\n', limit - p);
        if (!nl) break;
        p = static_cast<size_t>(static_cast<const char*>(nl) - text.data());
        if (++lines > max_lines) {
            limit = p;
            break;
        }
    }
    if (limit >= text.size()) return text.size();
    if (lines > max_lines) return limit;  // cut at the line feed itself
    return cut_near(text, 0, limit);
}

std::vector<TextPiece> split_text_pieces(const std::string& text, size_t piece) {
    std::vector<TextPiece> out;
    if (piece == 0) piece = 1;
    bool fence = false;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = cut_near(text, from, std::min(text.size(), from + piece));
        out.push_back({from, end, fence});
        // A fence line ("```" at a line start) inside the piece flips the state for the next one.
        for (size_t p = from; p < end;) {
            if (text.compare(p, 3, "```") == 0 && (p == 0 || text[p - 1] == '\n')) fence = !fence;
            const void* nl = std::memchr(text.data() + p, '\n', end - p);
            if (!nl) break;
            p = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
        }
        from = end;
    }
    return out;
}

float guess_text_lines(const std::string& text, size_t begin, size_t end, float per_line) {
    end = std::min(end, text.size());
    if (begin >= end) return 1.0f;
    size_t feeds = 0;
    for (const char* p = text.data() + begin, *e = text.data() + end;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)))); ++p)
        ++feeds;
    const float lines = static_cast<float>(feeds) + std::ceil(static_cast<float>(end - begin) / std::max(1.0f, per_line));
    return std::max(1.0f, lines);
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
