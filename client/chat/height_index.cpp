#include "client/chat/height_index.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace quarn::client {

void HeightIndex::rebuild(const Key& key, const std::vector<float>& heights) {
    key_ = key;
    built_ = true;
    values_ = heights;
    const size_t n = values_.size();
    tree_.assign(n + 1, 0.0);
    for (size_t i = 1; i <= n; ++i) {
        tree_[i] += values_[i - 1];
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n) tree_[parent] += tree_[i];
    }
}

void HeightIndex::set(size_t i, float height) {
    if (i >= values_.size() || values_[i] == height) return;
    const double d = static_cast<double>(height) - values_[i];
    values_[i] = height;
    for (size_t k = i + 1; k < tree_.size(); k += k & (~k + 1)) tree_[k] += d;
}

double HeightIndex::prefix(size_t i) const {
    if (i > values_.size()) i = values_.size();
    double s = 0;
    for (size_t k = i; k > 0; k -= k & (~k + 1)) s += tree_[k];
    return s;
}

size_t HeightIndex::find(double y) const {
    const size_t n = values_.size();
    size_t pos = 0, step = 1;
    while (step * 2 <= n) step *= 2;
    double acc = 0;
    for (; step > 0; step /= 2)
        if (pos + step <= n && acc + tree_[pos + step] <= y) {
            pos += step;
            acc += tree_[pos];
        }
    return pos;
}

HeightIndex::Span HeightIndex::rows_near(double from_y, double to_y) const {
    Span s;
    s.first = find(std::max(0.0, from_y));
    s.first = s.first > 0 ? s.first - 1 : 0;
    s.last = std::min(size(), find(std::max(0.0, to_y)) + 2);
    return s;
}

void skip_rows(double advance, float spacing) {
    if (advance <= 0) return;
    if (advance > spacing) ImGui::Dummy(ImVec2(0, static_cast<float>(advance) - spacing));
    else ImGui::SetCursorPosY(ImGui::GetCursorPosY() + static_cast<float>(advance));
}

void scroll_to(float content_y, float ratio) { ImGui::SetScrollFromPosY(content_y - ImGui::GetScrollY(), ratio); }

float shift_scroll_now(float dy) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float target = std::max(0.0f, std::round(w->Scroll.y + dy));
    const float moved = target - w->Scroll.y;
    if (moved == 0) return 0;
    w->Scroll.y = target;
    // Begin placed the cursor for the old offset; what the content grew above the view it grew
    // in all, so the scroll range grows with it until the next frame measures it.
    w->ScrollMax.y = std::max(0.0f, w->ScrollMax.y + moved);
    w->DC.CursorPos.y -= moved;
    w->DC.CursorPosPrevLine.y -= moved;
    w->DC.CursorStartPos.y -= moved;
    w->DC.CursorMaxPos.y -= moved;
    w->DC.IdealMaxPos.y -= moved;
    return moved;
}

void hold_scroll_anchor(uint64_t& id, float& y, float seen, uint64_t first_visible_id, float first_visible_top) {
    if (id != 0 && seen >= 0) {
        const float d = seen - y;
        if (d > 0.5f || d < -0.5f) {
            // Whole pixels: the window floors its offset, and a remainder lost every time would
            // add up. The anchor's place moves by what the offset really moved, and it stays the
            // same row, so that rows measured around it next frame are corrected too.
            const float scroll = ImGui::GetScrollY();
            const float target = std::max(0.0f, std::round(scroll + d));
            ImGui::SetScrollY(target);
            y += target - scroll;
            return;
        }
    }
    // A row that is still the first keeps its place, so that drifts under half a pixel add up
    // to a correction instead of being taken as the new place.
    if (id != 0 && id == first_visible_id) return;
    id = first_visible_id;
    y = first_visible_top;
}

}  // namespace quarn::client
