#include "client/av/voice_panel.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/app/app.h"
#include "client/app/test_hooks.h"
#include "client/ui/badges.h"

namespace quarn::client {

namespace {

template <typename R>
void send_record(NetworkClient& net, MessageType type, const R& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

// A button in the theme's danger or accent colours.
bool coloured_button(const char* label, const ImVec2& size, const Color4& normal, const Color4& hovered,
                     const Color4& active) {
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(normal));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_imvec4(hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_imvec4(active));
    const bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleColor(3);
    ui::mark_for_tests(label);
    return pressed;
}

}  // namespace

void VoicePanel::render(AppState& state, NetworkClient& net, VoiceClient&, ClientConfig&, SoundboardPlayer&,
                        bool& settings_open, const Theme& theme) {
    if (state.voice_channel_id == 0) return;
    ImGui::Separator();
    const ChannelDescriptor* channel = state.find_channel(state.voice_channel_id);
    ImGui::TextColored(ui::to_imvec4(theme.success), "Voice: %s", channel ? channel->name.c_str() : "");

    ImGui::Spacing();
    ImGui::Separator();
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
    if (!state.video_streaming) {
        if (ImGui::Button("Share Screen", ImVec2(half, 0))) state.screen_share_requested = true;
        ui::mark_for_tests("Share Screen");
    } else {
        if (coloured_button("Stop Sharing", ImVec2(half, 0), theme.danger_button, theme.danger_button_hovered,
                            theme.danger_button_active)) {
            send_record(net, MessageType::VideoStreamStop, VideoStreamStop{state.voice_channel_id});
            state.video_streaming = false;
        }
        ImGui::SameLine();
        const char* preview = state.preview_running ? "Hide Preview" : "Show Preview";
        if (ImGui::Button(preview, ImVec2(half, 0))) state.preview_toggle_requested = true;
        ui::mark_for_tests(preview);
    }
    render_streams(state, net, theme, half);

    ImGui::Spacing();
    ImGui::Separator();
    if (ImGui::Button("Settings", ImVec2(half, 0))) settings_open = !settings_open;
    ui::mark_for_tests("Settings##voice");
    ImGui::SameLine();
    if (coloured_button("Disconnect", ImVec2(half, 0), theme.danger_button, theme.danger_button_hovered,
                        theme.danger_button_active))
        state.ask_disconnect();
}

void VoicePanel::render_streams(AppState& state, NetworkClient& net, const Theme& theme, float) {
    if (state.video_streams.empty()) return;
    ImGui::Spacing();
    ImGui::TextColored(ui::to_imvec4(theme.info), "Live Streams:");
    // In the order of the streamers' ids, so rows keep their places from frame to frame.
    std::vector<uint32_t> ids;
    for (const auto& [id, s] : state.video_streams)
        if (id != state.own_user_id) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    const float s = ui_scale();
    for (uint32_t id : ids) {
        AppState::VideoStream& stream = state.video_streams[id];
        ImGui::PushID(static_cast<int>(id));
        ImGui::Text("%s (%ux%u)", stream.username.c_str(), unsigned(stream.width), unsigned(stream.height));
        ImGui::SameLine();
        const std::string tag = "##" + std::to_string(id);
        if (!state.watched_streams.count(id)) {
            if (coloured_button(("Watch" + tag).c_str(), ImVec2(0, 0), theme.accent_button, theme.accent_button_hovered,
                                theme.accent_button_hovered))
                send_record(net, MessageType::VideoWatchRequest, VideoWatchRequest{id});
        } else {
            if (coloured_button(("Stop" + tag).c_str(), ImVec2(0, 0), theme.danger_button, theme.danger_button_hovered,
                                theme.danger_button_active))
                state.stop_watching_request = id;
            if (stream.has_audio) {
                ImGui::Indent(16);
                const std::string mute = (stream.muted ? "Unmute" : "Mute") + tag;
                if (ImGui::SmallButton(mute.c_str())) stream.muted = !stream.muted;
                ui::mark_for_tests(mute.c_str());
                ImGui::SameLine();
                ImGui::SetNextItemWidth(100 * s);
                float percent = stream.volume * 100.0f;
                if (ImGui::SliderFloat("##vol", &percent, 0.0f, 200.0f, "%.0f%%")) stream.volume = percent / 100.0f;
                ImGui::Unindent(16);
            }
        }
        ImGui::PopID();
    }
}

}  // namespace quarn::client
