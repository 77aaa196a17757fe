/*
 * Draws emoji as single characters of an atlas font and builds a button and a searchable grid on
 * top of that. The grid asks the set for matching indexes, keeps them until the query changes, and
 * lays out a button per index for the rows in view. Each button calls draw_emoji(), which also
 * queues the entry, so a picture drawn for the first time needs an atlas rebuild before it shows.
 * Without a loaded set, lookups return -1 and draw_emoji() draws nothing.
 */
#include "client/ui/emoji_picker.h"

#include <imgui_internal.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "client/app/test_hooks.h"
#include "client/ui/emoji_glyphs.h"

namespace quarn::client::ui {

namespace {

ImFont* g_emoji_font = nullptr;

std::string glyph_text(uint32_t cp) {
    char buf[8] = {};
    ImTextCharToUtf8(buf, static_cast<unsigned int>(cp));
    return buf;
}

// The last search of each grid, so that an unchanged query is not searched again every frame.
struct GridSearch {
    std::string query;
    std::vector<int32_t> found;
    // Tells a grid never searched from one searched with an empty query; comparing strings alone
    // would leave a new grid with an empty query without results.
    bool done = false;
};

}  // namespace

void set_emoji_font(ImFont* font) { g_emoji_font = font; }
ImFont* emoji_font() { return g_emoji_font; }

int32_t emoji_entry_of(const std::string& text) {
    const EmojiSet* set = emoji_set();
    if (!set || text.empty()) return -1;
    // match() reports only the emoji at the start, so two emoji in a row fall short of the text's
    // length and give -1.
    const EmojiSet::Match m = set->match(text);
    return m.length == text.size() ? m.index : -1;
}

void draw_emoji(ImDrawList* dl, ImVec2 pos, float size, int32_t index) {
    const EmojiSet* set = emoji_set();
    if (!set || index < 0 || static_cast<size_t>(index) >= set->entries().size()) return;
    if (EmojiGlyphs* g = emoji_glyphs()) g->note_entry(index);
    ImFont* font = g_emoji_font ? g_emoji_font : ImGui::GetFont();
    const std::string s = glyph_text(set->entries()[static_cast<size_t>(index)].glyph);
    // The glyph sits half a pixel in from its advance; the picture fills the square.
    dl->AddText(font, size, ImVec2(pos.x - 0.5f * size / font->FontSize, pos.y), IM_COL32_WHITE, s.c_str());
}

bool emoji_picture_button(const char* id, int32_t index, float size) {
    const float pad = ImGui::GetStyle().FramePadding.y;
    // Read before the button is added, because the button moves the cursor on.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool hit = ImGui::InvisibleButton(id, ImVec2(size + 2 * pad, size + 2 * pad));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Drawn ahead of the picture so that the highlight lies behind it.
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        dl->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                          ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                          ImGui::GetStyle().FrameRounding);
    draw_emoji(dl, ImVec2(p.x + pad, p.y + pad), size, index);
    return hit;
}

int32_t emoji_set_grid(const char* id, const char* query, int columns, float cell, float max_height) {
    const EmojiSet* set = emoji_set();
    if (!set || columns <= 0) return -1;
    static std::unordered_map<ImGuiID, GridSearch> searches;
    // GetID() mixes in the current ID stack, so equal ids in different windows keep separate
    // searches.
    GridSearch& gs = searches[ImGui::GetID(id)];
    if (!gs.done || gs.query != query) {
        gs.query = query;
        gs.found = set->search(gs.query, set->entries().size());
        gs.done = true;
    }
    const float pad = ImGui::GetStyle().FramePadding.y;
    const float spacing = 4;
    // Must equal a button's height plus the item spacing pushed below, or the clipper would
    // misplace rows. With cell 28 and pad 3 the button is 34 high and the step 38.
    const float step = cell + 2 * pad + spacing;
    // Rounded up: 10 results in 8 columns give (10 + 7) / 8 = 2 rows.
    const int rows = static_cast<int>((gs.found.size() + columns - 1) / columns);
    const float width = columns * step + ImGui::GetStyle().ScrollbarSize;
    const float height = std::min(max_height, std::max(step, rows * step));
    int32_t chosen = -1;
    if (gs.found.empty()) {
        ImGui::TextDisabled("No emoji match \"%s\"", query);
        return -1;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, spacing));
    if (ImGui::BeginChild(id, ImVec2(width, height))) {
        ImGuiListClipper clipper;
        clipper.Begin(rows, step);
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                for (int c = 0; c < columns; ++c) {
                    const size_t k = static_cast<size_t>(row) * columns + c;
                    if (k >= gs.found.size()) break;
                    const int32_t index = gs.found[k];
                    const EmojiEntry& e = set->entries()[static_cast<size_t>(index)];
                    if (c > 0) ImGui::SameLine();
                    // The buttons all use the id "##e"; the result's position keeps them apart.
                    ImGui::PushID(static_cast<int>(k));
                    if (emoji_picture_button("##e", index, cell)) chosen = index;
                    mark_for_tests(("##emoji_set_" + e.shortcode).c_str());
                    if (ImGui::IsItemHovered())
                        ImGui::SetTooltip("%.*s  :%s:", static_cast<int>(e.name.size()), e.name.data(), e.shortcode.c_str());
                    ImGui::PopID();
                }
            }
        }
    }
    // ImGui wants EndChild() even when BeginChild() returned false, so it stands outside the if.
    ImGui::EndChild();
    ImGui::PopStyleVar();
    return chosen;
}

}  // namespace quarn::client::ui
