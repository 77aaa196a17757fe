#include "client/settings/settings_window.h"

#include <imgui.h>

#include "client/app/app.h"

namespace quarn::client {

void SettingsWindow::render(bool& open, ClientConfig&, AppState&, NetworkClient&, Theme&) {
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_FirstUseEver,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420 * s, 160 * s), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Settings", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings))
        ImGui::TextDisabled("The settings pages are not available in this build.");
    ImGui::End();
}

}  // namespace quarn::client
