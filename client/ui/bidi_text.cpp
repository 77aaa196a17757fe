#include "client/ui/bidi_text.h"

#include <fribidi.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/log.h"
#include "core/utf8.h"

namespace quarn::client::ui {

namespace {

constexpr FriBidiChar kReplacement = 0xFFFD;
constexpr FriBidiChar kZwj = 0x200D;

bool is_rtl_or_control(uint32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF)       // Hebrew, Arabic, Syriac, Thaana, NKo and on to Arabic Extended-A
           || (cp >= 0x200E && cp <= 0x200F)    // LRM, RLM
           || (cp >= 0x202A && cp <= 0x202E)    // embeddings and overrides
           || (cp >= 0x2066 && cp <= 0x2069)    // isolates
           || (cp >= 0xFB1D && cp <= 0xFDFF)    // Hebrew and Arabic presentation forms
           || (cp >= 0xFE70 && cp <= 0xFEFE)    // Arabic presentation forms B
           || (cp >= 0x10800 && cp <= 0x10FFF)  // the historic right-to-left scripts
           || (cp >= 0x1E800 && cp <= 0x1EFFF);  // Adlam, Mende Kikakui, Arabic mathematical letters
}

// Invisible once the line is ordered and shaped; Dear ImGui would draw each as a fallback glyph.
// ZWJ stays: emoji sequences are looked up with it.
bool is_dropped(FriBidiChar cp) {
    return cp == 0x061C || cp == 0x200C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == FRIBIDI_CHAR_FILL;
}

void append_utf8(std::string& out, const FriBidiChar* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const FriBidiChar cp = text[i];
        if (is_dropped(cp)) continue;
        utf8_append(out, static_cast<char32_t>(cp));
    }
}

std::vector<FriBidiChar> decode(std::string_view utf8) {
    std::vector<FriBidiChar> out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        size_t len = 0;
        const char32_t cp = quarn::utf8_code_point(p + i, utf8.size() - i, len);
        if (len == 0) {
            // One replacement per stray byte, so the rest of the line reads on from the next one.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// One paragraph, shaped in logical order with its resolved levels.
struct Paragraph {
    std::vector<FriBidiChar> text;
    std::vector<FriBidiCharType> types;
    std::vector<FriBidiLevel> levels;
    FriBidiParType direction = FRIBIDI_PAR_ON;
    bool ordered = false;  // false when FriBidi failed: the text is then shown in logical order
};

Paragraph analyse(std::string_view utf8) {
    Paragraph p;
    p.text = decode(utf8);
    if (p.text.empty()) return p;
    if (p.text.size() > static_cast<size_t>(std::numeric_limits<FriBidiStrIndex>::max())) {
        log::write(log::Level::Warn, "bidi", "a line of %zu characters is shown in logical order", p.text.size());
        return p;
    }
    const auto len = static_cast<FriBidiStrIndex>(p.text.size());
    p.types.resize(len);
    fribidi_get_bidi_types(p.text.data(), len, p.types.data());
    std::vector<FriBidiBracketType> brackets(len);
    fribidi_get_bracket_types(p.text.data(), len, p.types.data(), brackets.data());
    p.levels.resize(len);
    if (fribidi_get_par_embedding_levels_ex(p.types.data(), brackets.data(), len, &p.direction, p.levels.data()) == 0) {
        log::write(log::Level::Warn, "bidi", "FriBidi could not resolve a line of %d characters", len);
        return p;
    }
    std::vector<FriBidiArabicProp> joining(len);
    fribidi_get_joining_types(p.text.data(), len, joining.data());
    fribidi_join_arabic(p.types.data(), len, p.levels.data(), joining.data());
    fribidi_shape(FRIBIDI_FLAG_SHAPE_MIRRORING | FRIBIDI_FLAGS_ARABIC, p.levels.data(), len, joining.data(), p.text.data());
    p.ordered = true;
    return p;
}

// Whether the character at `i` belongs to the one before it on screen: combining marks,
// variation selectors, emoji modifiers and tags, and both sides of a ZWJ.
bool joins_previous(const Paragraph& p, FriBidiStrIndex i) {
    const FriBidiChar cp = p.text[i];
    return p.types[i] == FRIBIDI_TYPE_NSM || cp == kZwj || p.text[i - 1] == kZwj || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
           (cp >= 0xE0020 && cp <= 0xE007F);
}

// Lays out the lines [start, end) of `p`, each reordered on its own, one string per line.
std::vector<std::string> order_lines(Paragraph& p, const std::vector<std::pair<FriBidiStrIndex, FriBidiStrIndex>>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    std::vector<FriBidiChar> visual = p.text;
    std::vector<FriBidiStrIndex> map(visual.size());
    std::iota(map.begin(), map.end(), 0);
    std::vector<FriBidiStrIndex> place(visual.size());
    for (const auto& [start, end] : lines) {
        std::string& line = out.emplace_back();
        if (p.ordered && end > start &&
            fribidi_reorder_line(0, p.types.data(), end - start, start, p.direction, p.levels.data(), visual.data(),
                                 map.data()) != 0) {
            // Reversing a run reverses the characters drawn as one (an emoji sequence, a letter and
            // its marks) too; put each such group back in its logical order.
            for (FriBidiStrIndex k = start; k < end; ++k) place[map[k]] = k;
            for (FriBidiStrIndex s = start; s < end;) {
                FriBidiStrIndex e = s + 1;
                while (e < end && joins_previous(p, e)) ++e;
                bool reversed = e - s > 1;
                for (FriBidiStrIndex k = s; reversed && k < e; ++k) reversed = place[k] == place[s] - (k - s);
                if (reversed)
                    for (FriBidiStrIndex k = s; k < e; ++k) visual[place[e - 1] + (k - s)] = p.text[k];
                s = e;
            }
        }
        append_utf8(line, visual.data() + start, end - start);
    }
    return out;
}

bool is_break_space(const Paragraph& p, FriBidiStrIndex i) {
    return p.text[i] == '\t' || (!p.types.empty() && p.types[i] == FRIBIDI_TYPE_WS);
}

template <class Each>
void for_each_paragraph(std::string_view utf8, Each&& each) {
    for (size_t start = 0;;) {
        const size_t end = utf8.find('\n', start);
        each(utf8.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

}  // namespace

bool needs_bidi(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n; ++i) {
        // Eight bytes of ASCII at a time, the usual case.
        uint64_t word;
        while (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) i += 8;
        if (i == n) break;
        // Below 0xD6 are ASCII, continuation bytes and the two-byte forms up to U+057F.
        const unsigned char c = p[i];
        if (c < 0xD6 || c >= 0xF8) continue;
        size_t len = 0;
        const char32_t cp = quarn::utf8_code_point(p + i, n - i, len);
        if (len > 1 && is_rtl_or_control(cp)) return true;
        if (len > 1) i += len - 1;
    }
    return false;
}

std::string visual_line(std::string_view utf8) {
    if (!needs_bidi(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    bool first = true;
    for_each_paragraph(utf8, [&](std::string_view line) {
        if (!first) out += '\n';
        first = false;
        if (!needs_bidi(line)) {
            out += line;
            return;
        }
        Paragraph p = analyse(line);
        out += order_lines(p, {{0, static_cast<FriBidiStrIndex>(p.text.size())}}).front();
    });
    return out;
}

std::vector<VisualRun> visual_runs(std::string_view utf8) {
    std::vector<VisualRun> out;
    if (!needs_bidi(utf8)) return out;
    Paragraph p = analyse(utf8);
    if (!p.ordered) return out;
    const auto len = static_cast<FriBidiStrIndex>(p.text.size());
    // Where each character starts in the bytes, read as decode() reads them.
    std::vector<size_t> at(p.text.size() + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t i = 0, k = 0; k < p.text.size(); ++k) {
        at[k] = i;
        size_t n = 0;
        quarn::utf8_code_point(bytes + i, utf8.size() - i, n);
        i += n == 0 ? 1 : n;
    }
    at[p.text.size()] = utf8.size();
    std::vector<FriBidiChar> visual = p.text;
    std::vector<FriBidiStrIndex> map(p.text.size());
    std::iota(map.begin(), map.end(), 0);
    std::vector<FriBidiLevel> levels = p.levels;
    if (fribidi_reorder_line(0, p.types.data(), len, 0, p.direction, levels.data(), visual.data(), map.data()) == 0)
        return out;
    // map[v] is the logical character drawn at visual place v: a run is a stretch of places at one
    // level whose characters follow each other, forward for a left-to-right level, backward else.
    for (FriBidiStrIndex v = 0; v < len;) {
        const FriBidiStrIndex first = map[v];
        const FriBidiLevel level = levels[first];  // as the line rules left them (trailing spaces)
        const bool rtl = (level & 1) != 0;
        FriBidiStrIndex e = v + 1;
        while (e < len && levels[map[e]] == level && map[e] == map[e - 1] + (rtl ? -1 : 1)) ++e;
        const FriBidiStrIndex lo = rtl ? map[e - 1] : first, hi = rtl ? first : map[e - 1];
        out.push_back({at[lo], at[hi + 1], rtl});
        v = e;
    }
    return out;
}

std::vector<std::string> visual_lines_wrapped(std::string_view utf8, float width,
                                              const std::function<float(std::string_view)>& measure) {
    std::vector<std::string> out;
    std::string piece;
    for_each_paragraph(utf8, [&](std::string_view text) {
        Paragraph p = analyse(text);
        const auto len = static_cast<FriBidiStrIndex>(p.text.size());
        auto width_of = [&](FriBidiStrIndex from, FriBidiStrIndex to) {
            piece.clear();
            append_utf8(piece, p.text.data() + from, to - from);
            return piece.empty() ? 0.0f : measure(piece);
        };
        std::vector<std::pair<FriBidiStrIndex, FriBidiStrIndex>> lines;
        FriBidiStrIndex line_start = 0, content_end = 0;
        float line_width = 0;
        for (FriBidiStrIndex i = 0; i < len;) {
            // A word and the spaces after it; spaces that open the paragraph belong to its first word.
            FriBidiStrIndex word_end = i;
            if (i == 0)
                while (word_end < len && is_break_space(p, word_end)) ++word_end;
            while (word_end < len && !is_break_space(p, word_end)) ++word_end;
            FriBidiStrIndex spaces_end = word_end;
            while (spaces_end < len && is_break_space(p, spaces_end)) ++spaces_end;
            const float word_width = width_of(i, word_end);
            if (i > line_start && line_width + word_width > width) {
                lines.emplace_back(line_start, content_end);
                line_start = i;
                line_width = 0;
            }
            if (word_width > width) {
                for (FriBidiStrIndex s = i; s < word_end;) {
                    FriBidiStrIndex e = s + 1;
                    while (e < word_end && p.ordered && joins_previous(p, e)) ++e;
                    const float w = width_of(s, e);
                    if (s > line_start && line_width + w > width) {
                        lines.emplace_back(line_start, s);
                        line_start = s;
                        line_width = 0;
                    }
                    line_width += w;
                    s = e;
                }
            } else {
                line_width += word_width;
            }
            content_end = word_end;
            line_width += width_of(word_end, spaces_end);
            i = spaces_end;
        }
        lines.emplace_back(line_start, content_end);
        for (std::string& line : order_lines(p, lines)) out.push_back(std::move(line));
    });
    return out;
}

}  // namespace quarn::client::ui
