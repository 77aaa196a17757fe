/*
 * Reads a message text in stages into flat arrays, then keeps the result per key so that unchanged
 * rows skip the work. parse_text splits blocks, then spans, then rich tokens, and last lets
 * place_line reorder lines with right-to-left text; each stage indexes into what the earlier ones
 * finished, so their order is fixed. ParsedTextCache::get decides whether a kept reading still
 * answers the request and otherwise parses again into the same entry. The running byte total and
 * the frame stamps it maintains are what trim goes by when it drops old entries.
 */
#include "client/chat/parsed_text.h"

#include <algorithm>

#include "client/ui/bidi_text.h"

namespace quarn::client::ui {

namespace {

uint64_t g_parses = 0;

// Compares the kept text with the three parts in place, so a cache hit joins no strings. The
// length test comes first and must stay first: it guarantees that the later substr offsets lie
// within the text, where substr would otherwise throw.
bool holds(const std::string& text, std::string_view prefix, std::string_view body, std::string_view suffix) {
    const std::string_view t(text);
    return t.size() == prefix.size() + body.size() + suffix.size() && t.substr(0, prefix.size()) == prefix &&
           t.substr(prefix.size(), body.size()) == body && t.substr(prefix.size() + body.size()) == suffix;
}

// What an entry holds on the heap, roughly: the bounds count it.
bool same_answers(const ParsedText& p, const HasEmoji& has_emoji) {
    // An absent has_emoji counts as "no" for any id, just as it does while parsing, so a reading
    // made without one stays valid. A text that asked about no emoji passes at once.
    for (const auto& [id, had] : p.emoji_asked)
        if ((has_emoji && has_emoji(id)) != had) return false;
    return true;
}

// Counts capacities rather than sizes, because an entry that is parsed again with a shorter text
// keeps its larger buffers.
size_t held_bytes(const ParsedText& p) {
    size_t n = sizeof(ParsedText) + p.text.capacity() + p.blocks.capacity() * sizeof(MdBlock) +
               (p.span_from.capacity() + p.token_from.capacity() + p.piece_from.capacity()) * sizeof(size_t) +
               p.pieces.capacity() * sizeof(ParsedText::Piece) +
               p.spans.capacity() * sizeof(InlineSpan) + p.tokens.capacity() * sizeof(RichToken);
    for (const MdBlock& b : p.blocks) n += b.text.capacity();
    for (const RichToken& t : p.tokens) n += t.name.capacity() + t.host.capacity();
    for (const auto& asked : p.emoji_asked) n += sizeof(asked) + asked.first.capacity();
    return n;
}

// Whether a span can be drawn as pieces anywhere on its line: text in one style. Mentions, links,
// emoji pictures, spoilers and word effects keep the span-by-span layout.
bool placeable(const ParsedText& p, size_t span) {
    const InlineSpan& s = p.spans[span];
    switch (s.kind) {
    case InlineKind::Plain:
        // Reads the boundary after the span as well, so the token stage must have finished,
        // closing entry included, before this is called.
        for (size_t t = p.token_from[span]; t < p.token_from[span + 1]; ++t)
            if (p.tokens[t].kind != RichKind::Text) return false;
        return true;
    case InlineKind::Literal:
    case InlineKind::Bold:
    case InlineKind::Italic:
    case InlineKind::Code:
    case InlineKind::Strike:
    case InlineKind::Underline:
        return true;
    default:
        return false;
    }
}

// The pieces of block `b` in visual order, when it has several spans and right-to-left text.
void place_line(ParsedText& p, size_t b, std::string& plain, std::vector<size_t>& span_at) {
    const size_t from = p.span_from[b], to = p.span_from[b + 1];
    const std::string& line = p.blocks[b].text;
    // A single span needs no cutting, since there are no style edges for a run to cross.
    if (to - from < 2 || !needs_bidi(line)) return;
    // One span that cannot be placed leaves the whole line without pieces, as a partly reordered
    // line would mix two layouts.
    for (size_t i = from; i < to; ++i)
        if (!placeable(p, i)) return;
    // The line as read, without its markers; span_at[k] is where span from + k starts in it.
    plain.clear();
    span_at.clear();
    for (size_t i = from; i < to; ++i) {
        span_at.push_back(plain.size());
        plain.append(line, p.spans[i].begin, p.spans[i].end - p.spans[i].begin);
    }
    // The closing entry gives the last span an end, so span_at[k + 1] is valid for it too.
    span_at.push_back(plain.size());
    const std::vector<VisualRun> runs = visual_runs(plain);
    if (runs.empty()) return;
    const size_t first = p.pieces.size();
    for (const VisualRun& r : runs) {
        // The run cut at span edges; a right-to-left run shows its later spans to the left.
        const size_t at = p.pieces.size();
        for (size_t k = 0; k + from < to; ++k) {
            const size_t lo = std::max(r.begin, span_at[k]), hi = std::min(r.end, span_at[k + 1]);
            if (lo >= hi) continue;
            // Turns offsets in the marker-free line back into offsets in the block's text. With
            // spans at bytes [0, 3) and [5, 7), span_at is 0, 3, 5; the second span's base is 5 -
            // 3 = 2, so plain bytes [3, 5) become block bytes [5, 7).
            const size_t base = p.spans[from + k].begin - span_at[k];
            p.pieces.push_back({from + k, base + lo, base + hi});
        }
        // Reverses just the pieces this run added; those of earlier runs are already in visual
        // order.
        if (r.rtl) std::reverse(p.pieces.begin() + static_cast<std::ptrdiff_t>(at), p.pieces.end());
    }
    // A line that reads as its spans do, one piece each in order, is drawn span by span.
    bool as_read = p.pieces.size() - first == to - from;
    for (size_t k = first; as_read && k < p.pieces.size(); ++k) as_read = p.pieces[k].span == from + (k - first);
    // Dropping the pieces leaves the block an empty range, which is how a line drawn span by span
    // is marked.
    if (as_read) p.pieces.resize(first);
}

}  // namespace

// Expects out.text and out.post_refs to be set and replaces everything else. The arrays are
// cleared rather than recreated, so a repeated reading can reuse their memory.
void parse_text(ParsedText& out, const HasEmoji& has_emoji) {
    ++g_parses;
    out.blocks = split_markdown_blocks(out.text);
    out.span_from.clear();
    out.spans.clear();
    out.token_from.clear();
    out.tokens.clear();
    out.emoji_asked.clear();
    // Records each question with its answer while tokenize_rich runs; same_answers later replays
    // the list to see whether the reading still holds.
    const HasEmoji asking = [&out, &has_emoji](const std::string& id) {
        const bool has = has_emoji && has_emoji(id);
        out.emoji_asked.emplace_back(id, has);
        return has;
    };
    std::string plain;
    for (const MdBlock& block : out.blocks) {
        out.span_from.push_back(out.spans.size());
        // The block's start is already pushed, so a block that is not a line gets an empty span
        // range and the indices stay aligned with blocks.
        if (block.kind != MdBlock::Line) continue;
        for (const InlineSpan& s : tokenize_inline(block.text)) {
            // Neighbouring literals are one run, drawn as one flowing text rather than an item each.
            InlineSpan* last = out.spans.size() > out.span_from.back() ? &out.spans.back() : nullptr;
            // Only touching literals join: [4, 5) and [5, 9) become [4, 9). The candidate is
            // limited to the current block because offsets restart with each block's text.
            if (last && s.kind == InlineKind::Literal && last->kind == InlineKind::Literal && last->end == s.begin) {
                last->end = s.end;
                continue;
            }
            out.spans.push_back(s);
        }
    }
    out.span_from.push_back(out.spans.size());
    for (size_t b = 0; b < out.blocks.size(); ++b)
        for (size_t i = out.span_from[b]; i < out.span_from[b + 1]; ++i) {
            // Pushed before the kind is checked, so spans other than plain ones get an empty token
            // range. This runs after all spans are final, since merging would shift the indices.
            out.token_from.push_back(out.tokens.size());
            const InlineSpan& s = out.spans[i];
            if (s.kind != InlineKind::Plain) continue;
            plain.assign(out.blocks[b].text, s.begin, s.end - s.begin);
            for (RichToken& t : tokenize_rich(plain, out.post_refs, asking)) out.tokens.push_back(std::move(t));
        }
    out.token_from.push_back(out.tokens.size());
    out.piece_from.clear();
    out.pieces.clear();
    std::vector<size_t> span_at;
    for (size_t b = 0; b < out.blocks.size(); ++b) {
        out.piece_from.push_back(out.pieces.size());
        if (out.blocks[b].kind == MdBlock::Line) place_line(out, b, plain, span_at);
    }
    out.piece_from.push_back(out.pieces.size());
}

uint64_t text_parse_count() { return g_parses; }

const ParsedText& ParsedTextCache::get(uint64_t key, std::string_view prefix, std::string_view body,
                                       std::string_view suffix, bool post_refs, const HasEmoji& has_emoji,
                                       uint64_t frame) {
    // Stamps from a higher count would look recent for a long time, so a count that goes back
    // empties the cache.
    if (frame < frame_) clear();
    frame_ = frame;
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        Entry& e = it->second;
        // Stamped before the comparison, so an entry that has to be parsed again also counts as
        // used in this frame.
        e.used = frame;
        if (e.parsed.post_refs == post_refs && holds(e.parsed.text, prefix, body, suffix) &&
            same_answers(e.parsed, has_emoji))
            return e.parsed;
    } else {
        // Trims before the insertion, and only for a new key. The bounds are soft: when everything
        // kept is recent, nothing goes and the cache grows past them.
        if (entries_.size() >= kMaxEntries || bytes_ > kMaxBytes) trim(frame);
        it = entries_.emplace(key, Entry{}).first;
        it->second.used = frame;
    }
    Entry& e = it->second;
    ParsedText& p = e.parsed;
    p.text.assign(prefix).append(body).append(suffix);
    p.post_refs = post_refs;
    parse_text(p, has_emoji);
    // Swaps the entry's old share of the total for its new one: 500 bytes growing to 800 raise
    // bytes_ by 300. A new entry starts at 0.
    bytes_ -= e.bytes;
    e.bytes = held_bytes(p);
    bytes_ += e.bytes;
    return p;
}

void ParsedTextCache::trim(uint64_t frame) {
    // In frame 0 this returns at once because trimmed_at_ also starts at 0; no entry could be old
    // enough to drop then.
    if (trimmed_at_ == frame) return;
    trimmed_at_ = frame;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // At frame 100 entries used in 99 or 100 stay and 98 goes. Adding to the stamp instead of
        // subtracting from the frame avoids unsigned wraparound at frame 0.
        if (it->second.used + 1 >= frame) {
            ++it;
            continue;
        }
        bytes_ -= it->second.bytes;
        it = entries_.erase(it);
    }
}

// Ends the validity of every reference get has handed out. The frame count is left alone, as get
// sets it on its next call.
void ParsedTextCache::clear() {
    entries_.clear();
    bytes_ = 0;
    trimmed_at_ = 0;
}

}  // namespace quarn::client::ui
