// Pictures and videos inside a row: the texture of the cache's entry (or the frame of the one
// player) at the chosen width, drag resize, the context menu and the video's control bar.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "client/app/test_hooks.h"
#include "client/chat/media_adapter.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/media/media_player.h"
#include "client/media/texture_manager.h"

namespace quarn::client {

namespace {

// Draws one picture, video or video thumbnail inside a message row, at the width the user dragged
// it to or else the default, and within the room there is. Pictures and videos share
// media_interactions, which keeps the dragged widths in image_widths_ and hands media to the
// full-screen viewer through the viewer fields. A video shows its entry's still texture until it
// has a player, then the player's frames with a control bar over the bottom edge. What lies out of
// sight still takes up its space, so the row keeps its height.
ImTextureID tex_id(uint64_t t) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t)); }

// Expects components from 0 to 1 and cuts off the fraction: 0.5 becomes 127. Nothing is clamped,
// so a larger value would spill into the neighbouring channel.
ImU32 packed(const Color4& c) {
    return IM_COL32(static_cast<int>(c.r * 255), static_cast<int>(c.g * 255), static_cast<int>(c.b * 255),
                    static_cast<int>(c.a * 255));
}

// Reduced motion wins over the animation setting.
bool animations_play(const ClientConfig& config) { return config.gif_animate && !config.reduce_motion; }

}  // namespace

// Must be called while the image is still the last item submitted: the hover test and the context
// menu both refer to that item. The width is kept under id, while view_id is what the viewer opens
// and fallback_id what it shows until that is ready, 0 for none.
void MessagePanel::media_interactions(AppState& state, NetworkClient& net, uint64_t id, float shown_width, float avail,
                                      bool resizable, uint64_t view_id, uint64_t fallback_id) {
    if (resizable && ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Drag to resize | Right-click for options");
        // Each frame adds the mouse's movement to the width as shown, not as stored, so the edge
        // follows the pointer even where the stored width did not fit. The room wins over the 150
        // pixel minimum: 300 moved by 12 gives 312, but with 120 available the result is 120.
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Left))
            image_widths_[id] = std::min(std::max(150.0f, shown_width + ImGui::GetIO().MouseDelta.x), avail);
    }
    const std::string menu = "##media_ctx_" + std::to_string(id);
    if (ImGui::BeginPopupContextItem(menu.c_str())) {
        const bool view = ImGui::MenuItem("View Fullscreen");
        ui::mark_for_tests("View Fullscreen");
        if (view) {
            viewer_media = view_id;
            viewer_fallback = fallback_id;
            if (fallback_id != 0) media_request_download(state, net, view_id);
            viewer_opened = true;
        }
        // Offered only when a width has been chosen; erasing it brings the default back.
        if (image_widths_.count(id)) {
            if (ImGui::MenuItem("Reset Size")) image_widths_.erase(id);
            ui::mark_for_tests("Reset Size");
        }
        ImGui::EndPopup();
    }
}

// id is the entry being drawn and the key for its width and hover state; media_id is the full
// media behind it. The two are equal when the full one is drawn itself.
void MessagePanel::render_picture(AppState& state, NetworkClient& net, ClientConfig& config, uint64_t media_id,
                                  uint64_t id, const MediaEntry& e, const RowPass& pass, float default_width) {
    auto chosen = image_widths_.find(id);
    const float avail = ImGui::GetContentRegionAvail().x - 10;
    float w = 0, h = 0;
    // The stored width is limited here but not overwritten: 600 chosen in a pane with room for 410
    // asks for 410, and returns to 600 when the pane widens.
    ui::fit_size(static_cast<float>(e.width), static_cast<float>(e.height),
                 std::min(chosen != image_widths_.end() ? chosen->second : default_width, avail), w, h);
    // An empty item of the same size stands in for a picture out of sight. Without it the row
    // would shrink and the list would shift; with it no animation frame has to be fetched.
    if (!ImGui::IsRectVisible(ImVec2(w, h))) {
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    uint64_t texture = e.texture;
    if (e.anim) {
        // The hover set was filled after the last drawing, so a GIF starts on the frame after the
        // pointer reaches it.
        if (animations_play(config) || hovered_anims_.count(id)) {
            texture = e.anim->texture_at(static_cast<int32_t>(pass.anim_ms & 0x7FFFFFFF), static_cast<int32_t>(std::max(w, h)));
            state.animating = true;
        } else {
            texture = e.anim->first();
        }
    }
    // Leaves before the interactions, which would otherwise attach to whatever item came before.
    if (texture == 0) return;
    ImGui::Image(tex_id(texture), ImVec2(w, h));
    ui::mark_for_tests(("##img_" + std::to_string(id)).c_str());
    // While animations are off, a GIF plays only while pointed at.
    if (e.anim && !animations_play(config)) {
        if (ImGui::IsItemHovered()) hovered_anims_.insert(id);
        else hovered_anims_.erase(id);
    }
    media_interactions(state, net, id, w, avail, true, media_id, id != media_id ? id : 0);
}

void MessagePanel::render_video(AppState& state, NetworkClient& net, const AttachmentInfo& a, uint64_t id,
                                const MediaEntry& e, float default_width) {
    MediaPlayer* player = media_player_of(state, id);
    uint64_t texture = e.texture;
    int vw = e.width, vh = e.height;
    if (player) {
        texture = player->get_current_frame();
        vw = player->get_width();
        vh = player->get_height();
        // A player without a frame or size yet draws nothing at all, unlike a video with no
        // player, which at least gets its file name.
        if (texture == 0 || vw <= 0 || vh <= 0) return;
    } else if (texture == 0 || vw <= 0 || vh <= 0) {
        ImGui::TextColored(col(state.theme.timestamp_text), "%s", a.file_name.c_str());
        return;
    }
    auto chosen = image_widths_.find(id);
    const float avail = ImGui::GetContentRegionAvail().x - 10;
    float w = 0, h = 0;
    ui::fit_size(static_cast<float>(vw), static_cast<float>(vh),
                 std::min(chosen != image_widths_.end() ? chosen->second : default_width, avail), w, h);
    const std::string sid = std::to_string(id);
    if (!ImGui::IsRectVisible(ImVec2(w, h))) {
        ImGui::Dummy(ImVec2(w, h));
    } else {
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        ImGui::Image(tex_id(texture), ImVec2(w, h));
        ui::mark_for_tests(("##vid_" + sid).c_str());
        // Where the row continues below the picture. The control bar moves the cursor back up over
        // the image, so the place is kept and restored afterwards.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        const bool hovered = ImGui::IsItemHovered();
        const ImGuiIO& io = ImGui::GetIO();
        // The control bar takes the bottom 30 pixels of the picture.
        const float top = pos.y + h - 30;
        const bool in_bar = player && io.MousePos.x >= pos.x && io.MousePos.x < pos.x + w && io.MousePos.y >= top &&
                            io.MousePos.y < pos.y + h;
        if (!in_bar) {
            const float threshold = io.MouseDragThreshold;
            // Acts on release and only if the mouse barely moved, so that a drag to resize does
            // not toggle playback. Both sides are squared: with a threshold of 6, a movement of 5
            // gives 25 < 36 and counts as a click.
            if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                io.MouseDragMaxDistanceSqr[0] < threshold * threshold) {
                if (player && player->get_state() == playback::kPlaying) player->pause();
                else if (player) player->play();
                else media_play_video(state, id);
            }
        }
        // Comes before the bar's widgets, which would become the last item. Resizing is off inside
        // the bar, where a drag belongs to the sliders.
        media_interactions(state, net, id, w, avail, !in_bar, id, 0);
        bool held = false;
        // Hovering the image is not enough: ImGui reports it as not hovered while another widget
        // is active. The pointer's place in the bar and the held flag keep the controls from
        // vanishing under a press or a drag that leaves the picture.
        if (player && (hovered || video_held_ || in_bar)) {
            const bool playing = player->get_state() == playback::kPlaying;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddRectFilled(ImVec2(pos.x, top), ImVec2(pos.x + w, pos.y + h), packed(state.theme.player_bg));
            ImGui::SetCursorScreenPos(ImVec2(pos.x + 4, top + 4));
            ImGui::PushStyleColor(ImGuiCol_Button, col(state.theme.player_btn));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(state.theme.player_btn_hovered));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(state.theme.player_btn_active));
            ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.player_btn_text));
            const std::string pp = (playing ? "||##pp_" : ">##pp_") + sid;
            if (ImGui::Button(pp.c_str(), ImVec2(22, 22))) {
                if (playing) player->pause();
                else player->play();
            }
            ui::mark_for_tests(("##pp_" + sid).c_str());
            ImGui::PopStyleColor(4);
            const double duration = player->get_duration();
            // Without a known duration there is no range to seek in, and only the play button is
            // shown.
            if (duration > 0) {
                const float x = pos.x + 30;
                // While a slider is held, as noted on the previous frame, the position is not
                // copied in; playback would pull the grab away from the pointer.
                if (!video_held_) video_seek_ = static_cast<float>(player->get_position());
                const int at = static_cast<int>(video_seek_), total = static_cast<int>(duration);
                char label[48];
                // Minutes are not split into hours: 75 of 200 seconds reads 1:15/3:20, and 3700
                // seconds read 61:40.
                std::snprintf(label, sizeof label, "%d:%02d/%d:%02d", at / 60, at % 60, total / 60, total % 60);
                const float label_w = ImGui::CalcTextSize(label).x;
                const bool sound = player->has_audio();
                // What is left after the play button, the time and, with sound, the volume slider.
                // A 400 wide video with a 70 wide label leaves 400 - 4 - 30 - 78 - 56 = 232; a
                // narrow one still gets 40.
                const float slider_w = std::max(40.0f, pos.x + w - 4 - x - (label_w + 8) - (sound ? 56.0f : 0.0f));
                ImGui::PushStyleColor(ImGuiCol_FrameBg, col(state.theme.player_seek_bg));
                ImGui::PushStyleColor(ImGuiCol_SliderGrab, col(state.theme.player_seek_grab));
                ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, col(state.theme.player_seek_grab));
                ImGui::SetCursorScreenPos(ImVec2(x, top + 6));
                ImGui::SetNextItemWidth(slider_w);
                ImGui::SliderFloat(("##seek_" + sid).c_str(), &video_seek_, 0.0f, static_cast<float>(duration), "");
                held = held || ImGui::IsItemActive();
                // Seeks once, when the slider is let go after a change, not on every frame of the
                // drag.
                if (ImGui::IsItemDeactivatedAfterEdit()) player->seek(video_seek_);
                ui::mark_for_tests(("##seek_" + sid).c_str());
                ImGui::GetWindowDrawList()->AddText(ImVec2(x + slider_w + 4, top + 6),
                                                    ImGui::GetColorU32(col(state.theme.player_time_text)), label);
                if (sound) {
                    ImGui::SetCursorScreenPos(ImVec2(x + slider_w + 4 + label_w + 12, top + 6));
                    ImGui::SetNextItemWidth(50);
                    // Kept from 0 to 1 for the player and shown from 0 to 100 on the slider.
                    float volume = video_volume_ * 100;
                    if (ImGui::SliderFloat(("##vol_" + sid).c_str(), &volume, 0.0f, 100.0f, "")) {
                        video_volume_ = volume / 100;
                        player->set_volume(video_volume_);
                    }
                    held = held || ImGui::IsItemActive();
                }
                ImGui::PopStyleColor(3);
            }
            ImGui::SetCursorScreenPos(after);
        }
        // Only a video with a player writes the flag; the others in the list would clear it in the
        // middle of a drag.
        if (player) video_held_ = held;
        if (player && player->get_state() == playback::kPlaying) state.animating = true;
    }
    if (!player) ImGui::TextColored(col(state.theme.timestamp_text), "%s", a.file_name.c_str());
}

// Stands in for a video by the small picture carried in the attachment's aux_data; a click on it
// asks for the download.
void MessagePanel::render_video_thumbnail(AppState& state, NetworkClient& net, const AttachmentInfo& a, uint64_t id,
                                          float default_width) {
    auto t = thumbs_.find(id);
    // Made once for each id. A failed attempt is stored as well, with texture 0, so the data is
    // not decoded again on every frame and the button below is shown instead.
    if (t == thumbs_.end()) {
        ThumbTex made;
        made.texture = media_thumbnail_texture(state, a.aux_data, made.width, made.height);
        t = thumbs_.emplace(id, made).first;
    }
    const ThumbTex& thumb = t->second;
    if (thumb.texture == 0 || thumb.width <= 0 || thumb.height <= 0) {
        const std::string label = "Download Video: " + a.file_name + "##dl_" + std::to_string(id);
        if (ImGui::Button(label.c_str())) media_request_download(state, net, id);
        ui::mark_for_tests(label.c_str());
        return;
    }
    float w = 0, h = 0;
    ui::fit_size(static_cast<float>(thumb.width), static_cast<float>(thumb.height),
                 std::min(default_width, ImGui::GetContentRegionAvail().x - 10), w, h);
    // Taken before the image moves the cursor; the play mark is placed from it.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Image(tex_id(thumb.texture), ImVec2(w, h));
    ui::mark_for_tests(("##vthumb_" + std::to_string(id)).c_str());
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Click to download video");
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) media_request_download(state, net, id);
    }
    // 12% of the shorter side but at least 12 pixels: 320x180 gives 21.6, while 120x80 would give
    // 9.6 and gets 12.
    const float r = std::max(12.0f, 0.12f * std::min(w, h));
    const ImVec2 c(pos.x + w / 2, pos.y + h / 2);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(c, r, IM_COL32(0, 0, 0, 140));
    // The tip reaches further right than the base does left, which puts the triangle's centre of
    // mass on the circle's centre: for r = 20 the corners lie at -4, -4 and +8.
    dl->AddTriangleFilled(ImVec2(c.x - 0.4f * r / 2, c.y - r / 2), ImVec2(c.x - 0.4f * r / 2, c.y + r / 2),
                          ImVec2(c.x + 0.8f * r / 2, c.y), IM_COL32(255, 255, 255, 200));
    ImGui::TextColored(col(state.theme.timestamp_text), "%s", a.file_name.c_str());
}

}  // namespace quarn::client
