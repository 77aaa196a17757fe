/*
 * Draws avatars undistorted inside a square cell and builds the hover tooltip around them. The
 * tooltip draws a cached texture if there is one; otherwise it may send a request for the picture
 * and shows the name and bio alone. Animated avatars replace the passed texture with the frame for
 * the current time and mark the state as animating.
 */
#include "client/ui/avatars.h"

#include <imgui.h>

#include <algorithm>

#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

uint64_t avatar_frame_at(const AppState& state, uint32_t user_id, int64_t time_ms, int32_t drawn_side) {
    const auto it = state.avatars.find(user_id);
    if (it == state.avatars.end() || it->second.anim.frame_count <= 1) return 0;
    // The mask keeps the time a non-negative 32-bit value; it wraps after 2^31 ms, about 24.8
    // days.
    return it->second.anim.texture_at(static_cast<int32_t>(time_ms & 0x7FFFFFFF), drawn_side);
}

void draw_avatar_image(AppState& state, uint32_t user_id, uint64_t texture, float size) {
    const uint64_t frame =
        avatar_frame_at(state, user_id, static_cast<int64_t>(ImGui::GetTime() * 1000.0), static_cast<int32_t>(size));
    if (frame != 0) {
        texture = frame;
        state.animating = true;
    }
    float w = size, h = size;
    const auto it = state.avatars.find(user_id);
    if (it != state.avatars.end() && it->second.width > 0 && it->second.height > 0) {
        // A 200 x 100 picture in a cell of 64 gives r = 2, so it is drawn 64 x 32 and starts 16
        // below the cell's top.
        const float r = static_cast<float>(it->second.width) / static_cast<float>(it->second.height);
        if (r >= 1) {
            h = size / r;
        } else {
            w = r * size;
        }
    }
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // Reserves the full square whatever the picture's shape, because drawing through the draw list
    // does not move the cursor.
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 a(cell.x + (size - w) / 2, cell.y + (size - h) / 2);
    ImGui::GetWindowDrawList()->AddImageRounded(gl_texture_id(texture), a, ImVec2(a.x + w, a.y + h), ImVec2(0, 0), ImVec2(1, 1),
                                                IM_COL32_WHITE, 0.08f * std::min(w, h));
}

void render_avatar_tooltip(uint32_t user_id, const std::string& name, AppState& state, NetworkClient& net) {
    if (!ImGui::IsItemHovered()) return;
    const UserInfo* user = state.find_online_user(user_id);
    std::string bio;
    if (user) bio = user->bio;
    const auto tex = state.avatar_textures.find(user_id);
    const auto name_and_bio = [&] {
        ImGui::BeginGroup();
        ImGui::Text("%s", name.c_str());
        if (!bio.empty()) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 200.0f);
            ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1), "%s", bio.c_str());
            ImGui::PopTextWrapPos();
        }
        ImGui::EndGroup();
    };
    if (tex != state.avatar_textures.end() && tex->second != 0) {
        ImGui::BeginTooltip();
        draw_avatar_image(state, user_id, tex->second, 128.0f * ui_scale());
        ImGui::SameLine();
        name_and_bio();
        ImGui::EndTooltip();
        return;
    }
    // Stands before the return for an empty bio, so a user without one still gets the picture
    // requested.
    if (user && user->has_avatar && tex == state.avatar_textures.end() && !state.avatar_requested.count(user_id)) {
        BinaryWriter w;
        serialize(w, UserAvatarRequest{user_id});
        net.send(MessageType::UserAvatarRequest, w);
        state.avatar_requested.insert(user_id);
    }
    if (bio.empty()) return;
    ImGui::BeginTooltip();
    name_and_bio();
    ImGui::EndTooltip();
}

}  // namespace quarn::client::ui
