// The Channels page, per-channel permission overrides with slow mode, and server branding.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/state/channel_codes.h"
#include "client/state/permission_codes.h"
#include "client/ui/badges.h"
#include "client/ui/ui_scale.h"
#include "platform/file_read.h"

namespace quarn::client {

namespace {

// A channel update carries every field of the record, so a field that should stay as it is needs a
// value marking it as untouched. Zero can't serve, because an entry sound or slow mode of 0 means
// none.
constexpr uint32_t kUnchanged = 0xFFFFFFFFu;
// The one-byte counterpart for the privacy field, where 0 is public and 1 is private.
constexpr uint8_t kPrivateUnchanged = 255;

const char* channel_type_label(uint8_t type) {
    return chan::kind_label(type);
}

// A channel update that leaves every field but the ones given as they are. The record's
// `category_id` is the channel's entry sound.
ChannelUpdateRequest unchanged_update(uint32_t channel_id, const std::string& name) {
    ChannelUpdateRequest rq;
    rq.channel_id = channel_id;
    rq.name = name;
    rq.is_private = kPrivateUnchanged;
    rq.category_id = kUnchanged;
    rq.slow_mode_seconds = kUnchanged;
    return rq;
}

}  // namespace

// Gives the height of a banner preview drawn 200 wide, keeping the picture's proportions up to a
// limit of 80. An 800x200 banner gives 200 / 800 * 200 = 50, while a 400x400 one would give 200
// and is cut to 80. A size that isn't known yet (zero or negative) also gives 80, which avoids
// dividing by zero.
float banner_height(int width, int height) {
    if (width <= 0 || height <= 0) return 80;
    return std::min(80.0f, static_cast<float>(height) / static_cast<float>(width) * 200.0f);
}

namespace {

// One line of the override editor. The label is the visible text and also the ImGui ID scope and
// part of the test marker, so it must be unique among the rows.
struct OverrideRow {
    const char* label;
    uint64_t mask;
};
// Permissions outside this table have no checkbox, but their bits survive an edit: the editor
// loads the whole masks, changes just the bits of the clicked row and sends the whole masks back.
constexpr OverrideRow kOverrideRows[] = {
    {"Send Text", perm::kSendText}, {"Send Media", perm::kSendMedia}, {"Voice Connect", perm::kVoiceConnect}, {"Voice Speak", perm::kVoiceSpeak}, {"Send Files", perm::kSendFiles}};

}  // namespace

// Draws one table row per channel and turns clicks into requests. Name, privacy and entry sound
// changes go out at once as update records, while purge and delete first pass through a
// confirmation. The channel descriptors themselves are not edited here, so a row keeps showing
// what state.channels holds.
void AdminPanel::render_channels(AppState& state, NetworkClient& net) {
    if (!filtered_header("Channel Management", 0, "channel rename delete private encrypted type entry sound slowmode"))
        return;
    const uint64_t mask = state.my_permissions;
    // Administrator stands in for each of the specific permissions, so one matching bit of the two
    // is enough. These flags decide which controls are drawn.
    const bool manage = (mask & (perm::kAdministrator | perm::kManageChannels)) != 0;
    const bool purge = (mask & (perm::kAdministrator | perm::kPurgeHistory)) != 0;
    const bool remove = (mask & (perm::kAdministrator | perm::kDeleteChannel)) != 0;
    if (!ImGui::BeginTable("##channels_table", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) return;
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
    // The type and action columns are as wide as their longest text and their four buttons, so
    // that "Announcements" and "Delete" are not cut off at the column's edge.
    const ImGuiStyle& style = ImGui::GetStyle();
    float type_w = 60;
    for (uint8_t t = 0; t < chan::kKindCount; ++t) type_w = std::max(type_w, ImGui::CalcTextSize(channel_type_label(t)).x);
    // Four buttons in a row have three gaps between them, and each button is its text plus padding
    // on both sides. "Private" is measured rather than its alternative "Public", which shares the
    // same place.
    float actions_w = 3 * style.ItemSpacing.x;
    for (const char* b : {"Rename", "Private", "Purge", "Delete"})
        actions_w += ImGui::CalcTextSize(b).x + 2 * style.FramePadding.x;
    ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, type_w);
    ImGui::TableSetupColumn("Private", ImGuiTableColumnFlags_WidthFixed, 60);
    ImGui::TableSetupColumn("Encrypted", ImGuiTableColumnFlags_WidthFixed, 70);
    ImGui::TableSetupColumn("Entry Sound", ImGuiTableColumnFlags_WidthFixed, 130);
    ImGui::TableSetupColumn("Actions", ImGuiTableColumnFlags_WidthFixed, std::max(200.0f, actions_w));
    ImGui::TableHeadersRow();
    for (const auto& ch : state.channels) {
        // With a filter typed in, a channel stays if its own name matches or if the section title
        // does. Without the title test, searching for the section by its name would open it with
        // its rows gone.
        if (filter_[0] != 0 && !filter_matches(ch.name.c_str()) && !filter_matches("Channel Management")) continue;
        // Rows repeat the same widget labels, such as "Rename" and "##entry_snd". The channel id
        // in the ID stack keeps them apart, and the matching PopID must run at the end of each
        // row.
        ImGui::PushID(static_cast<int>(ch.channel_id));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // One channel at a time can be in rename mode, since there is a single id and a single
        // buffer. An id of 0 means that no row is being renamed.
        if (rename_channel_id_ == ch.channel_id) {
            ImGui::SetNextItemWidth(-1);
            // With EnterReturnsTrue the field reports true on Enter and not on each keystroke, so
            // one request is sent per rename. The text typed so far lives in rename_buf_ between
            // frames.
            if (ImGui::InputText("##rename", rename_buf_, sizeof rename_buf_, ImGuiInputTextFlags_EnterReturnsTrue)) {
                send_change(state, net, MessageType::ChannelUpdateRequest, unchanged_update(ch.channel_id, rename_buf_));
                rename_channel_id_ = 0;
            }
            ui::mark_for_tests("##rename");
        } else {
            ImGui::TextUnformatted(ch.name.c_str());
            ui::mark_for_tests(("##adm_ch_" + ch.name).c_str());
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(channel_type_label(ch.channel_type));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(ch.is_private ? "Yes" : "No");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(ch.is_encrypted ? "Yes" : "No");
        ImGui::TableNextColumn();
        // Entry sounds are offered for the two voice kinds to users who may manage channels; other
        // rows show dashes.
        if ((ch.channel_type == chan::kVoice || ch.channel_type == chan::kVoiceText) && manage) {
            // The preview comes from the choices remembered in entry_sounds_. It stays "None" when
            // the channel has no entry there, when the entry is 0, or when the sound is no longer
            // in the soundboard.
            const char* preview = "None";
            auto chosen = entry_sounds_.find(ch.channel_id);
            if (chosen != entry_sounds_.end())
                for (const auto& snd : state.soundboard)
                    if (static_cast<int>(snd.sound_id) == chosen->second) {
                        preview = snd.name.c_str();
                        break;
                    }
            ImGui::SetNextItemWidth(-1);
            if (ImGui::BeginCombo("##entry_snd", preview)) {
                if (ImGui::Selectable("None", std::string(preview) == "None")) {
                    entry_sounds_[ch.channel_id] = 0;
                    auto rq = unchanged_update(ch.channel_id, ch.name);
                    // Here 0 is a real value that removes the sound, unlike kUnchanged, which
                    // would leave the current one in place.
                    rq.category_id = 0;
                    send_change(state, net, MessageType::ChannelUpdateRequest, rq);
                }
                for (const auto& snd : state.soundboard) {
                    ImGui::PushID(static_cast<int>(snd.sound_id));
                    const bool sel = chosen != entry_sounds_.end() && chosen->second == static_cast<int>(snd.sound_id);
                    if (ImGui::Selectable(snd.name.c_str(), sel)) {
                        entry_sounds_[ch.channel_id] = static_cast<int>(snd.sound_id);
                        auto rq = unchanged_update(ch.channel_id, ch.name);
                        rq.category_id = snd.sound_id;
                        send_change(state, net, MessageType::ChannelUpdateRequest, rq);
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        } else {
            ImGui::TextDisabled("--");
        }
        ImGui::TableNextColumn();
        bool first = true;
        // Which buttons appear depends on permissions and channel type, so none of them can know
        // whether it comes first. Each one calls this before drawing: the first call does nothing,
        // and later ones continue the line.
        auto next = [&] {
            if (!first) ImGui::SameLine();
            first = false;
        };
        // Encrypted channels get neither Rename nor the privacy switch, even for an administrator.
        if (manage && !ch.is_encrypted) {
            next();
            if (ImGui::SmallButton("Rename")) {
                rename_channel_id_ = ch.channel_id;
                // The editor opens with the current name, cut to the buffer's size if it is
                // longer. Without this it would show whatever the last rename left behind.
                copy_cut_utf8(rename_buf_, sizeof rename_buf_, ch.name);
            }
            ui::mark_for_tests(("##adm_rename_" + ch.name).c_str());
            next();
            // The label names what the click does, not the present state: a private channel offers
            // "Public" and sends is_private = 0.
            if (ImGui::SmallButton(ch.is_private ? "Public" : "Private")) {
                auto rq = unchanged_update(ch.channel_id, ch.name);
                rq.is_private = ch.is_private ? 0 : 1;
                send_change(state, net, MessageType::ChannelUpdateRequest, rq);
            }
            ui::mark_for_tests(("##adm_privacy_" + ch.name).c_str());
        }
        // The confirmation callbacks run after this row has been drawn, perhaps many frames later,
        // when ch may no longer refer to a live element. They therefore hold a copy of the id and
        // plain pointers to the state and client, both of which must outlive the open question.
        const uint32_t id = ch.channel_id;
        NetworkClient* n = &net;
        // Purging depends on the kind of channel as well as on the permission: kVoice and kinds
        // numbered above kSpoiler get no button.
        if (purge && ch.channel_type != chan::kVoice && ch.channel_type <= chan::kSpoiler) {
            next();
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.6f, 0.4f, 0.1f, 1.0f));
            if (ImGui::SmallButton("Purge")) {
                AppState* st = &state;
                state.ask_confirm("Delete every message in #" + ch.name + "?",
                                  "The channel stays, but its whole history is deleted for everyone. This cannot be undone.",
                                  "Purge history",
                                  [st, n, id] {
                                      ChannelPurgeRequest rq;
                                      rq.channel_id = id;
                                      send_change(*st, *n, MessageType::ChannelPurgeRequest, rq);
                                  },
                                  ch.name);
            }
            ImGui::PopStyleColor();
            ui::mark_for_tests(("##adm_purge_" + ch.name).c_str());
        }
        // Channels with ids up to 2 are never offered for deletion, whatever the user's
        // permissions.
        if (remove && ch.channel_id > 2) {
            next();
            ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.danger_button));
            if (ImGui::SmallButton("Delete")) {
                AppState* st = &state;
                state.ask_confirm("Delete #" + ch.name + "?",
                                  "The channel and all its messages are deleted for everyone. This cannot be undone.",
                                  "Delete channel",
                                  [st, n, id] {
                                      ChannelDeleteRequest rq;
                                      rq.channel_id = id;
                                      send_record(*n, MessageType::ChannelDeleteRequest, rq);
                                      // The channel list is marked out of date as soon as the
                                      // request is sent; the row is not removed here.
                                      st->channels_stale = true;
                                  },
                                  ch.name);
            }
            ImGui::PopStyleColor();
            ui::mark_for_tests(("##adm_delete_" + ch.name).c_str());
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// Edits one channel and one role at a time. The chosen channel's override list is requested once,
// the masks for the chosen role are copied into ov_allow_ and ov_deny_, and the checkboxes change
// that copy until Save sends it. The ov_seen_ fields remember the server's side of the last frame,
// so that new server data can be told from the user's own edits.
void AdminPanel::render_channel_permissions(AppState& state, NetworkClient& net) {
    if (!filtered_header("Channel Permissions", 0, "channel permission override allow deny")) return;
    if (state.channels.empty()) {
        ImGui::TextDisabled("No channels");
        return;
    }
    // 0 means that nothing has been chosen yet, so the first channel becomes the starting choice.
    // The empty-list return above is what makes front() valid.
    if (perm_channel_id_ == 0) perm_channel_id_ = state.channels.front().channel_id;
    int shown = 0;
    for (size_t i = 0; i < state.channels.size(); ++i)
        if (state.channels[i].channel_id == perm_channel_id_) shown = static_cast<int>(i);
    ImGui::SetNextItemWidth(260 * ui_scale());
    if (ImGui::BeginCombo("Channel##perm", state.channels[shown].name.c_str())) {
        for (size_t i = 0; i < state.channels.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(state.channels[i].name.c_str(), static_cast<int>(i) == shown))
                perm_channel_id_ = state.channels[i].channel_id;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // This runs on every frame, so the last requested id is kept to send one request per change of
    // channel. Going from channel 3 to 5 and back to 3 sends three requests, which also refreshes
    // 3.
    if (perm_channel_id_ != perm_requested_channel_) {
        ChannelPermOverrideListRequest rq;
        rq.channel_id = perm_channel_id_;
        send_record(net, MessageType::ChannelPermOverrideListRequest, rq);
        perm_requested_channel_ = perm_channel_id_;
    }
    // Looked up after the combo, which may have changed the chosen id during this frame. If the id
    // is not in the list the pointer stays null and the slow mode controls are left out.
    const ChannelDescriptor* channel = nullptr;
    for (const auto& c : state.channels)
        if (c.channel_id == perm_channel_id_) channel = &c;
    if (channel) {
        // The stored value is copied in when the channel changes and not on each frame; otherwise
        // it would overwrite the number being typed.
        if (slow_loaded_for_ != channel->channel_id) {
            // The upper limit is 21600 seconds, which is six hours. The minimum is taken while the
            // value is still unsigned, so a huge number becomes 21600 and not a negative int.
            slow_seconds_ = static_cast<int>(std::min<uint32_t>(channel->slow_mode_seconds, 21600));
            slow_loaded_for_ = channel->channel_id;
        }
        ImGui::TextUnformatted("Slow Mode:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(120 * ui_scale());
        // Typing and the step buttons can both leave the range, so an edit is pulled back at once:
        // -1 becomes 0 and 30000 becomes 21600. This also keeps the later conversion to unsigned
        // from wrapping.
        if (ImGui::InputInt("sec##slow", &slow_seconds_, 1, 100)) slow_seconds_ = std::clamp(slow_seconds_, 0, 21600);
        ui::mark_for_tests("##slow_seconds");
        ImGui::SameLine();
        if (ImGui::Button("Set##slow")) {
            auto rq = unchanged_update(channel->channel_id, "");
            rq.slow_mode_seconds = static_cast<uint32_t>(slow_seconds_);
            send_change(state, net, MessageType::ChannelUpdateRequest, rq);
        }
        ui::mark_for_tests("##slow_set");
        if (slow_seconds_ == 0) {
            ImGui::SameLine();
            ImGui::TextDisabled("(disabled)");
        }
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Permission Overrides:");
    if (state.roles.empty()) {
        ImGui::TextDisabled("No roles loaded");
        return;
    }
    // The role choice counts from 1, because 0 is taken by @everyone: index 3 is roles[2]. The
    // upper bound matters when the role list gets shorter. With three roles left, an old index of
    // 4 falls back to @everyone instead of reading past the end.
    const char* role_preview = perm_role_index_ > 0 && perm_role_index_ <= static_cast<int>(state.roles.size())
                                   ? state.roles[perm_role_index_ - 1].name.c_str()
                                   : "@everyone";
    ImGui::SetNextItemWidth(260 * ui_scale());
    if (ImGui::BeginCombo("Role##perm_role", role_preview)) {
        if (ImGui::Selectable("@everyone", perm_role_index_ == 0)) perm_role_index_ = 0;
        for (size_t i = 0; i < state.roles.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(state.roles[i].name.c_str(), perm_role_index_ == static_cast<int>(i) + 1))
                perm_role_index_ = static_cast<int>(i) + 1;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ui::mark_for_tests("##perm_role");
    // Uses the same test as the preview above, so the role shown and the role edited agree. Role
    // id 0 stands for @everyone in override records.
    const uint32_t role_id = perm_role_index_ > 0 && perm_role_index_ <= static_cast<int>(state.roles.size())
                                 ? state.roles[perm_role_index_ - 1].role_id
                                 : 0;
    // The server's masks for this pair, and whether its list for the channel is here.
    auto list_it = state.channel_perm_overrides.find(perm_channel_id_);
    const bool present = list_it != state.channel_perm_overrides.end();
    // Both masks stay 0 when the list has not arrived or holds no record for this role, and the
    // checkboxes then start out empty.
    uint64_t a = 0, b = 0;
    if (present)
        for (const auto& o : list_it->second)
            if (o.role_id == role_id) {
                a = o.allow;
                b = o.deny;
            }
    // Another channel or role always reloads the copy and drops unsaved edits. For the same pair,
    // new server data is taken over only while nothing is unsaved. The comparison is with the
    // masks last seen, not with the edited copy: right after Save the server's list may still be
    // the old one, and comparing with the copy would flip the checkboxes back until the new list
    // came.
    const bool reload = !ov_loaded_ || ov_channel_ != perm_channel_id_ || ov_role_ != role_id ||
                        (present && !ov_dirty_ && (!ov_seen_present_ || a != ov_seen_allow_ || b != ov_seen_deny_));
    if (reload) {
        ov_allow_ = a;
        ov_deny_ = b;
        ov_channel_ = perm_channel_id_;
        ov_role_ = role_id;
        ov_dirty_ = false;
        ov_loaded_ = true;
    }
    // Recorded on each frame, whether or not the copy was reloaded, so the next frame compares
    // against what was here in this one.
    ov_seen_present_ = present;
    ov_seen_allow_ = a;
    ov_seen_deny_ = b;

    ImGui::TextUnformatted("Allow / Deny:");
    for (const auto& row : kOverrideRows) {
        ImGui::PushID(row.label);
        // ImGui needs plain bools to work on, so they are derived from the masks anew on each
        // frame. With neither bit set, the role has no override for that permission.
        bool allow = (ov_allow_ & row.mask) != 0, deny = (ov_deny_ & row.mask) != 0;
        if (ImGui::Checkbox("Allow", &allow)) {
            // Ticking one side clears the other, so a click never leaves a permission both allowed
            // and denied. With mask 0x4 denied, ticking Allow gives allow = 0x4 and deny = 0.
            // Unticking clears just its own side, which leaves the permission without an override.
            if (allow) {
                ov_allow_ |= row.mask;
                ov_deny_ &= ~row.mask;
            } else {
                ov_allow_ &= ~row.mask;
            }
            ov_dirty_ = true;
        }
        ui::mark_for_tests((std::string("##allow_") + row.label).c_str());
        ImGui::SameLine();
        if (ImGui::Checkbox("Deny", &deny)) {
            if (deny) {
                ov_deny_ |= row.mask;
                ov_allow_ &= ~row.mask;
            } else {
                ov_deny_ &= ~row.mask;
            }
            ov_dirty_ = true;
        }
        ui::mark_for_tests((std::string("##deny_") + row.label).c_str());
        ImGui::SameLine();
        ImGui::TextUnformatted(row.label);
        ImGui::PopID();
    }
    // Shared by Save and Clear, and always sends both complete masks for the chosen pair, not the
    // difference from the server's.
    auto send_override = [&](uint64_t allow, uint64_t deny) {
        ChannelPermOverride rq;
        rq.channel_id = perm_channel_id_;
        rq.role_id = role_id;
        rq.allow = allow;
        rq.deny = deny;
        send_change(state, net, MessageType::ChannelPermOverrideSetRequest, rq);
    };
    if (ImGui::Button("Save Overrides")) {
        send_override(ov_allow_, ov_deny_);
        // Cleared before the "Unsaved" note is drawn, so the note disappears in the frame of the
        // click. From here on a new list from the server may replace the copy.
        ov_dirty_ = false;
    }
    ui::mark_for_tests("##save_overrides");
    if (ov_dirty_) {
        ImGui::SameLine();
        ImGui::TextColored(ui::to_imvec4(state.theme.warning), "Unsaved");
    }
    ImGui::SameLine();
    // Clearing is a save with both masks at 0. The local copy is emptied as well, so the
    // checkboxes agree without waiting for an answer.
    if (ImGui::Button("Clear Override")) {
        send_override(0, 0);
        ov_allow_ = ov_deny_ = 0;
        ov_dirty_ = false;
    }
    ui::mark_for_tests("##clear_override");
    // The iterator may be read only when the list was found, so the presence test has to come
    // first.
    if (present && !list_it->second.empty()) {
        ImGui::Separator();
        ImGui::TextUnformatted("Active overrides for this channel:");
        for (const auto& o : list_it->second) {
            std::string label;
            for (const auto& r : state.roles)
                if (r.role_id == o.role_id) label = r.name;
            // A record can name a role that isn't in the role list. Id 0 then reads "@everyone",
            // and an id such as 7 reads "Role #7".
            if (label.empty()) label = o.role_id == 0 ? "@everyone" : "Role #" + std::to_string(o.role_id);
            ImGui::BulletText("%s: allow=0x%llX deny=0x%llX", label.c_str(), static_cast<unsigned long long>(o.allow),
                              static_cast<unsigned long long>(o.deny));
        }
    }
}

// ---------------------------------------------------------------------------
// Server branding

void AdminPanel::read_branding_file(AppState& state, NetworkClient& net, const std::string& path, bool banner) {
    const size_t limit = banner ? 1048576 : 524288;
    std::string bytes;
    const auto result = platform::read_file_capped(path, limit, bytes);
    if (result == platform::ReadResult::TooLarge) {
        state.branding_upload_status = banner ? "Banner exceeds 1MB limit" : "Icon exceeds 512KB limit";
        return;
    }
    // An empty file has to stop here, because an upload without image data is exactly what the
    // Remove buttons send.
    if (result != platform::ReadResult::Ok || bytes.empty()) return;
    if (banner) {
        ServerBannerUpload up;
        up.image_data.assign(bytes.begin(), bytes.end());
        send_record(net, MessageType::ServerBannerUpload, up);
    } else {
        ServerIconUpload up;
        up.image_data.assign(bytes.begin(), bytes.end());
        send_record(net, MessageType::ServerIconUpload, up);
    }
}

void AdminPanel::render_branding(AppState& state, NetworkClient& net) {
    // A dialog started earlier answers even while the section is closed.
    std::string path;
    // One dialog serves both pictures, so the flag set when it was opened decides how the file is
    // sent. An empty path is ignored.
    if (branding_dialog_.poll(path) && !path.empty()) read_branding_file(state, net, path, branding_dialog_banner_);
    if (!filtered_header("Server Branding", 0, "icon banner logo upload branding")) return;
    const float s = ui_scale();
    if (!state.branding_upload_status.empty())
        ImGui::TextColored(ui::to_imvec4(state.theme.success), "%s", state.branding_upload_status.c_str());
    ui::mark_for_tests("##branding_status");
    ImGui::TextUnformatted("Server Icon");
    if (state.server_icon_texture != 0) {
        uint64_t icon = state.server_icon_texture;
        if (state.server_icon_animated) {
            // An animated icon has a texture per frame, chosen by the SDL tick count. The
            // animating flag is set because this picture changes with time even when the user does
            // nothing.
            icon = state.server_icon_anim.texture_at(static_cast<int32_t>(SDL_GetTicks()));
            state.animating = true;
        }
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(icon)), ImVec2(32 * s, 32 * s));
        ImGui::SameLine();
    }
    // The running check also guards the flag below. Were it changed while a banner dialog was
    // open, the chosen banner would be sent as an icon.
    if (ImGui::Button("Upload Icon...") && !branding_dialog_.running()) {
        branding_dialog_banner_ = false;
        branding_dialog_.start_open("Image Files", "*.png;*.jpg;*.jpeg;*.gif", "Select Server Icon");
    }
    ui::mark_for_tests("##upload_icon");
    if (state.server_icon_texture != 0) {
        ImGui::SameLine();
        // A default record has no image data, which is how removal is requested.
        if (ImGui::Button("Remove Icon")) send_record(net, MessageType::ServerIconUpload, ServerIconUpload{});
        ui::mark_for_tests("##remove_icon");
    }
    ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "Max 512KB. PNG, JPEG, or GIF (animated supported).");
    ImGui::Spacing();
    ImGui::TextUnformatted("Server Banner");
    if (state.server_banner_texture != 0) {
        uint64_t banner = state.server_banner_texture;
        if (state.server_banner_animated) {
            banner = state.server_banner_anim.texture_at(static_cast<int32_t>(SDL_GetTicks()));
            state.animating = true;
        }
        // The width of 200 is the one banner_height assumes, so changing it here alone would
        // distort the picture.
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(banner)),
                     ImVec2(200, banner_height(state.server_banner_width, state.server_banner_height)));
    }
    if (ImGui::Button("Upload Banner...") && !branding_dialog_.running()) {
        branding_dialog_banner_ = true;
        branding_dialog_.start_open("Image Files", "*.png;*.jpg;*.jpeg;*.gif", "Select Server Banner");
    }
    ui::mark_for_tests("##upload_banner");
    if (state.server_banner_texture != 0) {
        ImGui::SameLine();
        if (ImGui::Button("Remove Banner")) send_record(net, MessageType::ServerBannerUpload, ServerBannerUpload{});
        ui::mark_for_tests("##remove_banner");
    }
    ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "Max 1MB. Wide aspect ratio recommended.");
}

}  // namespace quarn::client
