#include "client/chat/channel_edit_dialog.h"

#include <imgui.h>

#include <cstdio>

namespace quarn::client::ui {

void ChannelEditDialog::open(const AppState& state, uint32_t id) {
    const ChannelDescriptor* ch = state.find_channel(id);
    if (!ch) return;
    channel_id = id;
    std::snprintf(name.data(), name.size(), "%s", ch->name.c_str());
    std::snprintf(topic.data(), topic.size(), "%s", ch->topic.c_str());
    open_requested = true;
}

void ChannelEditDialog::render(AppState& state, NetworkClient& net) {
    if (open_requested) {
        ImGui::OpenPopup("Edit Channel##editor");
        open_requested = false;
    }
    if (!ImGui::BeginPopupModal("Edit Channel##editor", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!state.find_channel(channel_id)) {
        // Deleted while the editor was open.
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SetNextItemWidth(260);
    ImGui::InputText("Name##editor_name", name.data(), name.size());
    ImGui::SetNextItemWidth(260);
    ImGui::InputText("Topic##editor_topic", topic.data(), topic.size());
    ImGui::BeginDisabled(name[0] == 0);
    if (ImGui::Button("Save", ImVec2(120, 0))) {
        ChannelUpdateRequest request;
        request.channel_id = channel_id;
        request.name = name.data();
        request.is_private = 255;
        request.category_id = 0xFFFFFFFFu;
        request.topic = topic.data();
        request.slow_mode_seconds = 0xFFFFFFFFu;
        BinaryWriter w;
        serialize(w, request);
        net.send(MessageType::ChannelUpdateRequest, w);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel##editor", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace quarn::client::ui
