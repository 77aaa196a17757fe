// Message text of any length and markup: the parser stays linear on hostile input, keeps the
// answers it gave before it was made linear, and a long text's collapsed head and pieces are cut
// where they should be.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/chat/chat_effect.h"
#include "client/chat/input_bar.h"
#include "client/chat/thread_panel.h"
#include "client/dm/dm_input_bar.h"
#include "client/ui/composer_field.h"
#include "client/chat/text_tokens.h"

using namespace quarn::client::ui;

namespace {

std::string times(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The inline tokenizer as it was before its searches were kept between steps: every marker
// looked for again from each position. The linear one must give the same spans.
size_t reference_lone_star(const std::string& line, size_t from) {
    for (size_t p = line.find('*', from); p != std::string::npos; p = line.find('*', p + 1)) {
        const bool before = p > 0 && line[p - 1] == '*';
        const bool after = p + 1 < line.size() && line[p + 1] == '*';
        if (!before && !after) return p;
    }
    return std::string::npos;
}

std::vector<InlineSpan> reference_inline(const std::string& line) {
    static const char* const kMarkers[] = {"**", "*", "`", "~~", "||", "__"};
    static const InlineKind kKinds[] = {InlineKind::Bold,   InlineKind::Italic,  InlineKind::Code,
                                        InlineKind::Strike, InlineKind::Spoiler, InlineKind::Underline};
    std::vector<InlineSpan> out;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t best = std::string::npos;
        int which = -1;
        for (int k = 0; k < 6; ++k) {
            const size_t at = k == 1 ? reference_lone_star(line, pos) : line.find(kMarkers[k], pos);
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

std::string describe(const std::vector<InlineSpan>& spans) {
    std::string out;
    for (const InlineSpan& s : spans)
        out += std::to_string(static_cast<int>(s.kind)) + ":" + std::to_string(s.begin) + "-" + std::to_string(s.end) +
               (s.kind == InlineKind::WordFx ? "/" + std::to_string(s.fx) : "") + " ";
    return out;
}

double millis_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// The inputs that froze the window (one '**' * 32000 message took about 7 s) and their kin: every
// step of the parser over each of them stays far under a frame. The bound is loose for a loaded
// machine; the quadratic walk took seconds.
TEST(LongText, ParserStaysLinearOnHostileMarkup) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"'**' x 32000", times("**", 32000)},
        {"'> ' x 32000", times("> ", 32000)},
        {"'**__~~||`' x 7000", times("**__~~||`", 7000)},
        {"'*' x 64000", times("*", 64000)},
        {"'* ' x 32000", times("* ", 32000)},
        {"'`a' x 32000", times("`a", 32000)},
        {"'||' x 32000", times("||", 32000)},
        {"'{wave}' x 10000", times("{wave}", 10000)},
        {"'{wave}{/big}' x 5000", times("{wave}{/big}", 5000)},
        {"'{wave}a{/wave}' x 5000", times("{wave}a{/wave}", 5000)},
        {"'{' x 64000", times("{", 64000)},
        {"'@:#' x 20000", times("@:#", 20000)},
        {"':a' x 32000", times(":a", 32000)},
        {"'>>1 ' x 15000", times(">>1 ", 15000)},
        {"'quarn://' x 8000", times("quarn://", 8000)},
        {"'```\\n' x 16000", times("```\n", 16000)},
        {"'> **a\\n' x 10000", times("> **a\n", 10000)},
        {"1 MB of words", times("word ", 200000)},
    };
    const auto has_emoji = [](const std::string& id) { return id == "a"; };
    for (const auto& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        size_t items = 0;
        for (const MdBlock& b : split_markdown_blocks(c.text)) {
            if (b.kind != MdBlock::Line) continue;
            for (const InlineSpan& s : tokenize_inline(b.text)) {
                ++items;
                if (s.kind == InlineKind::Plain)
                    items += tokenize_rich(b.text.substr(s.begin, s.end - s.begin), true, has_emoji).size();
            }
        }
        items += split_text_pieces(c.text, kTextPieceBytes).size();
        const size_t head = collapsed_text_end(c.text, kCollapsedTextBytes, kCollapsedTextLines);
        const double ms = millis_since(t0);
        EXPECT_LT(ms, 250.0) << c.name << ": " << items << " items";
        EXPECT_LE(head, kCollapsedTextBytes) << c.name;
    }
}

// The linear tokenizer gives the spans the plain one gave, on random lines over the markers'
// alphabet (and on the hostile lines themselves).
TEST(LongText, LinearTokenizerMatchesThePlainOne) {
    static const char* const pieces[] = {"*", "**", "_", "__", "~", "~~", "|", "||", "`", "a", " ", "b",
                                         "{wave}", "{/wave}", "{big}", "{/big}", "{", "}", "{shake}", "{/shake}"};
    std::mt19937 rng(53);
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        const int n = static_cast<int>(rng() % 24);
        for (int k = 0; k < n; ++k) line += pieces[rng() % std::size(pieces)];
        ASSERT_EQ(describe(tokenize_inline(line)), describe(reference_inline(line))) << line;
    }
    for (const std::string& line : {times("**", 3000), times("**__~~||`", 700), times("{wave}", 700)})
        EXPECT_EQ(describe(tokenize_inline(line)), describe(reference_inline(line)));
}

TEST(LongText, CollapsedHeadEndsAtALineOrWordNearTheBound) {
    const struct {
        std::string text;
        size_t bytes, lines, want;
    } cases[] = {
        {"short", 100, 10, 5},                                  // fits: whole
        {times("a\n", 5), 100, 10, 10},                         // five lines of ten allowed
        {times("a\n", 20), 100, 10, 21},                        // cut at the 11th line feed
        {times("abcd ", 40), 100, 10, 100},                     // after the last space in reach
        {times("abcdefghi\n", 30), 100, 50, 100},               // after the last line feed in reach
        {times("x", 300), 100, 10, 100},                        // no break: at the bound
        {"xxxxxxxxx" + times("\xC3\xA9", 100), 10, 10, 9},      // never inside a character
    };
    for (const auto& c : cases) EXPECT_EQ(collapsed_text_end(c.text, c.bytes, c.lines), c.want) << c.text;
}

TEST(LongText, PiecesCoverTheTextAndKnowTheirFence) {
    const std::string text = times("line of text\n", 40) + "```\n" + times("code\n", 300) + "```\n" + times("z", 5000);
    const std::vector<TextPiece> pieces = split_text_pieces(text, 512);
    ASSERT_FALSE(pieces.empty());
    size_t at = 0;
    bool some_in_fence = false;
    for (const TextPiece& p : pieces) {
        EXPECT_EQ(p.begin, at);
        EXPECT_GT(p.end, p.begin);
        EXPECT_LE(p.end - p.begin, 512u);
        at = p.end;
        some_in_fence |= p.in_fence;
    }
    EXPECT_EQ(at, text.size());
    EXPECT_TRUE(some_in_fence);
    EXPECT_FALSE(pieces.back().in_fence) << "the fence closed before the last piece";
    // A 1 MB line without breaks is cut at character boundaries into pieces of the size asked.
    const std::string wide = times("\xE2\x82\xAC", 350000);
    for (const TextPiece& p : split_text_pieces(wide, kTextPieceBytes))
        EXPECT_NE(static_cast<unsigned char>(wide[p.begin]) & 0xC0, 0x80u);
}

// Every composer holds what the server takes: a text is one wire string of at most 65,535 bytes.
TEST(LongText, ComposersHoldAWholeWireStringAndARefusalNamesTheLimit) {
    static_assert(quarn::client::ui::kComposerBufferSize == 65535 + 1);
    static_assert(quarn::client::InputBar::kBufferSize == quarn::client::ui::kComposerBufferSize);
    static_assert(quarn::client::ThreadPanel::kBufferSize == quarn::client::ui::kComposerBufferSize);
    static_assert(quarn::client::DmInputBar::kTextSize == quarn::client::ui::kComposerBufferSize);
    EXPECT_EQ(quarn::client::ui::paste_refused_text(70000, 55535, 65535),
              "Paste refused: 70,000 bytes do not fit. A message holds at most 65,535 bytes (55,535 left).");
    EXPECT_EQ(quarn::client::ui::paste_refused_text(999, 0, 1000),
              "Paste refused: 999 bytes do not fit. A message holds at most 1,000 bytes (0 left).");
    // The field keeps line feeds and drops the other controls (tabs and carriage returns too).
    EXPECT_EQ(quarn::client::ui::pasted_bytes("a\r\nb\tc\xE2\x82\xAC"), 7u);
}
