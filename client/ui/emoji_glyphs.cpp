/*
 * Turns emoji into coloured glyphs of the ImGui font atlas. Text or entry indexes are noted during
 * drawing and wait in pending_; take_pending() moves them to taken_, which only grows, so a
 * rebuilt atlas holds the earlier emoji as well. For a rebuild the order is take_pending(),
 * add_to_font() for each font, the atlas build, then paint(), which copies scaled pictures over
 * the rectangles listed in rects_. The free functions at the end work through one globally
 * registered instance.
 */
#include "client/ui/emoji_glyphs.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/utf8.h"

namespace quarn::client::ui {

namespace {

EmojiGlyphs* g_emoji = nullptr;

// Drawn as nothing inside an emoji; the composer shows the characters as they are typed.
constexpr ImWchar kJoiners[] = {0x200D, 0xFE0E, 0xFE0F, 0x20E3};

}  // namespace

// Each output pixel averages the source area it covers, weighting partly covered source pixels by
// the covered share. Going from 3 pixels to 2, fx is 1.5, so output column 0 takes all of source
// column 0 and half of column 1. A null source or an empty source size yields a fully transparent
// picture.
std::vector<uint8_t> scale_rgba(const uint8_t* src, int src_w, int src_h, int dst) {
    std::vector<uint8_t> out(static_cast<size_t>(dst) * dst * 4, 0);
    if (!src || src_w <= 0 || src_h <= 0 || dst <= 0) return out;
    const double fx = static_cast<double>(src_w) / dst, fy = static_cast<double>(src_h) / dst;
    for (int y = 0; y < dst; ++y) {
        const double y0 = y * fy, y1 = (y + 1) * fy;
        for (int x = 0; x < dst; ++x) {
            const double x0 = x * fx, x1 = (x + 1) * fx;
            double r = 0, g = 0, b = 0, a = 0, area = 0;
            for (int sy = static_cast<int>(y0); sy < std::min(src_h, static_cast<int>(std::ceil(y1))); ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0); sx < std::min(src_w, static_cast<int>(std::ceil(x1))); ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const uint8_t* p = src + (static_cast<size_t>(sy) * src_w + sx) * 4;
                    // Colour is summed times alpha and divided by the alpha sum later, so
                    // transparent pixels add none of their hidden colour. Half opaque red and half
                    // transparent gives red 255 with alpha 127.5, stored as 128.
                    const double pa = p[3] * w;
                    r += p[0] * pa;
                    g += p[1] * pa;
                    b += p[2] * pa;
                    a += pa;
                    area += w;
                }
            }
            uint8_t* o = &out[(static_cast<size_t>(y) * dst + x) * 4];
            if (a > 0) {
                o[0] = static_cast<uint8_t>(std::lround(r / a));
                o[1] = static_cast<uint8_t>(std::lround(g / a));
                o[2] = static_cast<uint8_t>(std::lround(b / a));
            }
            o[3] = area > 0 ? static_cast<uint8_t>(std::lround(std::min(255.0, a / area))) : 0;
        }
    }
    return out;
}

// asked_ gets one flag per entry the set holds now, so the set has to be loaded first. It must
// also outlive this object, which keeps a reference.
EmojiGlyphs::EmojiGlyphs(const EmojiSet& set) : set_(set), asked_(set.entries().size(), false) {}

EmojiGlyphs::~EmojiGlyphs() {
    if (g_emoji == this) g_emoji = nullptr;
}

void EmojiGlyphs::note(std::string_view utf8) {
    if (!EmojiSet::may_hold_emoji(utf8)) return;
    // Kept between calls so that noting text every frame reuses the same buffer.
    thread_local std::vector<int32_t> found;
    found.clear();
    set_.collect(utf8, found);
    for (const int32_t i : found) note_entry(i);
}

void EmojiGlyphs::note_characters(std::string_view utf8) {
    if (!EmojiSet::may_hold_emoji(utf8)) return;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        // Bytes below 0xE2 are ASCII, continuation bytes or leads of characters below U+2000, none
        // of which is looked up here.
        if (*p < 0xE2) {
            ++p;
            continue;
        }
        size_t len = 0;
        const uint32_t cp = utf8_code_point(p, static_cast<size_t>(end - p), len);
        p += len ? len : 1;
        // A text-default character such as U+2764 has a private use glyph, so its own code point
        // finds nothing and is not queued.
        const int32_t i = len ? set_.by_glyph(cp) : -1;
        if (i >= 0 && set_.entries()[static_cast<size_t>(i)].glyph == cp) note_entry(i);
    }
}

void EmojiGlyphs::note_entry(int32_t index) {
    // The flag is never reset, so an entry is queued once in this object's life, even if its
    // picture later fails to decode.
    if (index < 0 || static_cast<size_t>(index) >= asked_.size() || asked_[static_cast<size_t>(index)]) return;
    asked_[static_cast<size_t>(index)] = true;
    pending_.push_back(index);
}

bool EmojiGlyphs::take_pending() {
    const bool any = !pending_.empty();
    taken_.insert(taken_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return any;
}

void EmojiGlyphs::add_to_font(ImFontAtlas* atlas, ImFont* font) {
    if (!atlas || !font || taken_.empty()) return;
    // The font's size is set by the config it was added with; the font itself fills in at build.
    const float font_size = font->ConfigData ? font->ConfigData->SizePixels : font->FontSize;
    const int size = std::max(1, static_cast<int>(std::lround(font_size)));
    // Entry -1 marks rectangles that paint() skips. With an advance of 0 the joiners take no room
    // in a line.
    for (const ImWchar j : kJoiners) rects_.push_back({atlas->AddCustomRectFontGlyph(font, j, 1, 1, 0.0f), -1, 0, font});
    for (const int32_t entry : taken_) {
        const uint32_t glyph = set_.entries()[static_cast<size_t>(entry)].glyph;
        // At 16 pixels the picture is 16 wide in an advance of 17, set in by 0.5, which leaves
        // half a pixel on both sides. Lone emoji above U+FFFF need a 32-bit ImWchar to survive the
        // cast.
        const int id = atlas->AddCustomRectFontGlyph(font, static_cast<ImWchar>(glyph), size, size,
                                                     static_cast<float>(size + 1), ImVec2(0.5f, 0));
        rects_.push_back({id, entry, size, font});
    }
}

const std::vector<uint8_t>* EmojiGlyphs::picture(int32_t entry, int size) {
    // The entry sits above the low 16 bits, which hold the size: entry 5 at 20 pixels gives 5 *
    // 65536 + 20 = 327700.
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(entry)) << 16) | static_cast<uint16_t>(size);
    if (auto it = scaled_.find(key); it != scaled_.end()) return it->second.empty() ? nullptr : &it->second;
    const EmojiEntry& e = set_.entries()[static_cast<size_t>(entry)];
    const std::string_view png = set_.png(e);
    int w = 0, h = 0, n = 0;
    unsigned char* px = png.empty() ? nullptr
                                    : stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                            static_cast<int>(png.size()), &w, &h, &n, 4);
    // The slot is made before the result is checked. After a failed decode it stays empty, and
    // later calls return null from it without trying again, so broken_ rises once per entry and
    // size.
    std::vector<uint8_t>& out = scaled_[key];
    if (!px) {
        ++broken_;
        log::write(log::Level::Warn, "Emoji", "Cannot decode the picture of %.*s", static_cast<int>(e.name.size()),
                   e.name.data());
        return nullptr;
    }
    out = scale_rgba(px, w, h, size);
    stbi_image_free(px);
    return &out;
}

void EmojiGlyphs::paint(ImFontAtlas* atlas) {
    if (!atlas || rects_.empty()) {
        rects_.clear();
        return;
    }
    unsigned char* tex = nullptr;
    int tw = 0, th = 0;
    // Builds the atlas if that has not happened yet; rectangles have positions only once it is
    // built.
    atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
    for (const Rect& r : rects_) {
        if (r.entry < 0 || !tex) continue;
        const ImFontAtlasCustomRect* cr = atlas->GetCustomRectByIndex(r.id);
        if (!cr->IsPacked()) continue;
        const std::vector<uint8_t>* pic = picture(r.entry, r.size);
        if (!pic) continue;
        for (int y = 0; y < r.size && cr->Y + y < th; ++y) {
            const int cols = std::min(r.size, tw - cr->X);
            if (cols <= 0) break;
            std::copy_n(pic->data() + static_cast<size_t>(y) * r.size * 4, static_cast<size_t>(cols) * 4,
                        tex + (static_cast<size_t>(cr->Y + y) * tw + cr->X) * 4);
        }
        const uint32_t glyph = set_.entries()[static_cast<size_t>(r.entry)].glyph;
        // ImGui hands the glyph out as const, but without Colored the text colour would tint the
        // picture.
        if (const ImFontGlyph* g = r.font->FindGlyphNoFallback(static_cast<ImWchar>(glyph)))
            const_cast<ImFontGlyph*>(g)->Colored = 1;
    }
    rects_.clear();
}

size_t EmojiGlyphs::cached_bytes() const {
    size_t n = 0;
    for (const auto& [key, px] : scaled_) n += px.size();
    return n;
}

void set_emoji_glyphs(EmojiGlyphs* glyphs) { g_emoji = glyphs; }
EmojiGlyphs* emoji_glyphs() { return g_emoji; }
// Null also while the registered instance's set has nothing loaded, so callers need one test only.
const EmojiSet* emoji_set() { return g_emoji && g_emoji->set().loaded() ? &g_emoji->set() : nullptr; }

std::string emoji_display(std::string_view text) {
    if (!g_emoji) return std::string(text);
    return g_emoji->set().display(text);
}

}  // namespace quarn::client::ui
