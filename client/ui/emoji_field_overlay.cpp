/*
 * Finds the emoji sequences in a field's text, works out where their parts were drawn, and
 * rewrites those quads in the field's draw list. Each frame apply runs scan, then lay_out, then
 * matches the expected glyph positions against the vertices. The first two steps keep their
 * results until their inputs change, so an idle field costs mainly the vertex search. The two
 * lookup methods need only scan and work on text that has not been drawn yet. Sequences are stored
 * in text order without overlap, which the binary searches and the early loop exits rely on.
 */
#include "client/ui/emoji_field_overlay.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "client/ui/emoji_glyphs.h"
#include "client/ui/emoji_set.h"

namespace quarn::client::ui {

namespace {

// The code point at `s` as Dear ImGui reads it when it draws (a broken byte is U+FFFD).
int read_char(const char* s, const char* end, unsigned& c) {
    // At least one byte is always consumed, so the loops that advance by this result cannot stall
    // on broken input.
    c = static_cast<unsigned char>(*s);
    if (c < 0x80) return 1;
    return std::max(1, ImTextCharFromUtf8(&c, s, end));
}

}  // namespace

void EmojiFieldOverlay::scan(std::string_view text) {
    const EmojiSet* set = emoji_set();
    // The set is compared as well as the text, so the same text is scanned again once a different
    // set is in use, for example when there was none before.
    if (scanned_ && set == set_ && text == text_) return;
    set_ = set;
    text_.assign(text);
    scanned_ = true;
    laid_out_ = false;
    sequences_.clear();
    parts_.clear();
    if (!set_ || !EmojiSet::may_hold_emoji(text)) return;
    const char* base = text.data();
    const char* end = base + text.size();
    EmojiGlyphs* glyphs = emoji_glyphs();
    for (const char* p = base; p < end;) {
        const EmojiSet::Match m = set_->match(std::string_view(p, static_cast<size_t>(end - p)));
        unsigned c = 0;
        if (m.index < 0) {
            p += read_char(p, end, c);
            continue;
        }
        const EmojiEntry& e = set_->entries()[static_cast<size_t>(m.index)];
        Sequence s;
        s.begin = static_cast<int>(p - base);
        s.end = s.begin + static_cast<int>(m.length);
        s.glyph = e.glyph;
        s.entry = m.index;
        s.first_part = static_cast<int>(parts_.size());
        unsigned first = 0;
        read_char(p, end, first);
        int shown = 0;
        for (const char* q = p; q < p + m.length;) {
            q += read_char(q, end, c);
            // Joiners are not counted as shown. One shown code point still makes a sequence when
            // the entry's glyph is another character, because its picture then has to be swapped
            // in.
            if (!emoji_joiner(c)) ++shown;
            parts_.push_back({c, 0});
        }
        s.parts = static_cast<int>(parts_.size()) - s.first_part;
        // A lone emoji the font draws as itself needs nothing.
        if (shown <= 1 && first == e.glyph) {
            parts_.resize(static_cast<size_t>(s.first_part));
        } else {
            sequences_.push_back(s);
            if (glyphs) glyphs->note_entry(m.index);
        }
        p += m.length;
    }
}

void EmojiFieldOverlay::lay_out(const ImFont* font, float size) {
    // The glyph count stands for the font's contents: a glyph added later can replace the fallback
    // and change an advance, which shifts what follows on the line.
    if (laid_out_ && font == font_ && size == size_ && font->Glyphs.Size == glyph_count_) return;
    font_ = font;
    size_ = size;
    glyph_count_ = font->Glyphs.Size;
    laid_out_ = true;
    // As ImFont::RenderText advances: a line feed starts a line, a carriage return takes no room.
    // A sequence is placed only when the code points drawn are exactly its parts (bytes that are
    // not UTF-8 may be read otherwise here than by the emoji set); one that is not stays as drawn.
    const float scale = size / font->FontSize;
    const char* base = text_.data();
    const char* end = base + text_.size();
    // The loop below can pass over a sequence without completing it, so an earlier layout's flag
    // must not survive.
    for (Sequence& s : sequences_) s.placed = false;
    float x = 0;
    int line = 0;
    size_t si = 0;
    int part = -1;  // the next part of sequences_[si] to place, or -1 before its start
    for (const char* p = base; p < end && si < sequences_.size();) {
        const int at = static_cast<int>(p - base);
        unsigned c = 0;
        p += read_char(p, end, c);
        const int next = static_cast<int>(p - base);
        while (si < sequences_.size() && at >= sequences_[si].end) {
            ++si;
            part = -1;
        }
        if (si == sequences_.size()) break;
        Sequence& s = sequences_[si];
        if (at == s.begin) {
            s.line = line;
            s.x0 = x;
            part = s.first_part;
        }
        const bool inside = part >= 0 && at >= s.begin;
        if (inside) {
            if (part < s.first_part + s.parts) {
                parts_[static_cast<size_t>(part)].x = x;
                ++part;
            } else {
                part = -1;  // more code points than parts: not placed
            }
        }
        if (c == '\n') {
            x = 0;
            ++line;
        } else if (c != '\r') {
            if (const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(c))) x += g->AdvanceX * scale;
        }
        // For "ok " and a thumb with a skin tone, the sequence is bytes 3 to 11 with two 4-byte
        // parts. With advances of 20 for "ok " and 16 for each part, the parts get x 20 and 36,
        // and at byte 11 the span closes as 20 to 52. A character that runs past the end, or a
        // part left over, leaves the sequence unplaced.
        if (inside && part >= 0 && next >= s.end) {
            s.x1 = x;
            s.placed = next == s.end && part == s.first_part + s.parts;
            ++si;
            part = -1;
        }
    }
}

void EmojiFieldOverlay::apply(ImGuiID id, std::string_view text) {
    // Reset before the early returns, so a frame that changes nothing reports zeros.
    pictures_drawn_ = parts_hidden_ = 0;
    scan(text);
    if (sequences_.empty()) return;
    ImGuiContext& g = *GImGui;
    ImGuiWindow* child = nullptr;
    for (ImGuiWindow* w : g.CurrentWindow->DC.ChildWindows)
        if (w->ChildId == id) child = w;
    // A child not submitted this frame still holds an older draw list, which must not be matched
    // against the current text.
    if (!child || child->LastFrameActive != g.FrameCount || child->SkipItems) return;
    ImFont* font = g.Font;
    const float size = g.FontSize;
    lay_out(font, size);
    const float scale = size / font->FontSize;

    // Where the field put its text: the child's content start, its padding, its scroll (the
    // horizontal one only while it shows its caret).
    const ImGuiInputTextState* st = ImGui::GetInputTextState(id);
    // While the vertical scrollbar is dragged, the bar is the active item instead of the field,
    // yet the field still draws with its horizontal scroll.
    const bool scrolled = st && (g.ActiveId == id || g.ActiveId == ImGui::GetWindowScrollbarID(child, ImGuiAxis_Y));
    const ImVec2 pad = g.Style.FramePadding;
    const float ox = IM_TRUNC(child->Pos.x + child->WindowPadding.x + child->DecoOuterSizeX1 - child->Scroll.x + pad.x -
                              (scrolled ? st->ScrollX : 0.0f));
    const float oy = IM_TRUNC(child->Pos.y + child->WindowPadding.y + child->DecoOuterSizeY1 - child->Scroll.y + pad.y);
    const ImRect clip = child->InnerClipRect;
    // One spare line on either side allows for glyphs that reach beyond their line. With the clip
    // 50 px below the text's top and 20 px lines, the first line kept is floor(2.5) - 1 = 1.
    const int first_line = static_cast<int>(std::floor((clip.Min.y - oy) / size)) - 1;
    const int last_line = static_cast<int>(std::ceil((clip.Max.y - oy) / size)) + 1;

    targets_.clear();
    for (auto it = sequences_.begin(); it != sequences_.end(); ++it) {
        // The placed test comes first because the line of an unplaced sequence may not be its real
        // one and must not end the loop.
        if (!it->placed || it->line < first_line) continue;
        if (it->line > last_line) break;  // placed sequences go down the lines
        // Until the atlas holds the picture, the parts stay as they are.
        if (!font->FindGlyphNoFallback(static_cast<ImWchar>(it->glyph))) continue;
        const float line_y = oy + static_cast<float>(it->line) * size;
        for (int k = it->first_part; k < it->first_part + it->parts; ++k) {
            const Part& part = parts_[static_cast<size_t>(k)];
            const ImFontGlyph* pg = font->FindGlyph(static_cast<ImWchar>(part.cp));
            if (!pg || !pg->Visible) continue;
            // This is the top left corner the part's quad should have, in the atlas and on screen.
            // Invisible glyphs produce no quad, so they are left out above.
            targets_.push_back({pg->U0, pg->V0, ox + part.x + pg->X0 * scale, line_y + pg->Y0 * scale,
                                static_cast<int>(it - sequences_.begin()), -1});
        }
    }
    if (targets_.empty()) return;
    // Ordered by atlas position so that each vertex can be looked up by binary search. This loses
    // the text order of the parts.
    std::sort(targets_.begin(), targets_.end(),
              [](const Target& a, const Target& b) { return a.u0 < b.u0 || (a.u0 == b.u0 && a.v0 < b.v0); });

    // A glyph quad is four corners from the top left, clockwise; its first corner gives its place
    // and its glyph.
    ImDrawList* dl = child->DrawList;
    // Quads are rewritten in place and none is added, so the index buffer stays valid and this
    // pointer holds to the end of the function.
    ImDrawVert* v = dl->VtxBuffer.Data;
    const int n = dl->VtxBuffer.Size;
    // Steps by single vertices because the list also holds other shapes, so a glyph need not start
    // at a multiple of four.
    for (int i = 0; i + 3 < n; ++i) {
        const ImDrawVert& a = v[i];
        auto lo = std::lower_bound(targets_.begin(), targets_.end(), a.uv,
                                   [](const Target& t, const ImVec2& uv) { return t.u0 < uv.x || (t.u0 == uv.x && t.v0 < uv.y); });
        // The same emoji used twice gives several targets with equal atlas coordinates; the screen
        // position tells them apart, and a target that has its quad takes no second one.
        for (; lo != targets_.end() && lo->u0 == a.uv.x && lo->v0 == a.uv.y; ++lo) {
            if (lo->vtx >= 0 || std::fabs(lo->x - a.pos.x) > 0.5f || std::fabs(lo->y - a.pos.y) > 0.5f) continue;
            // Corner 1 must share the top edge and corner 3 the left edge, on screen and in the
            // atlas, or the vertex is not the start of a glyph quad.
            if (v[i + 1].pos.y != a.pos.y || v[i + 1].uv.y != a.uv.y || v[i + 3].pos.x != a.pos.x || v[i + 3].uv.x != a.uv.x)
                continue;
            lo->vtx = i;
            i += 3;
            break;
        }
    }

    first_found_.assign(sequences_.size(), -1);
    // The first quad met need not be the leftmost part. Either will do, since its corners, atlas
    // coordinates and colour are all replaced below.
    for (const Target& t : targets_) {
        if (t.vtx < 0) continue;
        int& first = first_found_[static_cast<size_t>(t.sequence)];
        if (first < 0) {
            first = t.vtx;
            continue;
        }
        for (int k = 0; k < 4; ++k) v[t.vtx + k].col &= ~IM_COL32_A_MASK;
        ++parts_hidden_;
    }
    for (size_t si = 0; si < sequences_.size(); ++si) {
        const int at = first_found_[si];
        if (at < 0) continue;
        const Sequence& s = sequences_[si];
        const ImFontGlyph* pic = font->FindGlyphNoFallback(static_cast<ImWchar>(s.glyph));
        // Centres the picture by its advance: a span of 20 to 52 and an advance of 16 put it at
        // (20 + 52 - 16) / 2 = 28 from the line's start.
        const float left = IM_TRUNC(ox + (s.x0 + s.x1 - pic->AdvanceX * scale) * 0.5f);
        const float top = oy + static_cast<float>(s.line) * size;
        const float x1 = left + pic->X0 * scale, x2 = left + pic->X1 * scale;
        const float y1 = top + pic->Y0 * scale, y2 = top + pic->Y1 * scale;
        const ImU32 alpha = v[at].col & IM_COL32_A_MASK;
        // White leaves a coloured picture's own colours untinted, while the alpha of the replaced
        // quad keeps any fade of the field.
        const ImU32 col = pic->Colored ? (IM_COL32(255, 255, 255, 0) | alpha) : ImGui::GetColorU32(ImGuiCol_Text);
        const ImVec2 pos[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        const ImVec2 uv[4] = {{pic->U0, pic->V0}, {pic->U1, pic->V0}, {pic->U1, pic->V1}, {pic->U0, pic->V1}};
        for (int k = 0; k < 4; ++k) {
            v[at + k].pos = pos[k];
            v[at + k].uv = uv[k];
            v[at + k].col = col;
        }
        ++pictures_drawn_;
    }
}

// Ends rise with the sequences, so the first end not below `at` is the only candidate. For a
// sequence at bytes 3 to 11, 11 gives that range and 7, inside it, gives false with `begin` and
// `end` untouched.
bool EmojiFieldOverlay::sequence_ending_at(std::string_view text, int at, int& begin, int& end) {
    scan(text);
    const auto it = std::lower_bound(sequences_.begin(), sequences_.end(), at,
                                     [](const Sequence& s, int a) { return s.end < a; });
    if (it == sequences_.end() || it->end != at) return false;
    begin = it->begin;
    end = it->end;
    return true;
}

// The same search over the starts: 3 gives the range 3 to 11, while a caret inside the sequence
// finds nothing.
bool EmojiFieldOverlay::sequence_starting_at(std::string_view text, int at, int& begin, int& end) {
    scan(text);
    const auto it = std::lower_bound(sequences_.begin(), sequences_.end(), at,
                                     [](const Sequence& s, int a) { return s.begin < a; });
    if (it == sequences_.end() || it->begin != at) return false;
    begin = it->begin;
    end = it->end;
    return true;
}

}  // namespace quarn::client::ui
