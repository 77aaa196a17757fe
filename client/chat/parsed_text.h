// A message text read once into what the renderer draws (markdown.cpp), and the cache that keeps
// each shown text's reading from frame to frame: a row whose text did not change is not read
// again. View data: it holds byte offsets and names, nothing of the theme, font or scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/chat/text_tokens.h"

namespace quarn::client::ui {

// The blocks of a text; for each block its inline spans (lines only; neighbouring literals are
// one run); for each plain span its rich tokens, with offsets within the span. Block b's spans
// are spans[span_from[b], span_from[b + 1]), span s's tokens tokens[token_from[s], token_from[s + 1]).
struct ParsedText {
    std::string text;
    bool post_refs = false;  // post references were read (tokenize_rich)
    // Each emoji id the reading asked about, with the answer: shortcodes read as pictures or as
    // text hold only while every answer stays the same.
    std::vector<std::pair<std::string, bool>> emoji_asked;
    std::vector<MdBlock> blocks;
    std::vector<size_t> span_from;
    std::vector<InlineSpan> spans;
    std::vector<size_t> token_from;
    std::vector<RichToken> tokens;
    // A line whose styled spans mix with right-to-left text is placed by the bidi algorithm over the
    // whole line: its spans cut into pieces at the runs' edges, listed in visual order, left to
    // right (block b's are pieces[piece_from[b], piece_from[b + 1]); none for a line drawn span by
    // span).
    struct Piece {
        size_t span = 0;            // index into spans
        size_t begin = 0, end = 0;  // bytes of the block's text, within the span
    };
    std::vector<size_t> piece_from;
    std::vector<Piece> pieces;
};

using HasEmoji = std::function<bool(const std::string&)>;

// Reads `out.text` (with `out.post_refs`) into the rest of `out`.
void parse_text(ParsedText& out, const HasEmoji& has_emoji);
// Every reading parse_text has made: a frame of unchanged rows adds none.
uint64_t text_parse_count();

class ParsedTextCache {
public:
    // Bounds: past either, what was not asked for in this frame or the one before goes.
    static constexpr size_t kMaxEntries = 1024;
    static constexpr size_t kMaxBytes = 8u << 20;

    // The reading of prefix + body + suffix kept under `key`, read again only when that text, the
    // post-reference switch or an answer of `has_emoji` is not what it was read with. `frame` counts
    // the interface frames (a count that goes back, a new window's, starts the cache afresh); what
    // is handed out stays valid until that key is asked for again or the next frame ends.
    const ParsedText& get(uint64_t key, std::string_view prefix, std::string_view body, std::string_view suffix,
                          bool post_refs, const HasEmoji& has_emoji, uint64_t frame);
    void clear();
    size_t size() const { return entries_.size(); }
    size_t bytes() const { return bytes_; }

private:
    struct Entry {
        ParsedText parsed;
        uint64_t used = 0;  // the frame it was last asked for in
        size_t bytes = 0;
    };
    void trim(uint64_t frame);

    std::unordered_map<uint64_t, Entry> entries_;
    size_t bytes_ = 0;
    uint64_t frame_ = 0;
    uint64_t trimmed_at_ = 0;  // a trim that left too much is not tried again in the same frame
};

}  // namespace quarn::client::ui
