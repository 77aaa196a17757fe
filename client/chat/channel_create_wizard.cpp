#include "client/chat/channel_create_wizard.h"

#include <imgui.h>

#include "client/app/test_hooks.h"

namespace quarn::client::ui {

void ChannelCreateWizard::open(bool voice) {
    kind = voice ? 1 : 0;
    name.fill(0);
    open_requested = true;
}

void ChannelCreateWizard::render(AppState&, NetworkClient& net) {
    if (open_requested) {
        ImGui::OpenPopup("Create Channel##wizard");
        open_requested = false;
    }
    if (!ImGui::BeginPopupModal("Create Channel##wizard", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    static const char* const kKinds[] = {"Text", "Voice", "Voice with text", "Announcements", "Media", "Forum", "Spoiler"};
    int k = kind;
    ImGui::SetNextItemWidth(220);
    if (ImGui::Combo("Kind##wizard_kind", &k, kKinds, 7)) kind = static_cast<uint8_t>(k);
    ImGui::SetNextItemWidth(220);
    ImGui::InputText("Name##wizard_name", name.data(), name.size());
    const bool ready = name[0] != 0;
    ImGui::BeginDisabled(!ready);
    const bool create = ImGui::Button("Create##wizard", ImVec2(120, 0));
    mark_for_tests("Create##wizard");
    if (create) {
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
