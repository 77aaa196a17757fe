// The attachments of a DM row, by kind and by the state of their media in the cache, and the
// "Delivered" mark under the user's own messages.
#include <imgui.h>

#include <algorithm>

#include "client/app/test_hooks.h"
#include "client/chat/message_view_util.h"
#include "client/dm/dm_panel.h"
#include "client/media/media_player.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

enum class Kind { File, Image, Video, Audio };

// Goes by the start of the declared type, case-sensitively; rfind with position 0 is a starts-with
// test. Anything else, an empty type included, is a plain file and gets a download button rather
// than a preview.
Kind kind_of(const std::string& mime) {
    if (mime.size() < 6) return Kind::File;
    if (mime.rfind("image/", 0) == 0) return Kind::Image;
    if (mime.rfind("video/", 0) == 0) return Kind::Video;
    if (mime.rfind("audio/", 0) == 0) return Kind::Audio;
    return Kind::File;
}

void grey(const AppState& state, const char* text) { ImGui::TextColored(col(state.theme.timestamp_text), "%s", text); }
void red(const char* text) { ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "%s", text); }

ImTextureID tex(uint64_t t) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t)); }

// ImGui hides what follows "##" in a label but keeps it in the id, so callers append the media id
// to keep equal file names apart.
bool marked_button(const std::string& label) {
    const bool clicked = ImGui::Button(label.c_str());
    ui::mark_for_tests(label.c_str());
    return clicked;
}

// A placeholder of the media box; only a visible one starts the download.
void placeholder(AppState& state, NetworkClient& net, uint64_t id, float W, const char* text, bool hold) {
    // The box is three quarters as high as it is wide and takes the same room whether visible or
    // not, so scrolling does not shift the rows. With W 400 and a text line of 20, the visible
    // branch fills the remaining 280 of 300.
    if (ImGui::IsRectVisible(ImVec2(W, 0.75f * W))) {
        // While hold is set the box is drawn but asks for nothing.
        if (!hold) state.media_cache.want_download(id, net);
        grey(state, text);
        ui::mark_for_tests(("##dm_box_" + std::to_string(id)).c_str());
        ImGui::Dummy(ImVec2(W, std::max(0.0f, 0.75f * W - ImGui::GetTextLineHeightWithSpacing())));
    } else {
        ImGui::Dummy(ImVec2(W, 0.75f * W));
    }
}

// Asks for the download, if wanted and on screen, and then shows how far it has come.
void progress(AppState& state, NetworkClient& net, uint64_t id, bool want) {
    const float s = ui_scale();
    const ImVec2 box(200 * s, 14 * s);
    if (want && ImGui::IsRectVisible(box)) state.media_cache.want_download(id, net);
    const CachedMedia* e = state.media_cache.get(id);
    // The size is 0 until known, and dividing by it would give no usable fraction, so plain text
    // stands in for the bar.
    if (e && e->total_size != 0) {
        ImGui::ProgressBar(static_cast<float>(e->received) / static_cast<float>(e->total_size), box, "");
        ui::mark_for_tests(("##dm_progress_" + std::to_string(id)).c_str());
    } else {
        grey(state, "[Downloading...]");
    }
}

}  // namespace

// Draws each attachment according to its kind and cache state, then in a second pass over the same
// list adds the delivery mark. It runs every frame, so a state change in the cache shows up the
// next time round.
void DmPanel::render_attachments(AppState& state, NetworkClient& net, ClientConfig& config,
                                 const AppState::DmDisplayMessage& m, int32_t anim_time) {
    const float s = ui_scale();
    const float W = static_cast<float>(config.window_width) * config.media_scale;
    for (const AttachmentInfo& a : m.attachments) {
        const uint64_t id = a.media_id;
        const std::string sid = std::to_string(id);
        // PushID takes an int, so the upper half of the id is folded into the lower: 0x100000002
        // gives 3 while 2 gives 2, where a bare cast would make them equal.
        ImGui::PushID(static_cast<int>(id ^ (id >> 32)));
        // Comes before the switch, so a hidden spoiler is neither drawn nor requested until it is
        // clicked. This branch leaves the loop early and needs its own PopID.
        if (is_spoiler_name(a.file_name) && !state.revealed_spoilers.count(id)) {
            ImGui::PushStyleColor(ImGuiCol_Button, col(state.theme.header_active));
            const std::string label = "Spoiler - click to reveal##sp_" + sid;
            if (ImGui::Button(label.c_str(), ImVec2(220 * s, 120 * s))) state.revealed_spoilers.insert(id);
            ui::mark_for_tests(label.c_str());
            ImGui::PopStyleColor();
            ImGui::PopID();
            continue;
        }
        const Kind kind = kind_of(a.mime_type);
        const int32_t st = state.media_cache.get_state(id);
        switch (st) {
        case MediaState::NotLoaded:
            if (kind == Kind::File) {
                ImGui::PushStyleColor(ImGuiCol_Button, col(state.theme.media_bg));
                if (marked_button("Download: " + a.file_name + "##dfdl_" + sid))
                    state.media_cache.request_download(id, net);
                ImGui::PopStyleColor();
            } else if (kind == Kind::Image) {
                // Images are the one kind that may start loading without a click, and only if the
                // state allows it for this sender; otherwise the user gets a click-to-load box.
                if (state.may_autoload_image(id, m.sender_id, true)) placeholder(state, net, id, W, "[Loading media...]", hold_downloads_);
                else ui::render_click_to_load(state, id, a.file_name);
            } else if (kind == Kind::Video) {
                if (marked_button("Download Video: " + a.file_name + "##ddl_" + sid))
                    state.media_cache.request_download(id, net);
            } else if (marked_button("Play: " + a.file_name + "##ddl_" + sid)) {
                state.media_cache.request_download(id, net);
                // The click meant play, not just download, so the id is remembered for when the
                // audio is ready.
                state.autoplay_media_id = id;
            }
            break;
        case MediaState::OnDisk:
            if (kind == Kind::File) {
                ui::render_file_card(state, id, "df");
            } else if (kind == Kind::Image) {
                bool visible = false;
                // If the image's size is already known, its final box is reserved so the row does
                // not jump when the picture appears; otherwise the general placeholder is used.
                // Either way only a visible image is loaded.
                if (ui::reserve_known_image_box(state, id, W, media_widths, &visible)) {
                    if (visible && !hold_downloads_) state.media_cache.request_download(id, net);
                } else {
                    placeholder(state, net, id, W, "[Loading cached...]", hold_downloads_);
                }
            } else {
                state.media_cache.request_download(id, net);
                grey(state, kind == Kind::Video ? "[Loading cached video...]" : "[Loading cached audio...]");
            }
            break;
        case MediaState::Downloading:
            // Files only show their progress, since the user started them by hand; media keeps
            // being asked for while visible and not on hold.
            progress(state, net, id, kind != Kind::File && !hold_downloads_);
            break;
        case MediaState::Processing:
            if (kind == Kind::Image) {
                // Nothing is requested in this state, so the visibility answer is not needed and
                // null is passed.
                if (!ui::reserve_known_image_box(state, id, W, media_widths, nullptr)) grey(state, "[Decoding...]");
            } else if (kind == Kind::Video) {
                grey(state, "[Preparing video...]");
            } else if (kind == Kind::Audio) {
                grey(state, "[Preparing audio...]");
            }
            break;
        case MediaState::Ready:
            if (kind == Kind::File) ui::render_file_card(state, id, "df");
            else render_ready_media(state, net, id, a.file_name, anim_time, W);
            break;
        case MediaState::Failed:
            red(kind == Kind::File    ? "[File unavailable]"
                : kind == Kind::Image ? "[Failed to load media]"
                : kind == Kind::Video ? "[Video unavailable]"
                                      : "[Audio unavailable]");
            ui::mark_for_tests(("##dm_failed_" + sid).c_str());
            break;
        default:
            break;
        }
        ImGui::PopID();
    }
    // Only your own messages can carry the mark. The first encrypted attachment known to be
    // delivered is enough, and the break keeps it to one mark per message.
    if (m.sender_id != state.own_user_id) return;
    for (const AttachmentInfo& a : m.attachments) {
        if (!a.encrypted || !state.delivered_media.count(a.media_id)) continue;
        ImGui::TextColored(ImVec4(0.4f, 0.9f, 0.4f, 1), "Delivered");
        ui::mark_for_tests(("##dm_delivered_" + std::to_string(m.message_id)).c_str());
        break;
    }
}

// Chooses a texture and its natural size, fits that to the row, then draws it and handles clicks
// and resizing. Audio has no picture and goes to its own player row before any of this.
void DmPanel::render_ready_media(AppState& state, NetworkClient& net, uint64_t id, const std::string& name,
                                 int32_t anim_time, float W) {
    CachedMedia* e = state.media_cache.get(id);
    if (!e) return;
    if (e->is_audio) {
        ui::render_inline_audio_player(state, net, id, name, audio_state, "dm_");
        return;
    }
    uint64_t texture = 0;
    float pw = 0, ph = 0;
    bool live = false, playing = false, paused = false;
    if (e->is_video) {
        // The cache has one active player, so it counts for this row only when the active id
        // matches.
        MediaPlayer* player = state.media_cache.active_media_id == id ? state.media_cache.get_active_player() : nullptr;
        if (player && (player->get_state() == playback::kPlaying || player->get_state() == playback::kPaused)) {
            playing = player->get_state() == playback::kPlaying;
            paused = !playing;
            if (playing) state.animating = true;
            // Until the player has a frame with a real size, live stays false and the thumbnail is
            // drawn. The playing flag is already set then, so a click pauses rather than starts
            // again.
            if (player->get_current_frame() != 0 && player->get_width() > 0 && player->get_height() > 0) {
                texture = player->get_current_frame();
                pw = static_cast<float>(player->get_width());
                ph = static_cast<float>(player->get_height());
                live = true;
            }
        }
        if (!live) {
            // With neither frame nor thumbnail there is nothing to size or click, so just the name
            // is shown.
            if (e->thumb_texture == 0 || e->thumb_width <= 0 || e->thumb_height <= 0) {
                grey(state, name.c_str());
                return;
            }
            texture = e->thumb_texture;
            pw = static_cast<float>(e->thumb_width);
            ph = static_cast<float>(e->thumb_height);
        }
    } else {
        pw = static_cast<float>(e->width);
        ph = static_cast<float>(e->height);
        texture = e->texture;
        if (e->animated) state.animating = true;
    }
    auto chosen = media_widths.find(id);
    // The width the user dragged to replaces the default W, but neither may pass the space
    // available less 10.
    const float limit = std::min(ImGui::GetContentRegionAvail().x - 10, chosen != media_widths.end() ? chosen->second : W);
    float w = pw, h = ph;
    // Only shrinks, keeping the proportions: 1600 by 900 with a limit of 400 becomes 400 by 225,
    // while 100 by 50 stays as it is.
    if (pw > limit && pw > 0) {
        w = limit;
        h = ph * limit / pw;
    }
    // Has to follow the fitting, because the longer displayed side is passed along when the
    // animation's texture is picked.
    if (!e->is_video && e->animated) texture = e->anim.texture_at(anim_time, static_cast<int32_t>(std::max(w, h)));
    // Off-screen media keeps its exact size as empty space, so the scroll height stays the same.
    if (!ImGui::IsRectVisible(ImVec2(w, h))) {
        ImGui::Dummy(ImVec2(w, h));
    } else if (texture != 0) {
        ImGui::Image(tex(texture), ImVec2(w, h), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1));
        ui::mark_for_tests(("##dm_img_" + std::to_string(id)).c_str());
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Drag to resize");
            const bool dragging = ImGui::IsMouseDragging(ImGuiMouseButton_Left);
            // Tells a click from a drag: the distance is squared, so 16 means the mouse strayed
            // less than 4 pixels while the button was down.
            if (e->is_video && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && !dragging &&
                ImGui::GetIO().MouseDragMaxDistanceSqr[0] < 16) {
                MediaPlayer* player = state.media_cache.get_active_player();
                // Both flags are false unless this video is the active one, so clicking any other
                // falls through to play_video.
                if (playing && player) player->pause();
                else if (paused && player) player->play();
                else state.media_cache.play_video(id);
            }
            // Adds this frame's mouse movement to the displayed width: 300 and a move of 12 store
            // 312. The result becomes the limit in the next frame; it is at least 50 and is kept
            // per media id.
            if (dragging)
                media_widths[id] = std::max(50.0f, std::min(ImGui::GetContentRegionAvail().x - 10,
                                                            w + ImGui::GetIO().MouseDelta.x));
        }
    } else {
        ImGui::Dummy(ImVec2(w, h));
    }
    // A playing or paused picture speaks for itself; a still thumbnail gets the file name beneath
    // it.
    if (e->is_video && !live) grey(state, name.c_str());
}

}  // namespace quarn::client
