// The reading of a message text kept between frames: what it holds, when it is read again, and
// that it stays within its bounds however many texts pass through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/chat/parsed_text.h"

using namespace quarn::client::ui;

namespace {

// The reading written out: a block's kind and text, then its spans, each plain one with its tokens.
std::string describe(const ParsedText& p) {
    static const char* spans[] = {"plain", "lit", "b", "i", "code", "s", "spoil", "u", "fx"};
    static const char* tokens[] = {"t", "@", "#", "emoji", "link", "ref"};
    std::string out;
    for (size_t b = 0; b < p.blocks.size(); ++b) {
        const MdBlock& block = p.blocks[b];
        out += std::string(block.kind == MdBlock::Code ? "C" : block.kind == MdBlock::Quote ? "Q" : "L") + "[" +
               block.text + "]";
        for (size_t s = p.span_from[b]; s < p.span_from[b + 1]; ++s) {
            const InlineSpan& span = p.spans[s];
            const std::string part = block.text.substr(span.begin, span.end - span.begin);
            out += std::string(" ") + spans[static_cast<int>(span.kind)] + "(" + part + ")";
            for (size_t t = p.token_from[s]; t < p.token_from[s + 1]; ++t)
                out += std::string(tokens[static_cast<int>(p.tokens[t].kind)]) + "<" +
                       part.substr(p.tokens[t].begin, p.tokens[t].end - p.tokens[t].begin) + ">";
        }
        out += ";";
    }
    return out;
}

const HasEmoji kSmile = [](const std::string& id) { return id == "smile"; };

}  // namespace

TEST(ParsedText, HoldsTheBlocksSpansAndTokensTheRendererWalks) {
    const struct {
        const char* text;
        bool refs;
        const char* want;
    } cases[] = {
        {"**hi** @ann :smile: >>12", true, "L[**hi** @ann :smile: >>12] b(hi) plain( @ann :smile: >>12)t< >@<@ann>t< >emoji<:smile:>t< >ref<>>12>;"},
        {"**hi** @ann :smile: >>12", false, "L[**hi** @ann :smile: >>12] b(hi) plain( @ann :smile: >>12)t< >@<@ann>t< >emoji<:smile:>t< >>12>;"},
        // Neighbouring literals are one run.
        {"****** x", true, "L[****** x] lit(******) plain( x)t< x>;"},
        {"> quote\n```\ncode\n```\nlast", true, "Q[quote];C[code];L[last] plain(last)t<last>;"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        ParsedText p;
        p.text = c.text;
        p.post_refs = c.refs;
        parse_text(p, kSmile);
        EXPECT_EQ(describe(p), c.want) << c.text;
    }
}

// Read again exactly when what the reading depends on moved: the text (an edit, a head cut
// differently), the post-reference switch, the answer for an emoji it holds; never for the key
// alone, nor for an emoji it does not hold.
// A line whose styled spans mix with right-to-left text is placed over its whole text: its pieces
// in visual order, left to right, each in its span's style. Lines that read as their spans do, and
// lines with pictures, mentions or links, keep the span-by-span layout (no pieces).
TEST(ParsedText, PlacesAMixedDirectionLineByTheWholeLine) {
    static const char* spans[] = {"plain", "lit", "b", "i", "code", "s", "spoil", "u", "fx"};
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD", olam = "\u05E2\u05D5\u05DC\u05DD";
    struct Case {
        const char* what;
        std::string text;
        std::string pieces;
    } cases[] = {
        {"RTL line, bold inside, English after", shalom + " **" + olam + "** abc",
         "plain(abc) plain( ) b(" + olam + ") plain(" + shalom + " )"},
        {"RTL line ending in bold", shalom + " **" + olam + "**", "b(" + olam + ") plain(" + shalom + " )"},
        {"bold Hebrew run across a span edge", "**" + shalom + "** " + olam + " *x*",
         "i(x) plain( " + olam + " ) b(" + shalom + ")"},
        {"LTR line with a Hebrew span reads as its spans", "abc **" + shalom + "** def", ""},
        {"no right-to-left text", "abc **bold** def", ""},
        {"one span", shalom + " " + olam, ""},
        {"a mention keeps the span layout", shalom + " **" + olam + "** @bob", ""},
        {"a spoiler keeps the span layout", shalom + " ||" + olam + "||", ""},
    };
    for (const Case& c : cases) {
        ParsedText p;
        p.text = c.text;
        parse_text(p, kSmile);
        ASSERT_EQ(p.piece_from.size(), p.blocks.size() + 1) << c.what;
        std::string got;
        const std::string& line = p.blocks[0].text;
        for (size_t k = p.piece_from[0]; k < p.piece_from[1]; ++k) {
            const ParsedText::Piece& piece = p.pieces[k];
            got += std::string(got.empty() ? "" : " ") + spans[static_cast<int>(p.spans[piece.span].kind)] + "(" +
                   line.substr(piece.begin, piece.end - piece.begin) + ")";
        }
        EXPECT_EQ(got, c.pieces) << c.what;
    }
}

TEST(ParsedTextCache, ReadsAgainOnlyWhenTheTextOrWhatItWasReadAgainstChanged) {
    ParsedTextCache cache;
    uint64_t frame = 1;
    std::string pictures = "smile";
    const HasEmoji has = [&](const std::string& id) { return pictures.find(id) != std::string::npos; };
    auto reads = [&](std::string_view prefix, std::string_view body, std::string_view suffix, bool refs) {
        const uint64_t before = text_parse_count();
        cache.get(7, prefix, body, suffix, refs, has, frame++);
        return text_parse_count() - before;
    };
    EXPECT_EQ(reads("", "hello :smile: :cat:", "", true), 1u);
    const struct {
        const char* what;
        std::string_view prefix, body, suffix;
        bool refs;
        const char* pictures;
        uint64_t want;
    } steps[] = {
        {"the same", "", "hello :smile: :cat:", "", true, "smile", 0},
        {"the same bytes cut otherwise", "hello", " :smile: :cat:", "", true, "smile", 0},
        {"another emoji came", "", "hello :smile: :cat:", "", true, "smile dog", 0},
        {"one the text holds came", "", "hello :smile: :cat:", "", true, "smile dog cat", 1},
        {"edited", "", "hello :smile: :cat: again", "", true, "smile dog cat", 1},
        {"the collapsed head's ellipsis", "", "hello :smile: :cat: again", "...", true, "smile dog cat", 1},
        {"post references off", "", "hello :smile: :cat: again", "...", false, "smile dog cat", 1},
        {"one the text holds went", "", "hello :smile: :cat: again", "...", false, "dog cat", 1},
        {"unchanged after all that", "", "hello :smile: :cat: again", "...", false, "dog cat", 0},
    };
    for (const auto& s : steps) {
        pictures = s.pictures;
        EXPECT_EQ(reads(s.prefix, s.body, s.suffix, s.refs), s.want) << s.what;
    }
    const ParsedText& p = cache.get(7, "", "x :cat:", "", true, has, frame);
    EXPECT_EQ(describe(p), "L[x :cat:] plain(x :cat:)t<x >emoji<:cat:>;");
    EXPECT_EQ(&cache.get(7, "", "x :cat:", "", true, has, frame), &p) << "one entry a key";
}

// Rows in view are kept while thousands of others pass; the entries and their bytes stay within
// the bounds; a frame count that starts again (a new window) starts the cache afresh.
TEST(ParsedTextCache, KeepsWhatIsInViewWithinItsBounds) {
    ParsedTextCache cache;
    const std::string big(6000, 'w');
    constexpr uint64_t kInView = 50, kFrames = 3000;
    const uint64_t before = text_parse_count();
    size_t most = 0, most_bytes = 0;
    for (uint64_t frame = 1; frame <= kFrames; ++frame) {
        for (uint64_t k = 0; k < kInView; ++k) cache.get(k, "", "row in view", "", true, kSmile, frame);
        cache.get(1000 + frame, "", big, "", true, kSmile, frame);
        most = std::max(most, cache.size());
        most_bytes = std::max(most_bytes, cache.bytes());
    }
    EXPECT_EQ(text_parse_count() - before, kInView + kFrames) << "a row in view was read again";
    EXPECT_LE(most, ParsedTextCache::kMaxEntries);
    EXPECT_LE(most_bytes, ParsedTextCache::kMaxBytes + 3 * big.size());
    EXPECT_GT(most_bytes, ParsedTextCache::kMaxBytes / 2) << "the byte bound, not the count, was the one met";

    cache.get(1, "", "row in view", "", true, kSmile, 1);
    EXPECT_EQ(cache.size(), 1u);
}
