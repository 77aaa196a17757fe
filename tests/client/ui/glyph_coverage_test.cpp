// Which system font gives each character text needs beyond the interface font, asked of the real
// Debian fonts: Latin asks for nothing, each script comes from its own font once, a character no
// font has is counted and not asked for again, and stray bytes are passed over.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/ui/glyph_coverage.h"

using quarn::client::ui::GlyphCoverage;

namespace {

std::string source_of(const GlyphCoverage& c, const std::string& file) {
    for (const GlyphCoverage::Source& s : c.sources())
        if (s.path.size() >= file.size() && s.path.compare(s.path.size() - file.size(), file.size(), file) == 0)
            return s.path;
    return {};
}

}  // namespace

TEST(GlyphCoverage, EachScriptComesFromItsFontOnceAndLatinAsksForNothing) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf") ||
        !std::filesystem::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"))
        GTEST_SKIP() << "needs fonts-noto-core and fonts-noto-cjk";
    GlyphCoverage c(quarn::client::ui::default_fallback_fonts(), quarn::client::ui::fallback_fonts_dir());
    c.note("plain Latin, caf\xC3\xA9 \xE2\x86\x92 \xE2\x82\xAC");  // café → €: all in the base ranges
    EXPECT_FALSE(c.pending());
    EXPECT_FALSE(c.take_pending());

    const struct {
        const char* text;
        const char* font;
    } cases[] = {
        {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", "NotoSans-Regular.ttf"},  // Ελληνικά
        {"\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA", "NotoSansHebrew-Regular.ttf"},                      // עברית
        {"\xEF\xBA\x94\xEF\xBB\xB4", "NotoSansArabic-Regular.ttf"},  // shaped Arabic forms
        {"\xE4\xB8\xAD\xE6\x96\x87 \xED\x95\x9C", "NotoSansCJK-Regular.ttc"},  // 中文 한
        {"\xE0\xB8\x81", "NotoLoopedThai-Regular.ttf"},  // ก: from the folder's other fonts
    };
    for (const auto& k : cases) {
        c.note(k.text);
        EXPECT_TRUE(c.pending()) << k.font;
        EXPECT_TRUE(c.take_pending()) << k.font;
        EXPECT_FALSE(source_of(c, k.font).empty()) << k.text << " is not taken from " << k.font;
        c.note(k.text);
        EXPECT_FALSE(c.pending()) << "asked again: " << k.font;
    }
    const size_t covered = c.covered();
    EXPECT_EQ(c.uncovered(), 0u);

    // A character no font has, and stray bytes: counted once, nothing added, nothing asked again.
    c.note("\xF4\x8F\xBF\xBD \xFF\xC3 \xE4\xB8");  // U+10FFFD, then bytes that are not UTF-8
    EXPECT_TRUE(c.pending());
    EXPECT_FALSE(c.take_pending());
    EXPECT_EQ(c.uncovered(), 1u);
    EXPECT_EQ(c.covered(), covered);
    c.note("\xF4\x8F\xBF\xBD");
    EXPECT_FALSE(c.pending());
}
