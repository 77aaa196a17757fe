// Which characters the font atlas must hold beyond the interface font's own ranges, and which
// system font gives each. Text is noted as it is drawn; a character the atlas lacks is queued, and
// the window rebuilds the atlas on its next frame with the fonts that cover what was queued, so a
// user who writes only Latin keeps a small atlas.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::client::ui {

class GlyphCoverage {
public:
    // `fonts` are tried in order for each character; the first that has it gives it. The fonts of
    // `more_dir` (its "-Regular.ttf" files) are listed and asked only once a character is in none.
    explicit GlyphCoverage(std::vector<std::string> fonts, std::string more_dir = {});
    ~GlyphCoverage();
    GlyphCoverage(const GlyphCoverage&) = delete;
    GlyphCoverage& operator=(const GlyphCoverage&) = delete;

    // Queues the characters of `utf8` that are neither in the base ranges nor asked for before.
    // Cheap for text whose characters are all known: one pass over the bytes.
    void note(std::string_view utf8);
    // Leaves a character to another source of glyphs (the emoji pictures): never queued here.
    void claim(uint32_t cp) {
        if (cp < kMax) mark(cp);
    }
    // True when characters were queued since the last take_pending().
    bool pending() const { return !pending_.empty(); }
    // Decides which font gives each queued character (or that none does) and clears the queue.
    // True when any font gained a character, i.e. the atlas must be rebuilt.
    bool take_pending();

    // One merged source for the atlas: a font file's bytes (kept mapped here) and the ranges to
    // take from it, both alive until the next take_pending().
    struct Source {
        const void* data = nullptr;
        size_t size = 0;
        int face = 0;
        const ImWchar* ranges = nullptr;
        std::string path;
    };
    std::vector<Source> sources() const;
    // Characters that no font has (drawn as the fallback glyph); counted for the log.
    size_t uncovered() const { return uncovered_; }
    // The characters taken into the atlas so far, over every source.
    size_t covered() const;

private:
    struct Font;
    bool known(uint32_t cp) const { return cp < kMax && (seen_[cp >> 6] >> (cp & 63)) & 1; }
    void mark(uint32_t cp) { seen_[cp >> 6] |= uint64_t{1} << (cp & 63); }
    void add_font(std::string path);
    void list_more_fonts();

    static constexpr uint32_t kMax = 0x110000;
    std::vector<uint64_t> seen_;
    std::vector<uint32_t> pending_;
    std::vector<std::unique_ptr<Font>> fonts_;
    std::string more_dir_;
    size_t uncovered_ = 0;
};

// The interface font's own ranges: what every font of the atlas holds from the start.
const ImWchar* base_glyph_ranges();
// The fonts merged behind the interface font, in the order they are asked, and the folder whose
// other fonts are asked after them.
std::vector<std::string> default_fallback_fonts();
const char* fallback_fonts_dir();

// The window's coverage, set while it runs (null otherwise); views note the text they draw, which
// notes its emoji with the window's emoji glyphs too.
void set_glyph_coverage(GlyphCoverage* coverage);
void note_glyphs(std::string_view utf8);

}  // namespace quarn::client::ui
