// Emoji sequences in a multi-line text field, drawn as one picture each. The field must keep the
// code points, and Dear ImGui draws its text one code point at a time (a thumb and a skin-tone
// swatch, three people, the letters of a flag). After the field is drawn, the quads of a
// sequence's parts are found in its draw list by their place and glyph: one becomes the
// sequence's picture, centred in the span the parts take, the others are hidden. The selection,
// the caret and the layout stay the field's own.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::client::ui {

class EmojiSet;

class EmojiFieldOverlay {
public:
    // After InputTextMultiline(`id`) in the current window, whose text is `text`.
    void apply(ImGuiID id, std::string_view text);

    // The byte range of the sequence of more than one code point that ends (or begins) at byte
    // `at` of `text`; false when there is none.
    bool sequence_ending_at(std::string_view text, int at, int& begin, int& end);
    bool sequence_starting_at(std::string_view text, int at, int& begin, int& end);

    struct Sequence {
        int begin = 0, end = 0;  // bytes of the text
        int line = 0;
        float x0 = 0, x1 = 0;  // the parts' span on the line, from its start
        uint32_t glyph = 0;    // the character the atlas draws the picture as
        int32_t entry = -1;
        int first_part = 0, parts = 0;
        bool placed = false;  // laid out, its parts where the field draws them
    };
    // The sequences of the text last scanned (for tests).
    const std::vector<Sequence>& sequences() const { return sequences_; }
    // Quads turned into pictures and hidden in the last apply (for tests).
    int pictures_drawn() const { return pictures_drawn_; }
    int parts_hidden() const { return parts_hidden_; }

private:
    struct Part {
        uint32_t cp;
        float x;  // from the line's start
    };
    struct Target {
        float u0, v0, x, y;
        int sequence;
        int vtx;  // the quad found, or -1
    };
    // Finds the sequences of `text` (only when it changed) and lays them out in `font` at `size`
    // (only when the text, the font or its glyphs changed).
    void scan(std::string_view text);
    void lay_out(const ImFont* font, float size);

    const EmojiSet* set_ = nullptr;
    std::string text_;
    bool scanned_ = false;
    const ImFont* font_ = nullptr;
    float size_ = 0;
    int glyph_count_ = -1;
    bool laid_out_ = false;
    std::vector<Sequence> sequences_;
    std::vector<Part> parts_;
    // Reused from frame to frame.
    std::vector<Target> targets_;
    std::vector<int> first_found_;
    int pictures_drawn_ = 0, parts_hidden_ = 0;
};

}  // namespace quarn::client::ui
