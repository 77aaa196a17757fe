#include "client/ui/soundboard_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/app/auto_dnd.h"
#include "client/app/test_hooks.h"
#include "client/chat/text_tokens.h"
#include "client/media/sound_upload.h"
#include "client/state/permission_codes.h"
#include "client/ui/send_record.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"
#include "core/reaction_ids.h"
#include "core/records_voice.h"

namespace quarn::client {

namespace {


ImTextureID tex_id(uint64_t tex) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)); }

void copy_id(char* dst, const std::string& id) {
    const size_t n = std::min<size_t>(id.size(), 63);
    std::memcpy(dst, id.data(), n);
    dst[n] = 0;
}

// True in the frame in which an emoji was picked; its id is then in `dst`.
bool render_emoji_picker(const char* popup_id, char* dst, AppState& state) {
    if (!ImGui::BeginPopup(popup_id)) return false;
    ui::mark_for_tests(popup_id);
    bool picked = false;
    int shown = 0;
    for (size_t i = 0; i < REACTION_EMOJIS.size() && !picked; ++i) {
        const uint64_t tex = state.emoji_atlas.get_texture(REACTION_EMOJIS[i].id);
        if (!tex) continue;
        if (shown++ % 8) ImGui::SameLine(0, 4);
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::ImageButton("##img", tex_id(tex), ImVec2(24, 24))) {
            copy_id(dst, REACTION_EMOJIS[i].id);
            picked = true;
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(":%s:", REACTION_EMOJIS[i].id);
        ImGui::PopID();
    }
    const std::vector<std::string> custom = state.emoji_atlas.get_custom_ids();
    if (!custom.empty() && !picked) {
        ImGui::Separator();
        ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1), "Server Emojis");
        shown = 0;
        for (size_t i = 0; i < custom.size() && !picked; ++i) {
            const uint64_t tex = state.emoji_atlas.get_texture(custom[i]);
            if (!tex) continue;
            if (shown++ % 8) ImGui::SameLine(0, 4);
            ImGui::PushID(static_cast<int>(i + 2000));
            if (ImGui::ImageButton("##img", tex_id(tex), ImVec2(24, 24))) {
                copy_id(dst, custom[i]);
                picked = true;
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip(":%s:", custom[i].c_str());
            ImGui::PopID();
        }
    }
    if (picked) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return picked;
}

}  // namespace

std::string sound_button_label(const std::string& name) {
    std::string head = ui::head_bytes(name, 2);
    if (!head.empty() || name.empty()) return head;
    // A first character of three or four bytes is shown whole rather than leaving the button blank.
    size_t n = 1;
    while (n < name.size() && n < 4 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) ++n;
    return name.substr(0, n);
}

bool sound_matches(const std::string& name, const std::string& search) {
    return search.empty() || lower(name).find(lower(search)) != std::string::npos;
}

void SoundboardPanel::render(AppState& state, NetworkClient& net) {
    std::string path;
    if (dialog_.poll(path) && !path.empty()) upload_file(state, net, path);
    const bool manage = (state.my_permissions & (perm::kManageSoundboard | perm::kAdministrator)) != 0;
    ImGui::SetNextItemWidth(100);
    float percent = state.soundboard_volume * 100;
    if (ui::slider_value_beside("##sb_vol", &percent, 0, 200, "%.0f%%")) state.soundboard_volume = percent / 100;
    ImGui::SameLine();
    ImGui::Checkbox("Mute All##sb", &state.soundboard_muted);
    ui::mark_for_tests("Mute All##sb");
    ImGui::Separator();
    render_grid(state, net, manage);
    if (render_emoji_picker("SBEditEmojiPicker", edit_emoji_, state) && edit_sound_id_ != 0) {
        ui::send_record(net, MessageType::SoundboardUpdate, SoundboardUpdate{edit_sound_id_, edit_emoji_});
        edit_sound_id_ = 0;
    }
    if (manage) {
        ImGui::Spacing();
        ImGui::Separator();
        render_upload(state, net);
    }
}

void SoundboardPanel::render_grid(AppState& state, NetworkClient& net, bool manage) {
    if (state.soundboard.empty()) {
        ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "No sounds uploaded.");
        return;
    }
    if (state.soundboard.size() > 10) {
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##sb_search", "Search sounds...", search_, sizeof search_);
        ui::mark_for_tests("##sb_search");
    }
    const int columns = std::max(1, static_cast<int>(ImGui::GetContentRegionAvail().x / 44));
    int n = 0;
    // A copy: a delete answered within the frame must not pull the list from under the loop.
    const std::vector<SoundboardEntry> sounds = state.soundboard;
    for (const SoundboardEntry& e : sounds) {
        if (state.soundboard.size() > 10 && !sound_matches(e.name, search_)) continue;
        if (n++ % columns) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(e.sound_id));
        const uint64_t tex = state.emoji_atlas.get_texture(e.emoji.empty() ? "smile" : e.emoji);
        bool pressed;
        if (tex) {
            ImGui::PushID("##sb_play");
            pressed = ImGui::ImageButton("##img", tex_id(tex), ImVec2(32, 32), ImVec2(0, 0), ImVec2(1, 1), ImVec4(0, 0, 0, 0));
            ImGui::PopID();
        } else {
            pressed = ImGui::Button((sound_button_label(e.name) + "##sb_play").c_str(), ImVec2(40, 40));
        }
        ui::mark_for_tests(("sound " + e.name).c_str());
        if (pressed) {
            ui::send_record(net, MessageType::SoundboardPlay, SoundboardPlay{e.sound_id, 0});
        }
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(e.name.c_str());
            if (e.duration_s > 0) ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1), "(%.1fs)", e.duration_s);
            ImGui::EndTooltip();
        }
        bool open_edit = false;
        if (ImGui::BeginPopupContextItem("##sb_ctx")) {
            ImGui::TextUnformatted(e.name.c_str());
            ImGui::Separator();
            if (!manage) {
                ImGui::TextDisabled("No permission to manage");
            } else {
                if (ImGui::MenuItem("Change Emoji...")) {
                    edit_sound_id_ = e.sound_id;
                    copy_id(edit_emoji_, e.emoji);
                    open_edit = true;
                }
                if (ImGui::MenuItem("Delete Sound")) ui::send_record(net, MessageType::SoundboardDelete, SoundboardDelete{e.sound_id});
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
        // Opened at the panel's ID level, where render() draws the picker.
        if (open_edit) ImGui::OpenPopup("SBEditEmojiPicker");
    }
}

void SoundboardPanel::upload_file(AppState& state, NetworkClient& net, const std::string& path) {
    const uint64_t key = start_sound_upload(state, net, path, name_, sizeof name_, emoji_);
    if (key == 0) return;
    uploading_ = true;
    upload_id_ = key;
}

void SoundboardPanel::render_upload(AppState& state, NetworkClient& /*net*/) {
    if (!form_open_) {
        if (ImGui::Button("+ Upload Sound", ImVec2(-1, 0))) {
            form_open_ = true;
            name_[0] = emoji_[0] = 0;
            uploading_ = false;
        }
        ui::mark_for_tests("+ Upload Sound");
        return;
    }
    const float s = ui_scale();
    ImGui::Indent();
    ImGui::TextUnformatted("Sound Name:");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##sb_name", name_, sizeof name_);
    ui::mark_for_tests("##sb_name");
    ImGui::TextUnformatted("Emoji:");
    if (emoji_[0]) {
        ImGui::SameLine();
        if (const uint64_t tex = state.emoji_atlas.get_texture(emoji_)) ImGui::Image(tex_id(tex), ImVec2(20 * s, 20 * s));
        ImGui::SameLine();
        ImGui::Text(":%s:", emoji_);
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Pick...##sb_emoji")) ImGui::OpenPopup("SBUploadEmojiPicker");
    if (emoji_[0]) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Clear##sb_emoji_clr")) emoji_[0] = 0;
    }
    render_emoji_picker("SBUploadEmojiPicker", emoji_, state);
    bool cancel = false;
    if (uploading_) {
        if (!state.pending_uploads.count(upload_id_)) {
            uploading_ = false;
            form_open_ = false;
        } else {
            ImGui::TextColored(ImVec4(0.8f, 0.8f, 0.2f, 1), "%s", state.soundboard_upload_status.c_str());
            ui::mark_for_tests(("sound upload status " + state.soundboard_upload_status).c_str());
            ImGui::SameLine();
            cancel = ImGui::Button("Cancel##sb");
        }
    } else {
        if (ImGui::Button("Choose Audio File...##sb_panel") && !dialog_.running())
            dialog_.start_open("Audio Files", "*.wav;*.mp3;*.ogg;*.flac", "Select Audio File");
        ui::mark_for_tests("Choose Audio File...##sb_panel");
        ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "WAV, MP3, OGG, FLAC. Non-WAV converted on server. Max 10MB.");
        ImGui::SameLine();
        cancel = ImGui::Button("Cancel##sb");
    }
    if (cancel) {
        form_open_ = false;
        uploading_ = false;
    }
    ImGui::Unindent();
}

}  // namespace quarn::client
