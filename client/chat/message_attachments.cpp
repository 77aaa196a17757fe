// What a message carries besides its text: attachments by type and download state, link
// preview cards and embeds.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>

#include "client/app/test_hooks.h"
#include "client/chat/attachment_widgets.h"
#include "client/chat/media_adapter.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/chat/text_tokens.h"
#include "client/ui/ui_scale.h"
#include "core/message_type.h"

namespace quarn::client {

namespace {

enum class Kind { File, Picture, Video, Audio };

// Sorts by the prefix of the MIME type, with case mattering; anything else, an empty type
// included, is a plain file.
Kind kind_of(const std::string& mime) {
    if (mime.rfind("video/", 0) == 0) return Kind::Video;
    if (mime.rfind("audio/", 0) == 0) return Kind::Audio;
    if (mime.rfind("image/", 0) == 0) return Kind::Picture;
    return Kind::File;
}

void grey(const AppState& state, const char* text) { ImGui::TextColored(col(state.theme.timestamp_text), "%s", text); }
void red(const char* text) { ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "%s", text); }

// Either sign is enough: ciphertext carried by the message, or a channel marked encrypted. A
// channel that is not found counts as not encrypted.
bool encrypted_context(const AppState& state, const TextMessageBroadcast& m) {
    if (!m.encrypted_content.empty()) return true;
    const ChannelDescriptor* c = state.find_channel(m.channel_id);
    return c && c->is_encrypted;
}

}  // namespace

bool is_spoiler_name(const std::string& name) { return name.size() >= 8 && name.compare(0, 8, "SPOILER_") == 0; }

// The preview stands in while the full media is not loaded, is downloading or has failed. With
// media 5 and preview 9, NotLoaded gives 9 and OnDisk gives 5, so a full copy already held locally
// wins. Without a preview (id 0) the answer is the media itself.
uint64_t shown_media_id(uint64_t media_id, uint64_t preview_id, int media_state) {
    if (preview_id != 0 && media_state != MediaState::OnDisk && media_state != MediaState::Processing &&
        media_state != MediaState::Ready)
        return preview_id;
    return media_id;
}

// Draws each attachment by two choices in turn: the kind from its MIME type and the state of its
// cache entry. Downloads start from here too, by a click or by being in view, so drawing a row can
// change the cache.
void MessagePanel::render_message_attachments(AppState& state, NetworkClient& net, ClientConfig& config,
                                              const TextMessageBroadcast& m, RowPass& pass) {
    const float s = ui_scale();
    const float W = static_cast<float>(config.window_width) * config.media_scale;
    for (const AttachmentInfo& a : m.attachments) {
        // Folds both halves of the 64-bit id into ImGui's int, so ids differing just in the upper
        // half still get different widgets. Each path out of the loop body must pop it.
        ImGui::PushID(static_cast<int>(a.media_id ^ (a.media_id >> 32)));
        const std::string sid = std::to_string(a.media_id);
        // Tested before the cache is asked, so a hidden attachment starts no download. A click
        // records the reveal, and the content appears from the next frame on.
        if (is_spoiler_name(a.file_name) && !state.revealed_spoilers.count(a.media_id)) {
            ImGui::PushStyleColor(ImGuiCol_Button, col(state.theme.header_active));
            const std::string label = "Spoiler - click to reveal##sp_" + sid;
            if (ImGui::Button(label.c_str(), ImVec2(220 * s, 120 * s))) state.revealed_spoilers.insert(a.media_id);
            ui::mark_for_tests(label.c_str());
            ImGui::PopStyleColor();
            ImGui::PopID();
            continue;
        }
        const Kind kind = kind_of(a.mime_type);
        // From here on state, requests and labels follow the id chosen, which may be the
        // preview's; render_picture also gets the attachment's own id.
        const uint64_t id = shown_media_id(a.media_id, a.aux_value, media_state(state, a.media_id));
        const MediaEntry e = media_entry(state, id);
        const int st = e.state;
        const std::string idt = std::to_string(id);
        if (st == MediaState::Downloading) {
            // Visible media repeats its wish each frame while it downloads. Plain files are left
            // out, as they are fetched only on a click.
            if (kind != Kind::File && ImGui::IsRectVisible(ImVec2(200 * s, 14 * s))) media_want_download(state, net, id);
            // The total is the divisor, so the bar waits until it is known; until then the text
            // stands in.
            if (e.exists && e.total != 0)
                ImGui::ProgressBar(static_cast<float>(e.received) / static_cast<float>(e.total), ImVec2(200 * s, 14 * s), "");
            else grey(state, "[Downloading...]");
        } else if (kind == Kind::File) {
            if (st == MediaState::NotLoaded) {
                ImGui::PushStyleColor(ImGuiCol_Button, col(state.theme.media_bg));
                const std::string label = "Download: " + a.file_name + "##fdl_" + idt;
                if (ImGui::Button(label.c_str())) media_request_download(state, net, id);
                ui::mark_for_tests(label.c_str());
                ImGui::PopStyleColor();
            } else if (st == MediaState::OnDisk || st == MediaState::Ready) {
                ui::render_file_card(state, id, "f");
            } else if (st == MediaState::Failed) {
                red("[File unavailable]");
            }
        } else if (st == MediaState::NotLoaded || st == MediaState::OnDisk) {
            // A stored video or audio file is loaded without a click, and whether or not it is in
            // view.
            if ((kind == Kind::Video || kind == Kind::Audio) && st == MediaState::OnDisk) {
                media_request_download(state, net, id);
                grey(state, kind == Kind::Video ? "[Loading cached video...]" : "[Loading cached audio...]");
            } else if (kind == Kind::Video) {
                // The inline thumbnail needs both its bytes and the autoload permission for this
                // sender; failing either, a plain button is drawn.
                if (st == MediaState::NotLoaded && !a.aux_data.empty() && state.may_autoload_image(id, m.sender_id, false)) {
                    render_video_thumbnail(state, net, a, id, W);
                } else {
                    const std::string label = "Download Video: " + a.file_name + "##dl_" + idt;
                    if (ImGui::Button(label.c_str())) media_request_download(state, net, id);
                    ui::mark_for_tests(label.c_str());
                }
            } else if (kind == Kind::Audio) {
                const std::string label = "Play: " + a.file_name + "##dl_" + idt;
                if (ImGui::Button(label.c_str())) {
                    media_request_download(state, net, id);
                    // Remembers which audio the user asked to hear, since it cannot play before
                    // the download is done.
                    state.autoplay_media_id = id;
                }
                ui::mark_for_tests(label.c_str());
            } else if (st == MediaState::NotLoaded && !state.may_autoload_image(id, m.sender_id, false)) {
                ui::render_click_to_load(state, id, a.file_name);
            } else {
                bool reserved = false, visible = false;
                // A known size lets the picture's box be laid out before decoding, so the rows
                // below keep their place when it appears. Loading then waits until the box is
                // visible.
                if (st == MediaState::OnDisk) reserved = ui::reserve_known_image_box(state, id, W, image_widths_, &visible);
                if (reserved) {
                    if (visible) media_request_download(state, net, id);
                } else if (ImGui::IsRectVisible(ImVec2(W, 0.75f * W))) {
                    media_want_download(state, net, id);
                    grey(state, st == MediaState::OnDisk ? "[Loading cached...]" : "[Loading media...]");
                    ImGui::Dummy(ImVec2(W, std::max(0.0f, 0.75f * W - ImGui::GetTextLineHeightWithSpacing())));
                } else {
                    ImGui::Dummy(ImVec2(W, 0.75f * W));
                }
            }
        } else if (st == MediaState::Processing) {
            // A picture keeps its reserved box while decoding; the text appears if the size is
            // unknown or the media is of another kind.
            if (kind != Kind::Picture || !ui::reserve_known_image_box(state, id, W, image_widths_, nullptr))
                grey(state, kind == Kind::Video ? "[Preparing video...]" : kind == Kind::Audio ? "[Preparing audio...]" : "[Decoding...]");
        } else if (st == MediaState::Ready) {
            // The cache's own finding counts beside the message's MIME type, so media announced as
            // a picture still gets a player if the cache found sound or video. Audio is tested
            // first. A picture needs a texture and a positive size, or nothing is drawn.
            if (kind == Kind::Audio || e.audio) {
                ui::render_inline_audio_player(state, net, id, a.file_name, audio_, "");
            } else if (kind == Kind::Video || e.video) {
                render_video(state, net, a, id, e, W);
            } else if (e.texture != 0 && e.width > 0 && e.height > 0) {
                render_picture(state, net, config, a.media_id, id, e, pass, W);
            }
        } else if (st == MediaState::Failed) {
            red(kind == Kind::Video ? "[Video unavailable]" : kind == Kind::Audio ? "[Audio unavailable]" : "[Failed to load media]");
        }
        ImGui::PopID();
    }
}

// Takes each link through its stages across frames: unknown links are requested, failed ones
// skipped, and answered ones drawn as a card.
void MessagePanel::render_message_link_previews(AppState& state, NetworkClient& net, const TextMessageBroadcast& m,
                                                const AppState::MessageDerived& d) {
    // Asking for a preview hands the link to the server: never for decrypted text.
    if (encrypted_context(state, m)) return;
    const float s = ui_scale();
    int card = 0;
    for (const std::string& url : d.links) {
        if (state.link_preview_failed.count(url)) continue;
        auto p = state.link_previews.find(url);
        if (p == state.link_previews.end()) {
            // This runs again each frame, so the set of links already asked for keeps it to one
            // request per link.
            if (state.link_preview_requested.count(url)) continue;
            BinaryWriter w;
            serialize(w, LinkPreviewRequest{m.message_id, m.channel_id, url});
            net.send(MessageType::LinkPreviewRequest, w);
            state.link_preview_requested.insert(url);
            continue;
        }
        const LinkPreviewData& lp = p->second;
        uint64_t texture = 0;
        if (auto t = state.link_preview_textures.find(url); t != state.link_preview_textures.end()) {
            texture = t->second;
            // Drawing counts as use, so the time is renewed while the card is laid out.
            state.link_preview_used_at[url] = state.now();
        }
        bool picture = texture != 0;
        // Preview pictures have no media id, hence the 0. The insert succeeds only the first time,
        // so the bytes are queued for decoding once. Setting picture already now reserves the
        // space, and the card keeps its size when the texture arrives.
        if (!picture && state.may_autoload_image(0, m.sender_id, false)) {
            auto bytes = state.link_preview_images.find(url);
            if (bytes != state.link_preview_images.end() && !bytes->second.empty()) {
                if (state.link_preview_decode_requested.insert(url).second)
                    state.link_preview_decode_queue.push_back({url, bytes->second});
                picture = true;
            }
        }
        // At scale 1 a card with a picture is 100 high, at scale 2 it is 190; without one it is
        // 80.
        const float h = picture ? std::max(100.0f, 90 * s + 10) : 80.0f;
        const float w = std::min(420.0f, ImGui::GetContentRegionAvail().x - 20);
        ImGui::Indent(20);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, col(state.theme.embed_bg));
        // The card number keeps several cards of one message apart in ImGui.
        const std::string cid = "##lp_" + std::to_string(m.message_id) + "_" + std::to_string(card);
        ImGui::BeginChild(cid.c_str(), ImVec2(w, h), ImGuiChildFlags_Border, ImGuiWindowFlags_NoScrollbar);
        const ImVec2 o = ImGui::GetWindowPos();
        ImGui::GetWindowDrawList()->AddRectFilled(o, ImVec2(o.x + 3, o.y + h), ImGui::GetColorU32(col(state.theme.link_text, 1.0f)));
        ImGui::Indent(8);
        // Leaves room for the picture at the right: a card 420 wide at scale 1 gives the text 420
        // - 16 - 128 = 276.
        const float tw = w - 16 - (picture ? 120 * s + 8 : 0);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + tw);
        if (!lp.site_name.empty()) ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.6f, 1), "%s", lp.site_name.c_str());
        if (!lp.title.empty()) ImGui::TextColored(ImVec4(0.4f, 0.6f, 1.0f, 1), "%s", lp.title.c_str());
        if (!lp.description.empty())
            ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1), "%s", ui::cut_bytes(lp.description, 200, 197).c_str());
        ImGui::PopTextWrapPos();
        if (texture) {
            ImGui::SetCursorPos(ImVec2(w - 120 * s - 12, std::min(ImGui::GetCursorPosY(), 5.0f)));
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImVec2(120 * s, 90 * s));
        }
        ImGui::Unindent(8);
        ImGui::EndChild();
        ui::mark_for_tests(cid.c_str());
        // After EndChild the whole child window is the last item, so the hover and the click cover
        // the entire card.
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("Click to open in browser");
            // Only web links leave the client, and only through the desktop's URL handler.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && is_web_url(url)) SDL_OpenURL(url.c_str());
        }
        ImGui::PopStyleColor();
        ImGui::Unindent(20);
        ++card;
    }
}

bool is_web_url(const std::string& url) {
    std::string head;
    for (size_t i = 0; i < url.size() && i < 8; ++i) head += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    if (head.rfind("http://", 0) != 0 && head.rfind("https://", 0) != 0) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

// The background's height is known only after the content is laid out. So the content is drawn
// first into the upper draw channel and the background afterwards into the lower one; merging puts
// them in the right order.
void MessagePanel::render_message_embeds(AppState& state, const TextMessageBroadcast& m) {
    for (const MessageEmbed& e : m.embeds) {
        ImGui::Spacing();
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // Keeps the width between 100 and 420: with 300 available it is 284.
        const float w = std::min(std::max(ImGui::GetContentRegionAvail().x - 4 - 12, 100.0f), 420.0f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->ChannelsSplit(2);
        dl->ChannelsSetCurrent(1);
        ImGui::SetCursorScreenPos(ImVec2(p.x + 12, p.y + 4));
        ImGui::BeginGroup();
        const float x0 = ImGui::GetCursorPosX();
        ImGui::PushTextWrapPos(x0 + w - 8);
        if (!e.title.empty()) ImGui::TextWrapped("%s", e.title.c_str());
        if (!e.description.empty()) ImGui::TextUnformatted(e.description.c_str());
        if (!e.fields.empty()) {
            ImGui::Spacing();
            int column = 0;
            for (const EmbedField& f : e.fields) {
                // Inline fields fill rows of three. The first starts a row, the second and third
                // join it at one and two thirds of the width, and the fourth starts anew. A field
                // that is not inline takes a row of its own and resets the count.
                if (f.is_inline && column > 0 && column < 3) {
                    ImGui::SameLine(x0 + (w / 3) * static_cast<float>(column));
                } else {
                    column = 0;
                }
                ImGui::BeginGroup();
                ImGui::TextUnformatted(f.name.c_str());
                ImGui::TextColored(col(state.theme.timestamp_text), "%s", f.value.c_str());
                ImGui::EndGroup();
                column = f.is_inline ? column + 1 : 0;
                if (column >= 3) column = 0;
            }
        }
        if (!e.footer.empty()) {
            ImGui::Spacing();
            ImGui::TextColored(col(state.theme.timestamp_text), "%s", e.footer.c_str());
        }
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        // The size of the group just closed, hence the real height of the content.
        const float h = ImGui::GetItemRectSize().y;
        dl->ChannelsSetCurrent(0);
        // The colour is packed as 0xRRGGBB: 0xFF8000 gives 255, 128, 0. A value of 0 means no
        // colour was set and takes the default, so pure black cannot be chosen.
        const ImU32 accent = e.color ? IM_COL32((e.color >> 16) & 0xFF, (e.color >> 8) & 0xFF, e.color & 0xFF, 255)
                                     : IM_COL32(88, 101, 242, 255);
        dl->AddRectFilled(p, ImVec2(p.x + 12 + w, p.y + h + 8), ImGui::GetColorU32(col(state.theme.embed_bg, 1.0f)), 4);
        dl->AddRectFilled(p, ImVec2(p.x + 4, p.y + h + 8), accent, 4, ImDrawFlags_RoundCornersLeft);
        dl->ChannelsMerge();
        ui::mark_for_tests(("##embed_" + std::to_string(m.message_id)).c_str());
        ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + h + 8 + 2));
        // Moving the cursor alone does not extend the window's content; an empty item makes ImGui
        // count the space down to here.
        ImGui::Dummy(ImVec2(0, 0));
    }
}

}  // namespace quarn::client
