/*
 * Draws attachments inside chat messages with ImGui: a box that holds an image's place, an audio
 * bar, a file card and a click-to-load button. The functions are immediate mode, so they redraw
 * from AppState and the media cache on each call and act on a click in the same call. What must
 * outlast a frame sits with the caller, such as the slider position and volume in
 * InlineAudioState. The widget IDs carry the attachment id, so that attachments in one window
 * don't share an ID.
 */
#include "client/chat/attachment_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "client/app/test_hooks.h"
#include "client/chat/media_adapter.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/chat/text_tokens.h"
#include "client/media/attachment_files.h"
#include "client/media/media_cache.h"
#include "client/media/media_player.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

// Only the width is limited and the height follows in proportion; a picture that already fits is
// never enlarged. With a limit of 400, 800 x 600 becomes 400 x 300, while 200 x 900 stays as it
// is. The test for w > 0 keeps a zero width out of the division when the limit is negative.
void fit_size(float w, float h, float limit, float& ow, float& oh) {
    if (w > limit && w > 0) {
        ow = limit;
        oh = h * limit / w;
    } else {
        ow = w;
        oh = h;
    }
}

// Whole kilobytes below 1024 KB, megabytes with one decimal from there on, with no larger unit:
// 1,572,864 bytes are 1536 KB and give "(1.5 MB)".
std::string file_size_text(uint64_t bytes) {
    char buf[48];
    const double k = static_cast<double>(bytes) / 1024.0;
    if (k < 1024) std::snprintf(buf, sizeof buf, "(%.0f KB)", k);
    else std::snprintf(buf, sizeof buf, "(%.1f MB)", k / 1024.0);
    return buf;
}

std::string short_file_name(const std::string& name) { return cut_bytes(name, 40, 37); }

// Takes up the room of an image whose dimensions are known, so the layout has its final height
// without the pixels. False means that nothing was laid out and `visible` was not written: the
// entry is absent, is a video, or has no dimensions yet.
bool reserve_known_image_box(AppState& state, uint64_t id, float default_width,
                             const std::unordered_map<uint64_t, float>& chosen, bool* visible) {
    const MediaEntry e = media_entry(state, id);
    if (!e.exists || e.video || e.width <= 0 || e.height <= 0) return false;
    auto c = chosen.find(id);
    // A width chosen for this image replaces the default, but neither may pass the room left in
    // the window.
    const float limit = std::min(c != chosen.end() ? c->second : default_width, ImGui::GetContentRegionAvail().x - 10);
    float w = 0, h = 0;
    fit_size(static_cast<float>(e.width), static_cast<float>(e.height), limit, w, h);
    // This overload measures from the cursor, so it has to run before Dummy moves the cursor on.
    if (visible) *visible = ImGui::IsRectVisible(ImVec2(w, h));
    ImGui::Dummy(ImVec2(w, h));
    return true;
}

void render_inline_audio_player(AppState& state, NetworkClient&, uint64_t id, const std::string& name,
                                InlineAudioState& audio, const char* suffix) {
    MediaCache& cache = state.media_cache;
    if (state.autoplay_media_id == id) {
        // The request is used up before playback starts, so later frames don't start it again.
        state.autoplay_media_id = 0;
        cache.play_video(id);
    }
    const std::string key = std::string(suffix) + std::to_string(id);
    // The cache has one active player; for any other attachment the pointer stays null and the
    // state reads as closed. Playing or paused therefore implies a non-null player, which the
    // calls further down rely on.
    MediaPlayer* player = cache.active_media_id == id ? cache.get_active_player() : nullptr;
    const int32_t ps = player ? player->get_state() : playback::kClosed;
    const bool playing = ps == playback::kPlaying, paused = ps == playback::kPaused;
    if (playing) state.animating = true;
    const float w = std::min(ImGui::GetContentRegionAvail().x - 10, 350.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Reserves the whole bar as one item; the cursor then goes back and the controls are placed
    // over it by absolute position.
    ImGui::Dummy(ImVec2(w, 36));
    const Color4& bg = state.theme.player_bg;
    ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + w, p.y + 36),
                                              IM_COL32(int(bg.r * 255), int(bg.g * 255), int(bg.b * 255), int(bg.a * 255)), 6);
    ImGui::SetCursorScreenPos(ImVec2(p.x + 4, p.y + 4));
    ImGui::PushStyleColor(ImGuiCol_Button, col(state.theme.player_btn));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(state.theme.player_btn_hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(state.theme.player_btn_active));
    ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.player_btn_text));
    // The text after ## is not shown but is part of the ID, and so is the symbol before it.
    const std::string pp = (playing ? "||##audio_pp_" : ">##audio_pp_") + key;
    const bool pressed = ImGui::Button(pp.c_str(), ImVec2(28, 28));
    ImGui::PopStyleColor(4);
    mark_for_tests(pp.c_str());
    if (pressed) {
        if (playing) player->pause();
        else if (paused) player->play();
        else cache.play_video(id);
    }
    const double duration = player ? player->get_duration() : 0;
    if (!(playing || paused)) {
        ImGui::SetCursorScreenPos(ImVec2(p.x + 36, p.y + 6));
        ImGui::TextColored(col(state.theme.player_inactive_text), "%s", name.c_str());
    } else if (duration > 0) {
        const float x = p.x + 36;
        // The slider follows the player until the user holds it; from then on it keeps the user's
        // value, or playback would pull the grab away.
        if (!audio.held) audio.seek = static_cast<float>(player->get_position());
        char label[48];
        // Whole seconds, cut down: 125.8 of 300 reads "2:05/5:00".
        const int at = static_cast<int>(audio.seek), total = static_cast<int>(duration);
        std::snprintf(label, sizeof label, "%d:%02d/%d:%02d", at / 60, at % 60, total / 60, total % 60);
        const float lw = ImGui::CalcTextSize(label).x;
        // The seek slider gets what the time label, the 50 px volume slider and the gaps leave. In
        // a 350 px bar with a 60 px label that is 310 - 68 - 50 - 4 = 188.
        const float sw = std::max(40.0f, (p.x + w - 4) - x - (lw + 8) - 50 - 4);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, col(state.theme.player_seek_bg));
        ImGui::PushStyleColor(ImGuiCol_SliderGrab, col(state.theme.player_seek_grab));
        ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, col(state.theme.player_seek_grab));
        ImGui::SetCursorScreenPos(ImVec2(x, p.y + 4));
        ImGui::SetNextItemWidth(sw);
        const std::string seek_id = "##aseek_" + key;
        ImGui::SliderFloat(seek_id.c_str(), &audio.seek, 0.0f, static_cast<float>(duration), "");
        mark_for_tests(seek_id.c_str());
        // Refers to the last item submitted, so it must be read before the next widget.
        bool held = ImGui::IsItemActive();
        // The player jumps once, where the user lets go, not at every step of the drag.
        if (ImGui::IsItemDeactivatedAfterEdit()) player->seek(audio.seek);
        ImGui::SetCursorScreenPos(ImVec2(x + sw + 4, p.y + 6));
        ImGui::TextColored(col(state.theme.player_time_text), "%s", label);
        mark_for_tests((std::string("audio_time_") + key + ":" + label).c_str());
        ImGui::SetCursorScreenPos(ImVec2(x + sw + 4 + lw + 8, p.y + 4));
        ImGui::SetNextItemWidth(50);
        float volume = audio.volume * 100.0f;
        const std::string vol_id = "##avol_" + key;
        // Shown as 0 to 100, kept as 0 to 1. Unlike the seek, a change reaches the player during
        // the drag.
        if (ImGui::SliderFloat(vol_id.c_str(), &volume, 0.0f, 100.0f, "")) {
            audio.volume = volume / 100.0f;
            player->set_volume(audio.volume);
        }
        mark_for_tests(vol_id.c_str());
        held = held || ImGui::IsItemActive();
        audio.held = held;
        ImGui::PopStyleColor(3);
    }
    // While the sound plays or is paused the controls fill the bar, so the name goes below it.
    // Otherwise an empty item follows the cursor move, since ImGui expects an item after one that
    // may extend the window.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 38));
    if (playing || paused) ImGui::TextColored(col(state.theme.timestamp_text), "%s", name.c_str());
    else ImGui::Dummy(ImVec2(0, 0));
}

void render_file_card(AppState& state, uint64_t id, const char* prefix) {
    const MediaEntry e = media_entry(state, id);
    if (!e.exists) return;
    const float s = ui_scale();
    const std::string sid = std::to_string(id);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(state.theme.media_bg));
    // 50 px holds both lines at the default font; a larger font grows the card rather than
    // giving it a scroll bar.
    const ImGuiStyle& st = ImGui::GetStyle();
    const float need = ImGui::GetTextLineHeight() + st.ItemSpacing.y + ImGui::GetFrameHeight() + 2 * st.WindowPadding.y;
    ImGui::BeginChild(("##" + std::string(prefix) + "card_" + sid).c_str(), ImVec2(300 * s, std::max(50 * s, need)), ImGuiChildFlags_Border,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::TextColored(ImVec4(0.7f, 0.85f, 1.0f, 1.0f), "%s", e.file_name.c_str());
    ImGui::SameLine();
    ImGui::TextColored(col(state.theme.timestamp_text), "%s", file_size_text(e.total).c_str());
    const bool danger = is_dangerous_attachment(e.file_name);
    ImGui::BeginDisabled(danger);
    const std::string open_id = "Open##" + std::string(prefix) + "open_" + sid;
    if (ImGui::Button(open_id.c_str())) {
        // The bytes are fetched on the click, not while drawing. If none come back, nothing opens
        // and no message appears.
        const std::vector<uint8_t> bytes = media_file_bytes(state, id);
        std::string error;
        if (!bytes.empty() && !open_attachment(e.file_name, bytes, error))
            state.toasts.push_back({error, state.now(), {1.0f, 0.4f, 0.4f}});
    }
    // Ends before Save As, which stays usable for a file type that may not be opened from here.
    ImGui::EndDisabled();
    mark_for_tests(open_id.c_str());
    // A disabled item doesn't normally count as hovered; the flag lets the tooltip explain why
    // Open is greyed out.
    if (danger && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("This file type can run code. Use Save As if you trust it.");
    ImGui::SameLine();
    const std::string save_id = "Save As##" + std::string(prefix) + "save_" + sid;
    if (ImGui::Button(save_id.c_str())) {
        const std::vector<uint8_t> bytes = media_file_bytes(state, id);
        if (!bytes.empty()) save_attachment_as(e.file_name, bytes);
    }
    mark_for_tests(save_id.c_str());
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// A click loads nothing here: it only adds the id to the set of media allowed to load.
void render_click_to_load(AppState& state, uint64_t id, const std::string& name) {
    const float s = ui_scale();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.24f, 0.24f, 0.3f, 1.0f));
    const std::string label = "Image: " + short_file_name(name) + "\nClick to load##ctl_" + std::to_string(id);
    if (ImGui::Button(label.c_str(), ImVec2(220 * s, 120 * s))) state.autoload_allowed_media.insert(id);
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Not loaded automatically (Settings > Privacy & Safety)");
}

}  // namespace quarn::client::ui
