/*
 * Draws the switcher window and turns a pick into a navigation call on AppState. While open, each
 * frame rebuilds the result list from the channels and DM conversations whose names contain the
 * query, channels first, then moves the selection with the arrow keys, scrolls to it and draws the
 * rows in view. The selection is an index into that list, so it is clamped after the rebuild and
 * before a row is read through it. Navigation comes last, once the window has been ended.
 */
#include "client/ui/quick_switcher.h"

#include <imgui.h>

#include <algorithm>
#include <vector>

#include "client/app/test_hooks.h"
#include "client/state/channel_codes.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

// Channel kinds: voice has no text to switch to; kinds past spoiler are unknown to this client.

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One row of the list. is_dm tells which id counts: conversation_id for a DM, channel_id
// otherwise; the unused one stays 0.
struct Result {
    std::string label;
    uint32_t channel_id = 0;
    uint64_t conversation_id = 0;
    bool is_dm = false;
};

// Joins the participants other than the user, in stored order: for own name "ann", the list ann,
// bob, cy gives "bob, cy". With nobody else left the name is "DM", so the row still has something
// to show and to match.
std::string conversation_name(const DmConversationDescriptor& c, const std::string& own_name) {
    std::string name;
    for (const std::string& p : c.participant_names) {
        if (p == own_name) continue;
        if (!name.empty()) name += ", ";
        name += p;
    }
    return name.empty() ? "DM" : name;
}

}  // namespace

bool fuzzy_match(const std::string& text, const std::string& query) {
    if (query.empty()) return true;
    if (query.size() > text.size()) return false;
    const auto eq = [](char a, char b) { return lower(a) == lower(b); };
    return std::search(text.begin(), text.end(), query.begin(), query.end(), eq) != text.end();
}

void QuickSwitcher::render(AppState& state, NetworkClient&, ClientConfig&) {
    if (!state.quick_switcher_open) {
        shown_last_frame = false;
        field_active = false;
        return;
    }
    // First frame after opening: the last search and its selection are dropped. The flag is
    // lowered both when the window is found closed and right after a pick, so a reopening before
    // the next render also starts clean.
    if (!shown_last_frame) {
        query[0] = 0;
        selected = 0;
        shown_last_frame = true;
    }
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.3f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(450 * s, 350 * s));
    ImGui::Begin("##QuickSwitcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetNextItemWidth(-1);
    // Focus is asked again only when the field lost it: asking while it is active would reset it.
    if (!field_active) ui::focus_next_item();
    // With this flag the call returns true on Enter, not on each edit; typed text still reaches
    // the query buffer as it changes.
    const bool entered = ImGui::InputText("##qs_search", query, sizeof query, ImGuiInputTextFlags_EnterReturnsTrue);
    field_active = ImGui::IsItemActive();
    ui::mark_for_tests("##qs_search");
    ImGui::Separator();

    // Rebuilt every frame from the query; the lists are the sidebar's, short enough for that.
    const std::string q = query;
    std::vector<Result> results;
    for (const ChannelDescriptor& c : state.channels) {
        if (c.channel_type == chan::kVoice || c.channel_type >= chan::kKindCount || !fuzzy_match(c.name, q)) continue;
        results.push_back({(c.channel_type == chan::kVoiceText ? "# >> " : "# ") + c.name, c.channel_id, 0, false});
    }
    for (const DmConversationDescriptor& c : state.dm_conversations) {
        const std::string name = conversation_name(c, state.own_username);
        if (fuzzy_match(name, q)) results.push_back({"@ " + name, 0, c.conversation_id, true});
    }
    const int count = static_cast<int>(results.size());
    // The upper bound goes first: with no results it gives -1, which the next line lifts to 0. A
    // selection of 7 over 3 results becomes 2.
    if (selected >= count) selected = count - 1;
    if (selected < 0) selected = 0;
    const int before = selected;
    if (ImGui::IsKeyPressed(ImGuiKey_DownArrow)) selected = std::max(0, std::min(count - 1, selected + 1));
    if (ImGui::IsKeyPressed(ImGuiKey_UpArrow)) selected = std::max(0, selected - 1);

    bool clicked = false;
    ImGui::BeginChild("##qs_list", ImVec2(0, 0), ImGuiChildFlags_None);
    const float row_h = ImGui::GetTextLineHeightWithSpacing();
    // Scrolls by the least needed. With rows of 20 in a view of 100, row 7 spans 140 to 160, so
    // the scroll becomes 60.
    if (selected != before) {
        // Keep the moved selection in view; the clipper does not draw rows outside it.
        const float top = static_cast<float>(selected) * row_h, view = ImGui::GetWindowHeight();
        if (top < ImGui::GetScrollY()) ImGui::SetScrollY(top);
        else if (top + row_h > ImGui::GetScrollY() + view) ImGui::SetScrollY(top + row_h - view);
    }
    ImGuiListClipper clipper;
    clipper.Begin(count, row_h);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            // The index as ID keeps rows with equal labels apart.
            ImGui::PushID(i);
            if (ImGui::Selectable(results[static_cast<size_t>(i)].label.c_str(), i == selected)) {
                selected = i;
                clicked = true;
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    ImGui::End();

    // With no results the selection is 0 but there is no row 0, so Enter does nothing and the
    // window stays open.
    if (count > 0 && (entered || clicked)) {
        const Result& r = results[static_cast<size_t>(selected)];
        if (r.is_dm) state.navigate_dm(r.conversation_id, 0);
        else state.navigate_channel(r.channel_id, 0);
        state.quick_switcher_open = false;
        shown_last_frame = false;
        field_active = false;
    }
}

}  // namespace quarn::client
