/*
 * Short-lived visual effects for chat rows, plus the card behind grouped rows and the drawing of a
 * name. The timed ones keep a start time, turn the age into a factor on each frame and stop by
 * themselves when their time is up.
 */
#include "client/ui/chat_row_least.h"

#include <imgui_internal.h>

#include <algorithm>

#include "client/app/app.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

// The pair is a sideways offset and a strength that falls from 1 to 0. A slam aged 450 of its 900
// ms gives {0, 0.5}.
std::pair<float, float> row_effect(AppState& state, uint64_t row_key) {
    auto it = state.row_effects.find(row_key);
    if (it == state.row_effects.end()) return {0.0f, 0.0f};
    const int64_t age = state.now() - it->second.started_at;
    const ui::MessageEffect e = it->second.effect;
    const int64_t life = e == MessageEffectSlam ? 900 : e == MessageEffectShake ? 700 : 1600;
    // An expired effect is erased here, as is one that starts in the future or meets reduced
    // motion, so it cannot play later.
    if (state.reduce_motion || age >= life || age < 0) {
        state.row_effects.erase(it);
        return {0.0f, 0.0f};
    }
    state.animating = true;
    const float f = 1.0f - static_cast<float>(age) / static_cast<float>(life);
    if (e == MessageEffectShake) return {(age / 35) % 2 ? 6.0f * f : 1.0f, 0.0f};
    return {0.0f, f};
}

void draw_row_highlight(const AppState& state, float top, float bottom, float strength) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const Color4& c = state.theme.warning;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(w->Pos.x, top), ImVec2(w->Pos.x + w->Size.x, bottom),
                                              ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, 0.25f * strength)), 4);
}

void draw_group_card(const AppState& state, float top, float bottom, bool first, bool last) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const Color4& c = state.theme.embed_bg;
    ImDrawFlags corners = (first ? ImDrawFlags_RoundCornersTop : 0) | (last ? ImDrawFlags_RoundCornersBottom : 0);
    // ImGui takes corner flags of 0 as all corners rounded, so a middle row must ask for none
    // explicitly.
    if (!corners) corners = ImDrawFlags_RoundCornersNone;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(w->Pos.x + 2, top), ImVec2(w->Pos.x + w->Size.x - 2, bottom),
                                              ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, 0.6f)), 6, corners);
}

// Call this before progress. Rows up to the newest id at the moment the view changes count as old
// and do not slide; later calls for the same view leave that baseline alone.
void SlideIn::sync(uint64_t view_id, uint64_t newest_id) {
    if (view_id == view_) return;
    view_ = view_id;
    baseline_ = newest_id;
    seen_.clear();
}

float SlideIn::progress(uint64_t view_id, uint64_t row_id) {
    if (view_id != view_ || row_id == 0 || row_id <= baseline_) return 1.0f;
    const int64_t now = static_cast<int64_t>(ImGui::GetTime() * 1000);
    // emplace keeps an existing entry, so the clock starts at the first call for a row: 130 ms
    // later the result is 0.5.
    const int64_t first = seen_.emplace(row_id, now).first->second;
    return std::min(1.0f, static_cast<float>(now - first) / 260.0f);
}

void slide_in_begin(float p) {
    if (p >= 1.0f) return;
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * p);
    // ImGui reads an indent of 0 as its default spacing; the added 0.01 keeps clear of that.
    // slide_in_end needs the same p to undo this exactly.
    ImGui::Indent(12.0f * (1.0f - p) + 0.01f);
}

void slide_in_end(float p) {
    if (p >= 1.0f) return;
    ImGui::Unindent(12.0f * (1.0f - p) + 0.01f);
    ImGui::PopStyleVar();
}

void ReactionPops::observe(uint64_t key, uint32_t count, bool animate, ImVec2 min, ImVec2 max, AppState& state) {
    // A reaction seen for the first time stores its count without a pop. A rise from 2 to 3 starts
    // one; 225 ms later f is 0.5 and the outline stands 1.5 pixels out. A fall only updates the
    // count.
    auto [it, fresh] = entries_.try_emplace(key, Entry{count, 0});
    const int64_t now = state.now();
    if (!fresh && count > it->second.count) it->second.rose_at = now;
    it->second.count = count;
    if (!animate || it->second.rose_at == 0 || now - it->second.rose_at >= 450) return;
    const float f = 1.0f - static_cast<float>(now - it->second.rose_at) / 450.0f;
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - 3 * f, min.y - 3 * f), ImVec2(max.x + 3 * f, max.y + 3 * f),
                                        ImGui::GetColorU32(ImVec4(1, 1, 1, 0.6f * f)), 10, 0, 2);
    state.animating = true;
}

void styled_name(const AppState&, uint32_t, const std::string& name, ImVec4 colour) {
    // The name goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextColored(colour, "%s", name.c_str());
}

}  // namespace quarn::client::ui
