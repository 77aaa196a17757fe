#include "client/chat/channel_create_wizard.h"

#include <imgui.h>

#include <cstring>

namespace quarn::client::ui {

void ChannelCreateWizard::open(bool voice) {
    kind = voice ? 1 : 0;
    name.fill(0);
    open_requested = true;
}

void ChannelCreateWizard::render(AppState& state, NetworkClient& net) {
    (void)state;
    if (open_requested) {
        ImGui::OpenPopup("Create Channel##wizard");
        open_requested = false;
        is_open = true;
    }
    if (!ImGui::BeginPopupModal("Create Channel##wizard", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        is_open = false;
        return;
    }
    static const char* const kKinds[] = {"Text", "Voice", "Voice with text", "Announcements", "Media", "Forum", "Spoiler"};
    int k = kind;
    ImGui::SetNextItemWidth(220);
    if (ImGui::Combo("Kind##wizard_kind", &k, kKinds, 7)) kind = static_cast<uint8_t>(k);
    ImGui::SetNextItemWidth(220);
    ImGui::InputText("Name##wizard_name", name.data(), name.size());
    const bool ready = name[0] != 0;
    ImGui::BeginDisabled(!ready);
    if (ImGui::Button("Create", ImVec2(120, 0))) {
        ChannelCreateRequest request;
        request.name = name.data();
        request.channel_type = kind;
        BinaryWriter w;
        serialize(w, request);
        net.send(MessageType::ChannelCreateRequest, w);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel##wizard", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace quarn::client::ui
