// The characters drawn in a rectangle in the last frame, read back from the draw lists: a glyph's
// quad starts at its top-left texture corner, which names it. Spaces draw nothing and are absent.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/app/test_hooks.h"

namespace jevtest {

struct DrawnGlyph {
    float x = 0, y = 0;  // the quad's top-left corner on screen
    unsigned codepoint = 0;
    ImU32 colour = 0;
};

// In drawing order.
inline std::vector<DrawnGlyph> glyphs_in(const JevTestRect& r) {
    std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) by_corner.emplace(std::make_pair(g.U0, g.V0), &g);
    std::vector<DrawnGlyph> out;
    const ImDrawData* dd = ImGui::GetDrawData();
    if (!dd) return out;
    for (const ImDrawList* dl : dd->CmdLists) {
        const ImVector<ImDrawVert>& v = dl->VtxBuffer;
        // The clip rectangle of each vertex's command: a command's vertices follow the last one
        // the command before it used, so the highest each command uses marks where it ends.
        std::vector<std::pair<unsigned, ImVec4>> ends;
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            if (cmd.UserCallback || cmd.ElemCount == 0) continue;
            unsigned top = 0;
            for (unsigned k = 0; k < cmd.ElemCount; ++k) top = std::max(top, cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + k]);
            ends.emplace_back(top, cmd.ClipRect);
        }
        size_t c = 0;
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto it = by_corner.find({v[i].uv.x, v[i].uv.y});
            if (it == by_corner.end() || v[i + 2].uv.x != it->second->U1 || v[i + 2].uv.y != it->second->V1) continue;
            const ImVec2 p = v[i].pos;
            // A glyph may reach a pixel or two left of its item (its bearing): it still belongs there.
            if (p.x < r.min_x - 2 || p.x > r.max_x || p.y < r.min_y || p.y > r.max_y) continue;
            // Only what shows: the low glyphs (a comma, a full stop) of a line cut off at the foot
            // of a scrolled list start below its clip, over whatever is drawn there.
            while (c < ends.size() && ends[c].first < static_cast<unsigned>(i)) ++c;
            if (c < ends.size()) {
                const ImVec4& clip = ends[c].second;
                const float cx = (p.x + v[i + 2].pos.x) / 2, cy = (p.y + v[i + 2].pos.y) / 2;
                if (cx < clip.x || cx > clip.z || cy < clip.y || cy > clip.w) {
                    i += 3;
                    continue;
                }
            }
            out.push_back({p.x, p.y, it->second->Codepoint, v[i].col});
            i += 3;
        }
    }
    return out;
}

inline std::string utf8_of(const std::vector<DrawnGlyph>& glyphs) {
    std::string out;
    for (const DrawnGlyph& g : glyphs) {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, g.codepoint);
        out += utf8;
    }
    return out;
}

inline std::string glyphs_drawn_in(const JevTestRect& r) { return utf8_of(glyphs_in(r)); }

// Left to right by where each glyph stands, whatever order they were drawn in (one line).
inline std::string glyphs_left_to_right(const JevTestRect& r) {
    std::vector<DrawnGlyph> g = glyphs_in(r);
    std::stable_sort(g.begin(), g.end(), [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.x < b.x; });
    return utf8_of(g);
}

}  // namespace jevtest
