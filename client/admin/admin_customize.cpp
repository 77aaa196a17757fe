// The server's custom emoji and its soundboard.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/media/sound_upload.h"
#include "client/ui/badges.h"
#include "client/ui/ui_scale.h"
#include "platform/file_read.h"

namespace quarn::client {

namespace {

// 256 * 1024 bytes, the limit that the hint under the upload button states as 256KB.
constexpr size_t kEmojiMax = 262144;

const ImVec4 kHint(0.5f, 0.5f, 0.5f, 1);

// Accepts both kinds of slash, so a Windows path and a Unix path give the same result:
// "C:\pics\cat.png" and "/pics/cat.png" both become "cat.png". A path that ends in a slash gives
// an empty name.
std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Drops the "custom:" prefix for display, so "custom:party" reads "party". An id without the
// prefix is returned unchanged. Requests need the full id, not this form.
std::string emoji_display_name(const std::string& id) { return id.rfind("custom:", 0) == 0 ? id.substr(7) : id; }

// Supplies the emoji's name when the user typed none. Just the last extension goes: "cat.v2.png"
// becomes "cat.v2", and a name without a dot is kept whole.
std::string emoji_name_from_path(const std::string& path) {
    std::string name = base_name(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Goes by the extension alone and never looks at the contents. An unknown or missing extension
// gives the general binary type.
std::string sound_mime_type(const std::string& file_name) {
    const size_t dot = file_name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    std::string ext = file_name.substr(dot);
    // Lowercasing makes "Beep.WAV" match ".wav". The step through unsigned char is needed because
    // tolower is undefined for the negative values a plain char can hold.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wav") return "audio/wav";
    if (ext == ".mp3") return "audio/mpeg";
    if (ext == ".ogg") return "audio/ogg";
    if (ext == ".flac") return "audio/flac";
    return "application/octet-stream";
}

void AdminPanel::upload_emoji_file(AppState& state, NetworkClient& net, const std::string& path) {
    std::string bytes;
    // A file that is too large, unreadable or empty ends the upload without a message. The typed
    // name is still in the field then, ready for another try.
    if (platform::read_file_capped(path, kEmojiMax, bytes) != platform::ReadResult::Ok || bytes.empty()) return;
    CustomEmojiUpload up;
    // A typed name wins over the one taken from the file.
    up.name = emoji_name_[0] ? std::string(emoji_name_) : emoji_name_from_path(path);
    up.image_data.assign(bytes.begin(), bytes.end());
    send_change(state, net, MessageType::CustomEmojiUpload, up);
    // Emptied once the request is sent, so the next file does not get the same name by accident.
    emoji_name_[0] = 0;
}

void AdminPanel::render_emojis(AppState& state, NetworkClient& net) {
    std::string path;
    // Polled before the header test, so a file chosen just before the section was closed is still
    // uploaded.
    if (emoji_dialog_.poll(path) && !path.empty()) upload_emoji_file(state, net, path);
    if (!filtered_header("Custom Emojis", 0, "emoji upload delete custom")) return;
    const float s = ui_scale();
    const std::vector<std::string> ids = state.emoji_atlas.get_custom_ids();
    if (ids.empty()) ImGui::TextColored(kHint, "No custom emojis yet.");
    for (size_t i = 0; i < ids.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string name = emoji_display_name(ids[i]);
        // A texture of 0 means there is no picture to draw; the row then shows the name alone and
        // can still be deleted.
        if (const uint64_t tex = state.emoji_atlas.get_texture(ids[i])) {
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)), ImVec2(24 * s, 24 * s));
            ImGui::SameLine();
        }
        ImGui::AlignTextToFramePadding();
        ImGui::Text(":%s:", name.c_str());
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.danger_button));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_imvec4(state.theme.danger_button_hovered));
        if (ImGui::SmallButton("Delete")) {
            NetworkClient* n = &net;
            AppState* st = &state;
            // The id list is local to this frame, but the callback runs later, so it needs its own
            // copy. It keeps the prefixed id for the request, while the question shows the short
            // name.
            const std::string id = ids[i];
            state.ask_confirm("Delete the emoji :" + name + ":?", "It is removed from the server for everyone.", "Delete emoji",
                              [st, n, id] {
                                  CustomEmojiDelete rq;
                                  rq.name = id;
                                  send_change(*st, *n, MessageType::CustomEmojiDelete, rq);
                              });
        }
        // Two colours were pushed for the button, so two must be popped; a mismatch would tint the
        // widgets that follow.
        ImGui::PopStyleColor(2);
        ui::mark_for_tests(("##emoji_delete_" + name).c_str());
        ImGui::PopID();
    }
    ImGui::Spacing();
    ImGui::TextUnformatted("Upload Emoji");
    ImGui::SetNextItemWidth(260 * s);
    ImGui::InputText("Name##emoji_name", emoji_name_, sizeof emoji_name_);
    ui::mark_for_tests("##emoji_name");
    ImGui::SameLine();
    // While a dialog is open, further clicks do nothing.
    if (ImGui::Button("Choose Image...") && !emoji_dialog_.running())
        emoji_dialog_.start_open("Image Files", "*.png;*.jpg;*.jpeg;*.gif;*.webp", "Select Emoji Image");
    ui::mark_for_tests("##emoji_choose");
    ImGui::TextColored(kHint, "Recommended: 32x32px PNG. Max 256KB.");
}

// Hands the file and the typed name and emoji to start_sound_upload. A key of 0 means nothing was
// started, and the form stays as it was. Any other key is kept so that render_soundboard can watch
// for the end of the upload.
void AdminPanel::upload_sound_file(AppState& state, NetworkClient& net, const std::string& path) {
    const uint64_t key = start_sound_upload(state, net, path, sound_name_, sizeof sound_name_, sound_emoji_);
    if (key == 0) return;
    sound_uploading_ = true;
    sound_upload_key_ = key;
}

// Draws the sound table, then either the progress of a running upload or the form for a new one.
// The list is fetched from here, and only while the section is open.
void AdminPanel::render_soundboard(AppState& state, NetworkClient& net) {
    std::string path;
    if (sound_dialog_.poll(path) && !path.empty()) upload_sound_file(state, net, path);
    if (!filtered_header("Soundboard Management", 0, "soundboard sound upload play delete")) return;
    const float s = ui_scale();
    if (state.soundboard_stale) {
        net.send(MessageType::SoundboardListRequest, BinaryWriter{});
        // Cleared as soon as the request is sent, not when the answer comes; otherwise each frame
        // in between would send another one.
        state.soundboard_stale = false;
    }
    if (state.soundboard.empty()) {
        ImGui::TextColored(kHint, "No sounds uploaded yet.");
    } else if (ImGui::BeginTable("##sb_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
        ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Duration", ImGuiTableColumnFlags_WidthFixed, 70);
        ImGui::TableSetupColumn("Media ID", ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableSetupColumn("Emoji", ImGuiTableColumnFlags_WidthFixed, 60);
        ImGui::TableSetupColumn("Actions", ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        for (const auto& snd : state.soundboard) {
            ImGui::PushID(static_cast<int>(snd.sound_id));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(snd.name.c_str());
            ImGui::TableNextColumn();
            // A duration of zero or less is shown as dashes, not as "0.0s".
            if (snd.duration_s > 0)
                ImGui::Text("%.1fs", snd.duration_s);
            else
                ImGui::TextDisabled("--");
            ImGui::TableNextColumn();
            ImGui::Text("%llu", static_cast<unsigned long long>(snd.media_id));
            ImGui::TableNextColumn();
            if (snd.emoji.empty()) {
                // An emoji without a texture falls back to its text between colons, so the cell
                // still tells which one was set.
                ImGui::TextDisabled("--");
            } else if (const uint64_t tex = state.emoji_atlas.get_texture(snd.emoji)) {
                ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)), ImVec2(20 * s, 20 * s));
            } else {
                ImGui::Text(":%s:", snd.emoji.c_str());
            }
            ImGui::TableNextColumn();
            ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.danger_button));
            if (ImGui::SmallButton("Delete")) {
                NetworkClient* n = &net;
                // Copied because snd refers into the soundboard list, which may have changed by
                // the time the user confirms.
                const uint32_t id = snd.sound_id;
                state.ask_confirm("Delete the sound \"" + snd.name + "\"?", "It is removed from everyone's soundboard.",
                                  "Delete sound", [n, id] {
                                      SoundboardDelete rq;
                                      rq.sound_id = id;
                                      send_record(*n, MessageType::SoundboardDelete, rq);
                                  });
            }
            ImGui::PopStyleColor();
            ui::mark_for_tests(("##sb_delete_" + snd.name).c_str());
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    ImGui::TextUnformatted("Upload Sound");
    if (sound_uploading_) {
        // An upload counts as finished when its key is gone from pending_uploads. The fields are
        // then emptied and the form returns in this same frame; how it ended is left to the status
        // text at the bottom.
        if (state.pending_uploads.count(sound_upload_key_) == 0) {
            sound_name_[0] = 0;
            sound_emoji_[0] = 0;
            sound_uploading_ = false;
        } else {
            ImGui::TextColored(ImVec4(0.8f, 0.8f, 0.2f, 1), "%s", state.soundboard_upload_status.c_str());
            // Leaving here hides the form, so a second upload can't be started from this page and
            // replace the key being watched.
            return;
        }
    }
    ImGui::SetNextItemWidth(260 * s);
    ImGui::InputText("Name##sb_admin", sound_name_, sizeof sound_name_);
    ui::mark_for_tests("##sb_admin_name");
    ImGui::SetNextItemWidth(260 * s);
    ImGui::InputText("Emoji##sb_admin_emoji", sound_emoji_, sizeof sound_emoji_);
    // The picker needs the atlas for its pictures. Until that is loaded, the emoji can still be
    // typed in by hand.
    const bool picker = state.emoji_atlas.loaded();
    if (picker) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Pick...##sb_emoji_pick")) ImGui::OpenPopup("SBEmojiPicker");
        if (ImGui::BeginPopup("SBEmojiPicker")) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
            const ReactionEmoji* table = reaction_emojis();
            int shown = 0;
            // Draws one picture button, shared by the standard and the custom emoji. A click puts
            // the code into the text field, cut to fit, and closes the popup.
            auto grid_item = [&](const std::string& id, const std::string& code, int imgui_id, const char* label) {
                const uint64_t tex = state.emoji_atlas.get_texture(id);
                if (!tex) return;
                // Eight to a line: items 0, 8 and 16 start a new one and the rest continue. Emoji
                // without a texture return before they are counted, so they leave no holes in the
                // grid.
                if (shown % 8 != 0) ImGui::SameLine();
                ++shown;
                ImGui::PushID(imgui_id);
                // Every button has the same "##img" label, so its identity comes from the number
                // and this group label together.
                ImGui::PushID(label);
                if (ImGui::ImageButton("##img", reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)), ImVec2(24, 24))) {
                    copy_cut_utf8(sound_emoji_, sizeof sound_emoji_, code);
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
                ImGui::PopID();
            };
            for (int i = 0; i < kReactionEmojiCount; ++i) grid_item(table[i].id, table[i].id, i, "##sb_emo");
            const std::vector<std::string> custom = state.emoji_atlas.get_custom_ids();
            if (!custom.empty()) {
                ImGui::Separator();
                // Starts the count again so that the custom emoji begin on a line of their own.
                // With 10 standard ones drawn, the first custom emoji would otherwise be number 10
                // and try to continue a line.
                shown = 0;
                for (size_t i = 0; i < custom.size(); ++i)
                    grid_item(custom[i], custom[i], 2000 + static_cast<int>(i), "##sb_cemo");
            }
            // The style was pushed inside the popup, so it has to be popped before EndPopup and
            // only on this path.
            ImGui::PopStyleVar();
            ImGui::EndPopup();
        }
    } else {
        ImGui::SameLine();
    }
    if (ImGui::Button("Choose Audio File...##sb_admin") && !sound_dialog_.running())
        sound_dialog_.start_open("Audio Files", "*.wav;*.mp3;*.ogg;*.flac", "Select Sound File");
    ui::mark_for_tests("##sb_admin_choose");
    ImGui::TextColored(kHint, "WAV, MP3, OGG, FLAC. Max 10MB, 10s.");
    const std::string& status = state.soundboard_upload_status;
    // The colour depends on the word "successfully" in the text, so rewording that message where
    // it is set would turn it to the error colour.
    if (!status.empty())
        ImGui::TextColored(ui::to_imvec4(status.find("successfully") != std::string::npos ? state.theme.success : state.theme.error),
                           "%s", status.c_str());
}

}  // namespace quarn::client
