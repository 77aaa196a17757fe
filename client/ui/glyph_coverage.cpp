/*
 * Decides which font file supplies each character that the base ranges lack. Drawn text is scanned
 * and new characters are queued; a later step gives each one to the first font that has it and
 * rebuilds that font's ranges, which are handed out as sources for the atlas. Font files are
 * mapped on the first question about them and stay mapped as long as the coverage object lives.
 * One registered coverage object, not owned here, receives the text that views report.
 */
#include "client/ui/glyph_coverage.h"

#include <fcntl.h>
#include <ft2build.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "client/ui/emoji_glyphs.h"
#include "core/log.h"
#include "core/utf8.h"

namespace quarn::client::ui {

namespace {

// Latin with its supplements and extensions A, punctuation, currency, letterlike symbols, arrows,
// box drawing and geometric shapes.
const ImWchar kBaseRanges[] = {
    0x0020, 0x017F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F,
    0x2190, 0x21FF, 0x2500, 0x257F, 0x25A0, 0x25FF, 0,
};

// The table holds inclusive first and last pairs and ends at a zero first value, so 0 can never
// start a range.
bool in_base(uint32_t cp) {
    for (const ImWchar* r = kBaseRanges; r[0]; r += 2)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

// Characters that draw nothing of their own: controls, joiners, variation selectors, bidi marks.
bool invisible(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF ||
           (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Created on first use and kept until the process ends. A failed start is kept as null too, and
// fonts then fail to open.
FT_Library freetype() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

GlyphCoverage* g_coverage = nullptr;

}  // namespace

// A font file, mapped once it is first asked about; the atlas reads its bytes from the mapping.
struct GlyphCoverage::Font {
    std::string path;
    int face_index = 0;
    // Set once opening has been tried, whether or not it worked, so a missing file costs one
    // attempt and is not tried again for each character.
    bool opened = false;
    void* data = nullptr;
    size_t size = 0;
    FT_Face face = nullptr;
    // The characters this font was chosen for. A character goes to one font, so the lists of
    // different fonts do not overlap.
    std::vector<uint32_t> taken;
    std::vector<ImWchar> ranges;

    // FreeType reads a memory face straight from the mapping, so the face must go before the bytes
    // are unmapped.
    ~Font() {
        if (face) FT_Done_Face(face);
        if (data) munmap(data, size);
    }
    bool open() {
        if (opened) return face != nullptr;
        opened = true;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            // The mapping outlives the descriptor, which is closed right after.
            void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (m != MAP_FAILED) data = m, size = static_cast<size_t>(st.st_size);
        }
        ::close(fd);
        if (!data || !freetype()) return false;
        if (FT_New_Memory_Face(freetype(), static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), face_index,
                               &face) != 0) {
            face = nullptr;
            log::write(log::Level::Warn, "Fonts", "Cannot read %s", path.c_str());
        }
        return face != nullptr;
    }
    // FreeType returns glyph index 0 for a character the face does not map.
    bool has(uint32_t cp) { return open() && FT_Get_Char_Index(face, cp) != 0; }
    // Joins runs of neighbours into inclusive pairs with a closing zero: 5, 6, 7 and 9 become 5,
    // 7, 9, 9, 0. Clearing and refilling may move the array, so range pointers handed out earlier
    // can no longer be used.
    void rebuild_ranges() {
        std::sort(taken.begin(), taken.end());
        ranges.clear();
        for (size_t i = 0; i < taken.size();) {
            size_t j = i;
            while (j + 1 < taken.size() && taken[j + 1] == taken[j] + 1) ++j;
            ranges.push_back(static_cast<ImWchar>(taken[i]));
            ranges.push_back(static_cast<ImWchar>(taken[j]));
            i = j + 1;
        }
        ranges.push_back(0);
    }
};

// One bit per code point makes the seen table 17408 words, or 136 KiB, allocated up front so that
// a lookup is a single index.
GlyphCoverage::GlyphCoverage(std::vector<std::string> fonts, std::string more_dir)
    : seen_(kMax / 64, 0), more_dir_(std::move(more_dir)) {
    for (std::string& f : fonts) add_font(std::move(f));
}

void GlyphCoverage::add_font(std::string path) {
    auto font = std::make_unique<Font>();
    // "file.ttc#2" names a face of a collection.
    const size_t hash = path.rfind('#');
    // For "file.ttc#2" the face index is 2 and the path is cut to "file.ttc". The number is read
    // before the cut removes it. A "#" at the very end stays part of the name.
    if (hash != std::string::npos && hash + 1 < path.size()) {
        font->face_index = std::atoi(path.c_str() + hash + 1);
        path.resize(hash);
    }
    font->path = std::move(path);
    fonts_.push_back(std::move(font));
}

// Every other script's font, asked only for what the first ones lack.
void GlyphCoverage::list_more_fonts() {
    std::vector<std::string> more;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields no entries instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(more_dir_, ec)) {
        const std::string name = e.path().filename().string();
        // The suffix is 12 characters long, so a name must have something before it.
        if (name.size() <= 12 || name.compare(name.size() - 12, 12, "-Regular.ttf") != 0) continue;
        const std::string path = e.path().string();
        if (std::none_of(fonts_.begin(), fonts_.end(), [&](const auto& f) { return f->path == path; }))
            more.push_back(path);
    }
    // An empty folder name marks the listing as done, so take_pending() does not scan the folder
    // again.
    more_dir_.clear();
    // Directory order is unspecified; sorting keeps the choice of font the same from run to run.
    std::sort(more.begin(), more.end());
    for (std::string& f : more) add_font(std::move(f));
}

// Unregisters itself, so note_glyphs() does not reach a destroyed object.
GlyphCoverage::~GlyphCoverage() {
    if (g_coverage == this) g_coverage = nullptr;
}

void GlyphCoverage::note(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        // ASCII bytes are skipped without decoding, as they are either in the base ranges or
        // controls.
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t len = 0;
        const uint32_t cp = utf8_code_point(p, static_cast<size_t>(end - p), len);
        // A sequence that does not decode advances by one byte, so the scan always reaches the
        // end.
        p += len ? len : 1;
        if (len == 0 || known(cp) || in_base(cp) || invisible(cp)) continue;
        // Marked when queued, not when resolved, so a character repeated in the same text is
        // queued once.
        mark(cp);
        pending_.push_back(cp);
    }
}

bool GlyphCoverage::take_pending() {
    bool added = false;
    std::vector<bool> changed(fonts_.size(), false);
    for (const uint32_t cp : pending_) {
        size_t i = 0;
        while (i < fonts_.size() && !fonts_[i]->has(cp)) ++i;
        // The extra fonts are appended, so i already points at the first of them and the search
        // goes on without asking the earlier fonts again. The change flags must grow to match
        // before they are indexed.
        if (i == fonts_.size() && !more_dir_.empty()) {
            list_more_fonts();
            changed.resize(fonts_.size(), false);
            while (i < fonts_.size() && !fonts_[i]->has(cp)) ++i;
        }
        // The character stays marked as seen, so later text does not queue it again and the count
        // rises once for it.
        if (i == fonts_.size()) {
            ++uncovered_;
            continue;
        }
        fonts_[i]->taken.push_back(cp);
        changed[i] = true;
        added = true;
    }
    pending_.clear();
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (changed[i]) fonts_[i]->rebuild_ranges();
    return added;
}

std::vector<GlyphCoverage::Source> GlyphCoverage::sources() const {
    std::vector<Source> out;
    // A font that has taken a character has been opened, so its data pointer is set. The order of
    // the fonts is kept.
    for (const auto& f : fonts_)
        if (!f->taken.empty()) out.push_back({f->data, f->size, f->face_index, f->ranges.data(), f->path});
    return out;
}

size_t GlyphCoverage::covered() const {
    size_t n = 0;
    for (const auto& f : fonts_) n += f->taken.size();
    return n;
}

const ImWchar* base_glyph_ranges() { return kBaseRanges; }

std::vector<std::string> default_fallback_fonts() {
    const std::string noto = fallback_fonts_dir();
    // Missing files are skipped when asked.
    return {
        noto + "NotoSans-Regular.ttf",
        noto + "NotoSansHebrew-Regular.ttf",
        noto + "NotoSansArabic-Regular.ttf",
        // Japanese first; it holds the Han, kana and Hangul that the others share.
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc#0",
        // Symbols, arrows, check marks, and outline faces for the emoticons.
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        noto + "NotoSansSymbols2-Regular.ttf",
        noto + "NotoSansSymbols-Regular.ttf",
        noto + "NotoSansMath-Regular.ttf",
    };
}

// Ends in a slash because file names are appended to it directly. The resulting paths are also
// compared with those from the folder listing to leave out fonts already in the list.
const char* fallback_fonts_dir() { return "/usr/share/fonts/truetype/noto/"; }

void set_glyph_coverage(GlyphCoverage* coverage) { g_coverage = coverage; }

void note_glyphs(std::string_view utf8) {
    // Either receiver may be absent, and each gets the text independently of the other.
    if (g_coverage) g_coverage->note(utf8);
    if (EmojiGlyphs* emoji = emoji_glyphs()) emoji->note(utf8);
}

}  // namespace quarn::client::ui
