// The channel view's dialogs: forwarding a message and the full-screen media viewer.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>

#include "client/app/test_hooks.h"
#include "client/chat/media_adapter.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/chat/text_tokens.h"
#include "client/media/media_player.h"
#include "client/media/texture_manager.h"
#include "client/state/channel_codes.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/send_record.h"
#include "client/ui/ui_scale.h"
#include "core/message_type.h"

namespace quarn::client {

namespace {

std::string lowered(const std::string& s) {
    std::string out;
    // std::tolower is undefined for negative values, so bytes above 0x7F go through unsigned char
    // first.
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The `<=` relies on the order of the channel codes: a type numbered above kSpoiler stays out of
// the list until this test is changed.
bool is_forward_target(const ChannelDescriptor& c) { return c.channel_type != chan::kVoice && c.channel_type <= chan::kSpoiler && !c.is_encrypted; }

void MessagePanel::render_dialogs(AppState& state, NetworkClient& net) {
    render_forward_dialog(state, net);
    render_viewer(state, net);
}

void MessagePanel::render_forward_dialog(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    // The popup is opened here, not where it was asked for, because OpenPopup and BeginPopupModal
    // must run at the same level of the ID stack to mean the same popup. The filter and the target
    // of the last use are cleared; 0 stands for no target.
    if (forward.open_request) {
        ImGui::OpenPopup("Forward message###forward");
        forward.open_request = false;
        forward.filter[0] = 0;
        forward.target = 0;
    }
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Forward message###forward", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    std::string preview = ui::cut_bytes(forward.text, 120, 117);
    if (preview.empty() && forward.had_attachments) preview = "[attachment]";
    ImGui::TextColored(col(state.theme.muted_text), "%s: %s", forward.author.c_str(), preview.c_str());
    ImGui::Separator();
    // Only on the first frame: asked for on each one, the focus could never leave the filter
    // field.
    if (ImGui::IsWindowAppearing()) ui::focus_next_item();
    ImGui::SetNextItemWidth(280 * s);
    ImGui::InputTextWithHint("##fwd_filter", "Find a channel", forward.filter, sizeof forward.filter);
    const std::string filter = lowered(forward.filter);
    ImGui::BeginChild("##fwd_targets", ImVec2(280 * s, 200 * s), ImGuiChildFlags_Border);
    for (const ChannelDescriptor& c : state.channels) {
        if (!is_forward_target(c)) continue;
        // Matches any part of the name, whatever its case: "GEN" finds "general". An empty filter
        // lets every target through.
        if (!filter.empty() && lowered(c.name).find(filter) == std::string::npos) continue;
        // The id after "##" is not shown, but keeps two channels of the same name apart for ImGui.
        const std::string label = "# " + c.name + "##fwd_" + std::to_string(c.channel_id);
        if (ImGui::Selectable(label.c_str(), forward.target == c.channel_id)) forward.target = c.channel_id;
        ui::mark_for_tests(label.c_str());
    }
    ImGui::EndChild();
    ImGui::Checkbox("Silent (don't ping mentioned users)", &forward.silent);
    // Looked up and tested again on each frame, since the chosen channel may have gone or changed
    // its kind while the dialog is open. The button is then disabled instead of sending there.
    const ChannelDescriptor* target = forward.target ? state.find_channel(forward.target) : nullptr;
    if (target && !is_forward_target(*target)) target = nullptr;
    // Goes by the ids that can be sent, not by had_attachments: a message may preview as
    // "[attachment]" and still have nothing to forward.
    const bool nothing = forward.text.empty() && forward.media_ids.empty();
    ImGui::BeginDisabled(!target || nothing);
    const std::string go = target ? "Forward to #" + target->name + "##fwd_go" : std::string("Forward##fwd_go");
    // The disabled state already blocks the click; the tests are repeated because the body
    // dereferences target.
    if (ImGui::Button(go.c_str()) && target && !nothing) {
        TextMessageSend send;
        send.channel_id = target->channel_id;
        send.content = forward.text;
        send.attachment_ids = forward.media_ids;
        send.silent = forward.silent;
        send.forwarded_message_id = forward.message_id;
        send.forwarded_channel_id = forward.channel_id;
        send.forwarded_author = forward.author;
        ui::send_awaited(state, net, MessageType::TextMessageSend, send, send.channel_id, {},
                         "Forwarded to #" + target->name);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ui::mark_for_tests("##fwd_go");
    ImGui::SameLine();
    // A modal popup does not close on Escape by itself, so the key is read here.
    if (ImGui::Button("Cancel##fwd_cancel") || ImGui::IsKeyPressed(ImGuiKey_Escape))
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Fits a picture into the display less 80 pixels each way, keeping its proportions and never
// enlarging it. 4000x2000 on 1280x720 gives min(1200/4000, 640/2000) = 0.3, so 1200x600; a 200x100
// picture stays as it is.
void viewer_scale(float w, float h, float dw, float dh, float& out_w, float& out_h) {
    const float k = std::min(std::min((dw - 80) / w, (dh - 80) / h), 1.0f);
    out_w = w * k;
    out_h = h * k;
}

// Runs on every frame while viewer_media is set. It first settles which entry to show, then draws
// it over the whole display, and clears viewer_media last if anything asked to close.
void MessagePanel::render_viewer(AppState& state, NetworkClient& net) {
    if (viewer_media == 0) return;
    const float s = ui_scale();
    std::string status;
    // The id really on screen. The player is looked up and started by this one, which differs from
    // viewer_media while the fallback stands in.
    uint64_t shown = viewer_media;
    MediaEntry e = media_entry(state, viewer_media);
    if (!(e.exists && e.state == MediaState::Ready)) {
        if (viewer_fallback == 0) {
            viewer_media = 0;
            return;
        }
        if (media_state(state, viewer_media) == MediaState::Failed) {
            status = "The full image could not be loaded";
        } else {
            media_request_download(state, net, viewer_media);
            status = "Loading the full image...";
            // The total is tested first because it is the divisor: 350 of 1000 bytes reads as 35%.
            if (e.exists && e.state == MediaState::Downloading && e.total > 0)
                status += " " + std::to_string(e.received * 100 / e.total) + "%";
        }
        shown = viewer_fallback;
        e = media_entry(state, viewer_fallback);
        if (!e.exists || e.state != MediaState::Ready) {
            viewer_media = 0;
            return;
        }
    }
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ds);
    ImGui::SetNextWindowBgAlpha(0.85f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.85f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##fullscreen_viewer", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
    // Over every other window, also those focused after it opened.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Closing is only noted here and carried out after End and the style pops, so that ImGui's
    // stacks stay balanced on every path.
    bool close = ImGui::IsKeyPressed(ImGuiKey_Escape);
    uint64_t texture = e.texture;
    int tw = e.width, th = e.height;
    // Null until the video has been started; the entry's own texture and size serve until then.
    MediaPlayer* player = e.video ? media_player_of(state, shown) : nullptr;
    if (player) {
        texture = player->get_current_frame();
        tw = player->get_width();
        th = player->get_height();
        if (player->get_state() == playback::kPlaying) state.animating = true;
    } else if (e.anim) {
        float vw = 0, vh = 0;
        viewer_scale(static_cast<float>(tw), static_cast<float>(th), ds.x, ds.y, vw, vh);
        // The mask keeps the time from turning negative in the signed cast: after 2^31 ms, about
        // 25 days, it starts again from 0. The longer drawn side is passed along as the size
        // wanted.
        texture = e.anim->texture_at(static_cast<int32_t>((SDL_GetTicks() - anim_start_) & 0x7FFFFFFF),
                                     static_cast<int32_t>(std::max(vw, vh)));
        state.animating = true;
    }
    if (texture != 0 && tw > 0 && th > 0) {
        float w = 0, h = 0;
        viewer_scale(static_cast<float>(tw), static_cast<float>(th), ds.x, ds.y, w, h);
        const ImVec2 p((ds.x - w) / 2, (ds.y - h) / 2);
        ImGui::SetCursorScreenPos(p);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImVec2(w, h));
        ui::mark_for_tests("##fs_picture");
        const bool inside = ImGui::IsItemHovered();
        // The first frame drawn after opening ignores the mouse, so a click that belongs to the
        // opening cannot close the viewer or start the video.
        if (viewer_opened) {
            viewer_opened = false;
        } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            // A click beside the picture closes the viewer. One on a video toggles playback,
            // starting a player if there is none; one on a still picture does nothing.
            if (!inside) {
                close = true;
            } else if (e.video) {
                if (player && player->get_state() == playback::kPlaying) player->pause();
                else if (player) player->play();
                else media_play_video(state, shown);
            }
        }
    } else {
        // With no texture or no size there is nothing to draw, and the viewer does not stay up as
        // an empty dark screen.
        close = true;
    }
    if (!status.empty()) {
        const ImVec2 ts = ImGui::CalcTextSize(status.c_str());
        ImGui::SetCursorScreenPos(ImVec2((ds.x - ts.x) / 2, ds.y - 12 * s - ts.y));
        ImGui::TextUnformatted(status.c_str());
        state.animating = true;
    }
    ImGui::SetCursorScreenPos(ImVec2(ds.x - 40, 10));
    if (ImGui::Button("X##close_fs", ImVec2(30 * s, 30 * s))) close = true;
    ui::mark_for_tests("X##close_fs");
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    if (close) viewer_media = 0;
}

}  // namespace quarn::client
