// The "Spatial Audio" window: the other participants of the voice channel on a square pad, the
// horizontal place setting their pan and the distance from the centre their volume. Only the
// settings change here; the voice pump applies them.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "client/app/test_hooks.h"
#include "client/av/voice_actions.h"
#include "client/ui/ui_scale.h"
#include "client/ui/voice_draw.h"
#include "client/ui/badges.h"

namespace quarn::client {

void render_spatial_audio_window(AppState& state, ClientConfig& config) {
    // The drag outlives frames: whether one runs and whom it moves.
    static bool dragging = false;
    static std::string dragged;
    if (!state.spatial_audio_window_open) return;
    const float s = ui_scale();
    ImGui::SetNextWindowSize(ImVec2(520 * s, 580 * s), ImGuiCond_FirstUseEver);
    bool open = true;
    const bool shown = ImGui::Begin("Spatial Audio", &open);
    bool changed = false;
    if (shown) {
        ui::mark_for_tests("Spatial Audio");
        changed |= ImGui::Checkbox("Enable spatial audio", &config.spatial_enabled);
        ui::mark_for_tests("Enable spatial audio");
        ImGui::SameLine();
        ui::help_marker("Drag participants on the pad to position them in stereo space. Horizontal axis controls "
                        "left/right panning. Distance from center attenuates volume. Local-only \xe2\x80\x94 "
                        "others do not see your layout.");
        if (ImGui::Button("Reset positions")) {
            config.user_position.clear();
            changed = true;
        }
        ui::mark_for_tests("Reset positions");
        ImGui::Separator();
        const auto it = state.voice_users.find(state.voice_channel_id);
        if (state.voice_channel_id == 0 || it == state.voice_users.end() || it->second.empty()) {
            ImGui::TextDisabled("Join a voice channel to position participants.");
            ui::mark_for_tests("spatial empty");
        } else {
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            const float side = std::max(std::min(avail.x, avail.y - 30), 200 * s), h = side / 2;
            const ImVec2 p0 = ImGui::GetCursorScreenPos();
            const ImVec2 c(p0.x + h, p0.y + h);
            ImGui::InvisibleButton("##spatial_canvas", ImVec2(side, side));
            ui::mark_for_tests("##spatial_canvas");
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImVec2 p1(p0.x + side, p0.y + side);
            dl->AddRectFilled(p0, p1, IM_COL32(20, 24, 32, 255), 4);
            dl->AddRect(p0, p1, IM_COL32(80, 90, 110, 255), 4, 0, 1);
            for (int i = 1; i <= 4; ++i)
                dl->AddCircle(c, h * i / 4, IM_COL32(80, 100, 130, i == 4 ? 100 : 50), 64, 1);
            dl->AddLine(ImVec2(p0.x, c.y), ImVec2(p1.x, c.y), IM_COL32(60, 70, 90, 180));
            dl->AddLine(ImVec2(c.x, p0.y), ImVec2(c.x, p1.y), IM_COL32(60, 70, 90, 180));
            const float th = ImGui::GetTextLineHeight();
            dl->AddText(ImVec2(p0.x + 6, c.y - 2 - th), IM_COL32(140, 150, 170, 200), "L");
            dl->AddText(ImVec2(p1.x - 6 - ImGui::CalcTextSize("R").x, c.y - 2 - th), IM_COL32(140, 150, 170, 200), "R");
            const float you = 10 * s;
            dl->AddCircleFilled(c, you, IM_COL32(80, 200, 120, 255));
            dl->AddCircle(c, you, IM_COL32(220, 240, 230, 255), 0, 1.5f);
            dl->AddText(ImVec2(c.x - ImGui::CalcTextSize("YOU").x / 2, c.y + 12), IM_COL32(220, 240, 230, 255), "YOU");

            const ImVec2 mouse = ImGui::GetIO().MousePos;
            const bool over = mouse.x >= p0.x && mouse.x <= p1.x && mouse.y >= p0.y && mouse.y <= p1.y;
            const bool down = ImGui::IsMouseDown(0);
            bool hovered_any = false;
            const std::vector<AppState::VoiceUser> users = it->second;
            for (const AppState::VoiceUser& u : users) {
                if (u.user_id == state.own_user_id) continue;
                ImGui::PushID(static_cast<int>(u.user_id));
                auto pos = config.user_position.find(u.username);
                if (pos == config.user_position.end()) {
                    pos = config.user_position.emplace(u.username, std::make_pair(0.0f, -0.4f)).first;
                    changed = true;
                }
                const ImVec4 react = ui::voice_react(state, config, u.user_id, 32 * s);
                ImVec2 d(c.x + pos->second.first * h, c.y + pos->second.second * h + react.y);
                const float r = 16 * s * react.x;
                bool grabbed = false;
                const float dx = mouse.x - d.x, dy = mouse.y - d.y;
                if (over && dx * dx + dy * dy <= 16 * s * 16 * s) {
                    if (ImGui::IsMouseClicked(0) && !dragging) {
                        dragging = true;
                        dragged = u.username;
                    } else {
                        hovered_any = true;
                    }
                    grabbed = true;
                }
                if (dragging && dragged == u.username && down) {
                    const std::pair<float, float> np(std::clamp((mouse.x - c.x) / h, -1.0f, 1.0f),
                                                     std::clamp((mouse.y - c.y) / h, -1.0f, 1.0f));
                    if (np != pos->second) {
                        pos->second = np;
                        changed = true;
                    }
                    d = ImVec2(c.x + np.first * h, c.y + np.second * h + react.y);
                    grabbed = true;
                }
                if (u.speaking && !config.reduce_motion) {
                    const float q = 0.7f * std::max(0.35f, react.z);
                    dl->AddCircle(d, r + 4, IM_COL32(80, 220, 120, int(q * 140)), 0, 2);
                    dl->AddCircle(d, r + 8, IM_COL32(80, 220, 120, int(q * 60)), 0, 1.5f);
                }
                ui::draw_voice_avatar(dl, state, u.user_id, u.username, d, r, IM_COL32(70, 90, 130, 255),
                                      IM_COL32(230, 240, 250, 255));
                dl->AddCircle(d, r, grabbed ? IM_COL32(230, 240, 250, 255) : IM_COL32(140, 160, 200, 220), 0, 1.5f);
                const ImVec2 ns = ImGui::CalcTextSize(u.username.c_str());
                dl->AddText(ImVec2(d.x - ns.x / 2, d.y + r + 2), IM_COL32(220, 230, 240, 230), u.username.c_str());
                ImGui::PopID();
            }
            if (!down) dragging = false;
            if (dragging || hovered_any) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
        }
        ImGui::Spacing();
        if (!config.spatial_enabled)
            ImGui::TextColored(ImVec4(0.85f, 0.65f, 0.25f, 1.0f),
                               "Spatial audio is disabled \xe2\x80\x94 positions are stored but not applied.");
        else
            ImGui::TextDisabled("Drag participants to position them in stereo space.");
    }
    ImGui::End();
    if (!open) state.spatial_audio_window_open = false;
    if (changed) config.save_to_file();
}

}  // namespace quarn::client
