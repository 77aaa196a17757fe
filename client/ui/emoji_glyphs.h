// Emoji pictures as glyphs of the font atlas. Text is noted as it is drawn; an emoji the atlas
// lacks is queued, and the window rebuilds the atlas on its next frame with a coloured glyph for
// it at each font's size (scaled from the pack's picture once and kept), so text, the composer
// and the pickers draw emoji as characters.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/ui/emoji_set.h"

namespace quarn::client::ui {

class EmojiGlyphs {
public:
    explicit EmojiGlyphs(const EmojiSet& set);
    ~EmojiGlyphs();
    EmojiGlyphs(const EmojiGlyphs&) = delete;
    EmojiGlyphs& operator=(const EmojiGlyphs&) = delete;

    const EmojiSet& set() const { return set_; }
    // Queues the emoji of `utf8` that the atlas does not hold yet.
    void note(std::string_view utf8);
    void note_entry(int32_t index);
    // Queues the lone emoji among the characters of `utf8`, as a text field shows them: a
    // sequence there is drawn as the pictures of its parts.
    void note_characters(std::string_view utf8);
    bool pending() const { return !pending_.empty(); }
    // Takes the queue into the atlas's list; true when the atlas must be rebuilt.
    bool take_pending();

    // While the atlas is filled: a glyph rectangle in `font` for every emoji taken so far, at the
    // font's size, and empty glyphs for the joiners between an emoji's characters.
    void add_to_font(ImFontAtlas* atlas, ImFont* font);
    // After the atlas is built: paints the pictures into its RGBA texture and marks their glyphs
    // as coloured (drawn untinted). Clears the rectangles for the next build.
    void paint(ImFontAtlas* atlas);

    size_t taken() const { return taken_.size(); }
    // Bytes of scaled pictures kept for rebuilds.
    size_t cached_bytes() const;
    // Pictures that could not be decoded (drawn as the fallback glyph).
    size_t broken() const { return broken_; }

private:
    struct Rect {
        int id;
        int32_t entry;
        int size;
        ImFont* font;
    };
    const std::vector<uint8_t>* picture(int32_t entry, int size);

    const EmojiSet& set_;
    std::vector<bool> asked_;
    std::vector<int32_t> pending_;
    std::vector<int32_t> taken_;
    std::vector<Rect> rects_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> scaled_;
    size_t broken_ = 0;
};

// Scales a straight-alpha RGBA picture to `dst` x `dst` by area, weighting colour by alpha.
std::vector<uint8_t> scale_rgba(const uint8_t* src, int src_w, int src_h, int dst);

// The window's emoji glyphs, set while it runs (null otherwise). note_glyphs() notes emoji too.
void set_emoji_glyphs(EmojiGlyphs* glyphs);
EmojiGlyphs* emoji_glyphs();
// The pack's emoji set, or null when the window has none.
const EmojiSet* emoji_set();
// `text` as the atlas draws it (sequences as one character each); `text` itself without a set.
std::string emoji_display(std::string_view text);

}  // namespace quarn::client::ui
