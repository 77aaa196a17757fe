/*
 * Makes the drawable forms of text and keeps them in three maps: plain runs by the hash of their
 * bytes, thread quotes by message key, and reply lines by row and slot. The quote and reply
 * functions pass text that needs it through shown_text and copy the result into their own entries,
 * so later calls there cannot change it. All three stamp entries with the interface frame, drop
 * stale ones when a new key meets a full map, and start over when the frame count goes back.
 */
#include "client/chat/shown_text.h"

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "client/chat/chat_effect.h"
#include "client/chat/text_tokens.h"
#include "client/ui/bidi_text.h"
#include "client/ui/emoji_glyphs.h"
#include "client/ui/text_fit.h"

namespace quarn::client::ui {

namespace {

// Holds the source bytes beside the result because the map key is only their hash, which two texts
// can share.
struct Kept {
    std::string run;
    ShownText text;
    int used = 0;  // the frame it was last asked for in
};

// Past this many forms, those not asked for in this frame or the one before go.
constexpr size_t kMaxKept = 4096;

struct Cache {
    std::unordered_map<uint64_t, Kept> kept;
    const EmojiSet* set = nullptr;
    int frame = -1;
    uint64_t made = 0;
};

// Built on first use and shared by shown_text and the two counters at the end.
Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

bool needs_shaping(std::string_view run) { return needs_bidi(run) || EmojiSet::may_hold_emoji(run); }

const ShownText& shown_text(std::string_view run) {
    Cache& c = cache();
    // Without an ImGui context there is no frame count to ask for, so frame 0 stands in.
    const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    // Another emoji set (the pack loaded, a new window) draws other characters.
    if (c.set != emoji_set() || frame < c.frame) {
        c.kept.clear();
        c.set = emoji_set();
    }
    c.frame = frame;
    const uint64_t key = std::hash<std::string_view>{}(run);
    auto it = c.kept.find(key);
    // Comparing the bytes guards against a hash collision. The colliding text then takes over the
    // slot, so two such texts are remade in turn instead of one being drawn as the other.
    if (it != c.kept.end() && it->second.run == run) {
        it->second.used = frame;
        return it->second.text;
    }
    if (it == c.kept.end() && c.kept.size() >= kMaxKept) {
        // At frame 50 this drops forms last used in frame 48 or earlier.
        std::erase_if(c.kept, [&](const auto& e) { return e.second.used < frame - 1; });
        it = c.kept.end();
    }
    Kept& k = c.kept[key];
    k.run.assign(run);
    // Order matters: emoji replacement works on the reordered text, so both strings share one
    // visual order.
    k.text.shaped = needs_bidi(run) ? visual_line(run) : std::string(run);
    k.text.shown = emoji_display(k.text.shaped);
    k.used = frame;
    ++c.made;
    return k.text;
}

const ShownText& quoted_excerpt(uint64_t key, const std::string& excerpt) {
    struct Quote {
        std::string excerpt;
        ShownText text;
        int used = 0;
    };
    static std::unordered_map<uint64_t, Quote> quotes;
    static int last = -1;
    const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    if (frame < last) quotes.clear();  // a new window
    last = frame;
    if (quotes.size() >= kMaxKept && !quotes.count(key))
        std::erase_if(quotes, [&](const auto& e) { return e.second.used < frame - 1; });
    Quote& q = quotes[key];
    q.used = frame;
    // A made quote holds at least its two quotation marks, so an empty shown marks a new entry.
    // Without that test an empty excerpt would match a new entry's empty string and return nothing
    // to draw.
    if (q.excerpt == excerpt && !q.text.shown.empty()) return q.text;
    q.excerpt = excerpt;
    const std::string quote = "\"" + cut_bytes(excerpt, 80, 77) + "\"";
    if (needs_shaping(quote)) {
        q.text = shown_text(quote);
    } else {
        q.text.shaped = q.text.shown = quote;
    }
    return q.text;
}

namespace {

struct RefKey {
    uint64_t row;
    int slot;
    bool operator==(const RefKey&) const = default;
};
struct RefKeyHash {
    // Slots 0 to 2 hash apart from neighbouring rows: row 5 gives 15, 16 and 17, row 6 starts at
    // 18. A larger slot may share a hash, and RefKey's equality still tells them apart.
    size_t operator()(const RefKey& k) const { return std::hash<uint64_t>{}(k.row * 3 + static_cast<uint64_t>(k.slot)); }
};
uint64_t g_ref_made = 0;

}  // namespace

// Needs a current ImGui window, since the room and font are read on each call, even when the kept
// line is returned.
const RefText& ref_text(uint64_t row, int slot, const std::string& author, const std::string& excerpt, bool effect) {
    static std::unordered_map<RefKey, RefText, RefKeyHash> kept;
    static int last = -1;
    const int frame = ImGui::GetFrameCount();
    if (frame < last) kept.clear();  // a new window
    last = frame;
    const float room = ImGui::GetContentRegionAvail().x;
    const ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    const RefKey key{row, slot};
    auto it = kept.find(key);
    if (it == kept.end() && kept.size() >= 2048)
        std::erase_if(kept, [&](const auto& e) { return e.second.used < frame - 1; });
    RefText& t = kept[key];
    t.used = frame;
    // A new entry has no font and a room of -1, so it does not pass for a finished line.
    if (t.author == author && t.excerpt == excerpt && t.effect == effect && t.room == room && t.font == font &&
        t.font_size == font_size)
        return t;
    ++g_ref_made;
    t.author = author;
    t.excerpt = excerpt;
    t.effect = effect;
    t.room = room;
    t.font = font;
    t.font_size = font_size;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const std::string who = "@" + author;
    // The effect prefix goes before shortening, so it takes none of the length left for the words.
    const std::string shortened = shorten_excerpt(effect ? parse_chat_effect(excerpt).text : excerpt);
    const std::string quoted = shortened.empty() ? std::string() : "\"" + shortened + "\"";
    // Widths are taken from left to right. With a room of 300, a bar of 12 and a gap of 8, 280
    // remain for the author; an author 100 wide leaves 280 - 100 - 8 = 172 for the quote.
    const float after_bar = room - ImGui::CalcTextSize("  |").x - gap;
    t.who_shown = ellipsized(who, std::max(0.0f, after_bar));
    const float after_who = after_bar - ImGui::CalcTextSize(t.who_shown.c_str()).x - gap;
    std::string quoted_cut;
    // The author has priority: the quote appears only beside an uncut name and where at least the
    // dots fit.
    if (!quoted.empty() && t.who_shown == who && after_who >= ImGui::CalcTextSize("...").x)
        quoted_cut = ellipsized(quoted, after_who);
    // Also true when the quote was dropped entirely. It is decided before shaping, which changes
    // the bytes and would spoil the comparison.
    t.cut = t.who_shown != who || quoted_cut != quoted;
    // Shaping follows the cut, so what is lost is the end of the text as read, not whatever stands
    // at the right edge.
    if (needs_shaping(quoted_cut)) {
        const ShownText& shown = shown_text(quoted_cut);
        t.quoted_shaped = shown.shaped;
        t.quoted_shown = shown.shown;
    } else {
        t.quoted_shaped = t.quoted_shown = quoted_cut;
    }
    t.whole = who + (quoted.empty() ? "" : " " + quoted);
    // Built from the cut text in reading order, not from its shaped form.
    t.label = "ref line " + t.who_shown + (quoted_cut.empty() ? "" : " " + quoted_cut);
    return t;
}

uint64_t ref_text_made() { return g_ref_made; }

uint64_t shown_text_made() { return cache().made; }
size_t shown_text_kept() { return cache().kept.size(); }

}  // namespace quarn::client::ui
