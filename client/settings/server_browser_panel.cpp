#include "client/settings/server_browser_panel.h"

#include <imgui.h>

#include "client/app/app.h"
#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"

namespace quarn::client {

void ServerBrowserPanel::render(AppState& state, ClientConfig& config, bool) {
    const float s = ui_scale();
    bool open = true;
    if (!ImGui::BeginPopupModal("Server Browser##modal", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        state.server_browser_open = false;
        return;
    }
    if (config.server_history.empty()) ImGui::TextDisabled("No saved servers yet.");
    for (const ServerHistoryEntry& e : config.server_history) {
        const std::string label = e.name.empty() ? e.address() : e.name + "  (" + e.address() + ")";
        ImGui::TextUnformatted(label.c_str());
    }
    ImGui::Spacing();
    const bool close = ImGui::Button("Close", ImVec2(120 * s, 0));
    ui::mark_for_tests("Close##servers");
    if (close) {
        state.server_browser_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void ServerBrowserPanel::render_side_panel(AppState&, ClientConfig& config, float x, float y, float height) {
    if (config.server_history.empty()) return;
    const float s = ui_scale();
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(220 * s, height));
    ImGui::Begin("##server_list", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | kNoFocusWhileModal);
    ImGui::TextDisabled("Servers");
    ImGui::Separator();
    for (size_t i = 0; i < config.server_history.size(); ++i) {
        const ServerHistoryEntry& e = config.server_history[i];
        ImGui::PushID(static_cast<int>(i));
        const std::string label = e.name.empty() ? e.address() : e.name;
        if (ImGui::Selectable(label.c_str(), selected_index == static_cast<int>(i))) selected_index = static_cast<int>(i);
        if (!e.name.empty()) ImGui::TextDisabled("%s", e.address().c_str());
        ImGui::PopID();
    }
    ImGui::End();
}

}  // namespace quarn::client
