#include "client/ui/opaque_cover.h"

#include <imgui_internal.h>

#include <climits>
#include <cmath>
#include <vector>

namespace quarn::client::ui {

namespace {

struct Cover {
    const ImDrawList* list;
    int from;     // index into the list's IdxBuffer where the opaque fill begins
    ImVec4 rect;  // the part surely filled, in the draw data's coordinates
    int frame;
};

std::vector<Cover>& covers() {
    static std::vector<Cover> c;
    return c;
}

bool opaque(ImGuiCol c) { return ImGui::GetStyleColorVec4(c).w >= 1.0f; }

// `r` filled by a shape rounded by `rounding`: between the rounded corners it is full height;
// a pixel is kept at each edge for the anti-aliased fringe, and the edges are whole pixels so
// that the scissor boxes of the parts around it meet exactly.
void note(const ImDrawList* list, int from, const ImRect& r, float rounding) {
    std::vector<Cover>& c = covers();
    const int frame = ImGui::GetFrameCount();
    if (!c.empty() && c.front().frame != frame) c.clear();
    const ImVec4 inner(std::ceil(r.Min.x + rounding + 1), std::ceil(r.Min.y + 1), std::floor(r.Max.x - rounding - 1),
                       std::floor(r.Max.y - 1));
    if (inner.z <= inner.x || inner.w <= inner.y) return;
    c.push_back({list, from, inner, frame});
}

// Positions in a list's index buffer mean nothing while a table or columns have split it.
bool list_in_order(const ImGuiWindow* w) {
    return GImGui->CurrentTable == nullptr && w->DC.CurrentColumns == nullptr && w->DrawList->_Splitter._Count <= 1;
}

// Appends `cmd` clipped to the parts of its clip rectangle outside `r`.
void add_around(ImVector<ImDrawCmd>& out, const ImDrawCmd& cmd, const ImVec4& r) {
    const ImVec4 c = cmd.ClipRect;
    if (r.x >= c.z || r.z <= c.x || r.y >= c.w || r.w <= c.y) {
        out.push_back(cmd);
        return;
    }
    const auto part = [&](float x0, float y0, float x1, float y1) {
        if (x1 <= x0 || y1 <= y0) return;
        ImDrawCmd p = cmd;
        p.ClipRect = ImVec4(x0, y0, x1, y1);
        out.push_back(p);
    };
    const float y0 = ImMax(c.y, r.y), y1 = ImMin(c.w, r.w);
    part(c.x, c.y, c.z, r.y);
    part(c.x, y0, r.x, y1);
    part(r.z, y0, c.z, y1);
    part(c.x, r.w, c.z, c.w);
}

// Clips what `l` draws before index `limit` around `r`.
void clip_list(ImDrawList* l, int limit, const ImVec4& r) {
    ImVector<ImDrawCmd> out;
    out.reserve(l->CmdBuffer.Size + 4);
    for (const ImDrawCmd& cmd : l->CmdBuffer) {
        const int begin = static_cast<int>(cmd.IdxOffset);
        const int end = begin + static_cast<int>(cmd.ElemCount);
        if (cmd.UserCallback != nullptr || cmd.ElemCount == 0 || begin >= limit) {
            out.push_back(cmd);
        } else if (end <= limit) {
            add_around(out, cmd, r);
        } else {
            ImDrawCmd under = cmd, over = cmd;
            under.ElemCount = static_cast<unsigned int>(limit - begin);
            over.IdxOffset = static_cast<unsigned int>(limit);
            over.ElemCount = static_cast<unsigned int>(end - limit);
            add_around(out, under, r);
            out.push_back(over);
        }
    }
    l->CmdBuffer.swap(out);
}

}  // namespace

void cover_below_window() {
    ImGuiWindow* w = GImGui->CurrentWindow;
    const ImGuiWindowFlags f = w->Flags;
    if ((f & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoBackground)) || w->Collapsed) return;
    if (ImGui::GetStyle().Alpha < 1.0f || !opaque((f & ImGuiWindowFlags_Popup) ? ImGuiCol_PopupBg : ImGuiCol_WindowBg)) return;
    if (!(f & ImGuiWindowFlags_NoTitleBar) && !(opaque(ImGuiCol_TitleBg) && opaque(ImGuiCol_TitleBgActive))) return;
    if ((f & ImGuiWindowFlags_MenuBar) && !opaque(ImGuiCol_MenuBarBg)) return;
    note(w->DrawList, 0, w->OuterRectClipped, w->WindowRounding);
}

bool begin_opaque_child(const char* id, const ImVec2& size, ImGuiChildFlags child_flags, ImGuiWindowFlags flags) {
    ImGuiWindow* parent = GImGui->CurrentWindow;
    ImDrawList* parent_list = parent->DrawList;
    const int before = parent_list->IdxBuffer.Size;
    const bool covers = !(flags & ImGuiWindowFlags_NoBackground) && ImGui::GetStyle().Alpha >= 1.0f &&
                        opaque(ImGuiCol_ChildBg) && list_in_order(parent);
    const bool shown = ImGui::BeginChild(id, size, child_flags, flags);
    if (covers) {
        const ImGuiWindow* child = GImGui->CurrentWindow;
        // Dear ImGui draws a child's background in its parent's list when it can.
        if (parent_list->IdxBuffer.Size > before) note(parent_list, before, child->OuterRectClipped, child->WindowRounding);
        else note(child->DrawList, 0, child->OuterRectClipped, child->WindowRounding);
    }
    return shown;
}

void leave_out_covered(ImDrawData* data) {
    std::vector<Cover>& c = covers();
    const int frame = ImGui::GetFrameCount();
    if (data != nullptr) {
        for (const Cover& cover : c) {
            if (cover.frame != frame) continue;
            int at = -1;
            for (int i = 0; i < data->CmdListsCount && at < 0; ++i)
                if (data->CmdLists[i] == cover.list) at = i;
            if (at < 0) continue;  // not drawn this frame (a window hidden while it appears)
            for (int i = 0; i <= at; ++i) {
                const int limit = i < at ? INT_MAX : cover.from;
                if (limit > 0) clip_list(data->CmdLists[i], limit, cover.rect);
            }
        }
    }
    c.clear();
}

}  // namespace quarn::client::ui
