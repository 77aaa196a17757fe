#include "client/ui/row_visuals.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "client/app/app.h"
#include "client/app/client_config.h"
#include "client/state/app_state.h"
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
#include "client/ui/imgui_compat.h"

namespace quarn::client::ui {

ChatRowStyle chat_row_style(const ClientConfig& config) {
    ChatRowStyle style;
    style.cozy = config.chat_layout == 1;
    if (style.cozy) {
        style.avatar_size = config.cozy_avatar_size * ui_scale();
        style.text_indent = style.avatar_size + 15.0f * ui_scale();
    }
    return style;
}

uint32_t initials_hue(const std::string& name) {
    uint32_t h = 0;
    for (const char c : name) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h % 360u;
}

namespace {

bool is_speaking(const AppState& state, uint32_t user_id) {
    for (const auto& [channel, users] : state.voice_users)
        for (const AppState::VoiceUser& u : users)
            if (u.user_id == user_id) return u.speaking;
    return false;
}

ImU32 packed(const Color4& c, float alpha) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha)); }

}  // namespace

void draw_row_avatar(AppState& state, const ClientConfig& config, const ChatRowStyle& style, uint32_t user_id,
                     const std::string& name, ImVec2 pos) {
    const float s = ui_scale();
    const float d = style.avatar_size;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 box(pos.x + 5 * s, pos.y + 3 * s);
    const ImVec4 react = voice_react(state, config, user_id, d);
    const float D = react.x * d;
    const ImVec2 c(box.x + d / 2, box.y + d / 2 + react.y);
    const Theme& theme = state.theme;

    if (config.avatar_speaking_glow && user_id != 0 && is_speaking(state, user_id)) {
        const float p = state.reduce_motion ? 0.5f : 0.5f + 0.5f * std::sin(6.0f * static_cast<float>(ImGui::GetTime()));
        dl->AddCircle(c, D / 2 + 2.5f * s, packed(theme.transmitting, 0.95f), 0, 2 * s);
        dl->AddCircle(c, D / 2 + 5 * s, packed(theme.transmitting, 0.25f + 0.35f * p), 0, 2 * s);
        if (!state.reduce_motion) state.animating = true;
    }

    const auto tex = state.avatar_textures.find(user_id);
    uint64_t texture = tex != state.avatar_textures.end() ? tex->second : 0;
    if (texture != 0 && config.gif_animate) {
        if (const uint64_t frame = avatar_frame_at(state, user_id, static_cast<int64_t>(ImGui::GetTime() * 1000.0))) {
            texture = frame;
            state.animating = true;
        }
    }
    if (tex == state.avatar_textures.end() && user_id != 0 && !state.avatar_requested.count(user_id)) {
        const UserInfo* user = state.find_online_user(user_id);
        const bool known_without = user && user->online && !user->has_avatar;
        if (!known_without && std::find(state.avatar_request_queue.begin(), state.avatar_request_queue.end(), user_id) ==
                                  state.avatar_request_queue.end())
            state.avatar_request_queue.push_back(user_id);
    }
    if (texture != 0) {
        dl->AddImageRounded(gl_texture_id(texture), ImVec2(c.x - D / 2, c.y - D / 2), ImVec2(c.x + D / 2, c.y + D / 2),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, D / 2);
    } else {
        const float hue = static_cast<float>(initials_hue(name)) / 360.0f;
        const ImVec4 wb = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
        const bool light = 0.2126f * wb.x + 0.7152f * wb.y + 0.0722f * wb.z > 0.5f;
        float r, g, b;
        ImGui::ColorConvertHSVtoRGB(hue, light ? 0.8f : 0.6f, light ? 0.58f : 0.9f, r, g, b);
        const ImVec4 cb = ImGui::GetStyleColorVec4(ImGuiCol_ChildBg);
        const ImVec4 disc(cb.x + (r - cb.x) * 0.55f, cb.y + (g - cb.y) * 0.55f, cb.z + (b - cb.z) * 0.55f, 1);
        dl->AddCircleFilled(c, D / 2, ImGui::ColorConvertFloat4ToU32(disc));
        const char letter[2] = {name.empty() ? '?' : static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), 0};
        const ImVec2 ts = ImGui::CalcTextSize(letter);
        dl->AddText(ImVec2(c.x - ts.x / 2, c.y - ts.y / 2), ImGui::GetColorU32(ImGuiCol_Text), letter);
    }

    if (config.avatar_presence_dots && user_id != 0) {
        const float r = std::max(0.14f * D, 3.5f * s);
        const ImVec2 p(c.x + D / 2 - 0.8f * r, c.y + D / 2 - 0.8f * r);
        const UserInfo* user = state.find_online_user(user_id);
        const bool online = user ? user->online : user_id == state.own_user_id;
        const uint8_t presence = user ? user->status : state.own_status;
        const Color4& colour = !online            ? theme.presence_offline
                               : presence == 1 ? theme.presence_idle
                               : presence == 2 ? theme.presence_dnd
                               : presence == 4 ? theme.presence_lurking
                                               : theme.presence_online;
        dl->AddCircleFilled(p, r + 2 * s, ImGui::GetColorU32(ImGuiCol_WindowBg));
        dl->AddCircleFilled(p, r, packed(colour, 1.0f));
    }
}

void list_avatar(AppState& state, const ClientConfig& config, uint32_t user_id, const std::string& name, float size) {
    const float s = ui_scale();
    ChatRowStyle style;
    style.cozy = true;
    style.avatar_size = size;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The row avatar's box starts 5 s right of its anchor; this one starts 3 s in.
    draw_row_avatar(state, config, style, user_id, name, ImVec2(at.x - 2 * s, at.y));
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CurrLineTextBaseOffset =
        std::max(window->DC.CurrLineTextBaseOffset, (size + 6 * s - ImGui::GetTextLineHeight()) / 2);
    ImGui::Dummy(ImVec2(size + 6 * s, size + 6 * s));
}

}  // namespace quarn::client::ui
