#include "client/chat/shown_text.h"

#include <imgui.h>

#include <functional>
#include <unordered_map>

#include "client/chat/text_tokens.h"
#include "client/ui/bidi_text.h"
#include "client/ui/emoji_glyphs.h"

namespace quarn::client::ui {

namespace {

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

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

bool needs_shaping(std::string_view run) { return needs_bidi(run) || EmojiSet::may_hold_emoji(run); }

const ShownText& shown_text(std::string_view run) {
    Cache& c = cache();
    const int frame = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    // Another emoji set (the pack loaded, a new window) draws other characters.
    if (c.set != emoji_set() || frame < c.frame) {
        c.kept.clear();
        c.set = emoji_set();
    }
    c.frame = frame;
    const uint64_t key = std::hash<std::string_view>{}(run);
    auto it = c.kept.find(key);
    if (it != c.kept.end() && it->second.run == run) {
        it->second.used = frame;
        return it->second.text;
    }
    if (it == c.kept.end() && c.kept.size() >= kMaxKept) {
        std::erase_if(c.kept, [&](const auto& e) { return e.second.used < frame - 1; });
        it = c.kept.end();
    }
    Kept& k = c.kept[key];
    k.run.assign(run);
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

uint64_t shown_text_made() { return cache().made; }
size_t shown_text_kept() { return cache().kept.size(); }

}  // namespace quarn::client::ui
