#include "client/ui/click_guard.h"

#include <imgui_internal.h>

#include <cmath>
#include <unordered_map>

namespace quarn::client::ui {

namespace {

// Where a guarded item stood, since when, and whether the press now on it was refused.
struct Placement {
    ImRect rect;
    int since_frame = 0;
    double since_time = 0;
    int last_frame = -1;
    bool refused = false;
};

struct Placements {
    const ImGuiContext* context = nullptr;
    int pruned_frame = -1;
    // When the first press of the latest run of clicks (single, double, ...) went down.
    double clicks_began = 0;
    int clicks_began_frame = -1;
    std::unordered_map<ImGuiID, Placement> by_id;
};

Placements& placements() {
    static Placements p;
    return p;
}

bool same_place(const ImRect& a, const ImRect& b) {
    return std::fabs(a.Min.x - b.Min.x) < 0.5f && std::fabs(a.Min.y - b.Min.y) < 0.5f &&
           std::fabs(a.Max.x - b.Max.x) < 0.5f && std::fabs(a.Max.y - b.Max.y) < 0.5f;
}

}  // namespace

bool settled_press(bool pressed) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiID id = g.LastItemData.ID;
    if (id == 0) return pressed;
    Placements& all = placements();
    if (all.context != &g) {
        all = Placements{};
        all.context = &g;
    }
    const int frame = g.FrameCount;
    if (all.pruned_frame != frame) {
        // Items not drawn on the last frame start afresh when they come back.
        for (auto it = all.by_id.begin(); it != all.by_id.end();)
            it = it->second.last_frame < frame - 1 || it->second.last_frame > frame ? all.by_id.erase(it) : std::next(it);
        all.pruned_frame = frame;
    }
    // A press that starts a run is seen on its frame whenever a guarded item stands anywhere;
    // one that went down elsewhere leaves an earlier time, which refuses no more than it should.
    if (g.IO.MouseClicked[ImGuiMouseButton_Left] && g.IO.MouseClickedCount[ImGuiMouseButton_Left] == 1 &&
        all.clicks_began_frame != frame) {
        all.clicks_began = g.Time;
        all.clicks_began_frame = frame;
    }
    Placement& p = all.by_id[id];
    const ImRect rect = g.LastItemData.Rect;
    if (p.last_frame != frame) {
        if (p.last_frame != frame - 1 || !same_place(p.rect, rect)) {
            p.rect = rect;
            p.since_frame = frame;
            p.since_time = g.Time;
        }
        p.last_frame = frame;
    }
    if (ImGui::IsItemActivated()) {
        const bool mouse = g.ActiveIdSource == ImGuiInputSource_Mouse;
        const bool appeared_now = p.since_frame == frame;
        const bool double_click_began_before =
            g.IO.MouseClickedCount[ImGuiMouseButton_Left] >= 2 && p.since_time >= all.clicks_began;
        p.refused = mouse && (appeared_now || double_click_began_before);
        // Not active, the item shows no held look and its release presses nothing.
        if (p.refused) ImGui::ClearActiveID();
    }
    if (!pressed) return false;
    if (p.refused) {
        p.refused = false;
        return false;
    }
    return true;
}

bool settled_button(const char* label, const ImVec2& size) { return settled_press(ImGui::Button(label, size)); }

bool settled_small_button(const char* label) { return settled_press(ImGui::SmallButton(label)); }

bool settled_invisible_button(const char* id, const ImVec2& size) {
    return settled_press(ImGui::InvisibleButton(id, size));
}

}  // namespace quarn::client::ui
