#include "client/av/screen_share_picker.h"

#include <imgui.h>

#include "client/app/app.h"
#include "client/app/test_hooks.h"

namespace quarn::client {

void ScreenSharePicker::open() {
    open_ = true;
    popup_requested_ = true;
    chosen = CaptureTarget{0, 0, "Entire screen"};
}

bool ScreenSharePicker::render() {
    if (!open_) return false;
    if (popup_requested_) {
        ImGui::OpenPopup("Select Screen Source");
        popup_requested_ = false;
    }
    bool shared = false;
    if (ImGui::BeginPopupModal("Select Screen Source", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const float s = ui_scale();
        ImGui::Selectable(chosen.title.c_str(), true);
        const bool share = ImGui::Button("Share", ImVec2(120 * s, 0));
        ui::mark_for_tests("Share");
        if (share) {
            shared = true;
            open_ = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(120 * s, 0))) {
            open_ = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    } else {
        open_ = false;
    }
    return shared;
}

}  // namespace quarn::client
