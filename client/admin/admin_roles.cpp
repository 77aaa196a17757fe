// Permission names, the permission grid, the role table with its editor, the role wizard and
// role assignment.
#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/state/permission_codes.h"
#include "client/ui/badges.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_dialogs.h"
#include "platform/file_read.h"

namespace quarn::client {

namespace {


// 128 * 1024 bytes. The message in read_role_icon_file names the same limit in words, so the two
// must change together.
constexpr size_t kRoleIconMax = 131072;

}  // namespace

// Rows of one group must stay together, because render_permission_checkboxes starts a new heading
// whenever the group differs from the row before: a "General" row placed after the "Text" rows
// would produce a second "General" heading. The size is fixed at 44, so a missing row would be
// zero-filled and its null group would reach strcmp.
const PermDef perm_defs[44] = {
    {perm::kAdministrator, "Administrator", "General"},
    {perm::kManageServer, "Manage Server", "General"},
    {perm::kViewAuditLog, "View Audit Log", "General"},
    {perm::kManageRoles, "Manage Roles", "General"},
    {perm::kManageEmojis, "Manage Emojis", "General"},
    {perm::kManageSoundboard, "Manage Soundboard", "General"},
    {perm::kManageInvites, "Manage Invites", "General"},
    {perm::kManageUserStatus, "Manage User Status", "General"},
    {perm::kViewChannels, "View Channels", "General"},
    {perm::kManageGifLibrary, "Manage GIF Library", "General"},
    {perm::kManageWebhooks, "Manage Webhooks", "General"},
    {perm::kRegisterCommands, "Register Commands (bots)", "General"},
    {perm::kKickUsers, "Kick Users", "Membership"},
    {perm::kBanUsers, "Ban Users", "Membership"},
    {perm::kMuteUsers, "Mute Users", "Membership"},
    {perm::kMoveUsers, "Move Users", "Membership"},
    {perm::kDeafenUsers, "Deafen Users", "Membership"},
    {perm::kRemoveFromChannel, "Remove from Channel", "Membership"},
    {perm::kSendText, "Send Text", "Text"},
    {perm::kSendMedia, "Send Media", "Text"},
    {perm::kSendFiles, "Send Files", "Text"},
    {perm::kEmbedLinks, "Embed Links", "Text"},
    {perm::kAddReactions, "Add Reactions", "Text"},
    {perm::kMentionEveryone, "Mention Everyone", "Text"},
    {perm::kEditMessages, "Edit Messages", "Text"},
    {perm::kDeleteMessages, "Delete Messages", "Text"},
    {perm::kManageMessages, "Manage Messages", "Text"},
    {perm::kReadHistory, "Read History", "Text"},
    {perm::kPurgeHistory, "Purge History", "Text"},
    {perm::kPinMessages, "Pin Messages", "Text"},
    {perm::kBypassSlowMode, "Bypass Slow Mode", "Text"},
    {perm::kVoiceConnect, "Voice Connect", "Voice"},
    {perm::kVoiceSpeak, "Voice Speak", "Voice"},
    {perm::kVoiceVideo, "Voice Video", "Voice"},
    {perm::kPrioritySpeaker, "Priority Speaker", "Voice"},
    {perm::kCreateChannel, "Create Channel", "Channels & Threads"},
    {perm::kDeleteChannel, "Delete Channel", "Channels & Threads"},
    {perm::kManageChannels, "Manage Channels", "Channels & Threads"},
    {perm::kPreviewChannels, "Preview Channels", "Channels & Threads"},
    {perm::kCreateThread, "Create Thread", "Channels & Threads"},
    {perm::kManageThreads, "Manage Threads", "Channels & Threads"},
    {perm::kChangeNickname, "Change Nickname", "Profile"},
    {perm::kCreateDm, "Create DM", "Profile"},
    {perm::kViewProfiles, "View Profiles", "Profile"},
};

// The wizard's radio buttons store the index into this table, and New role preselects index 0. A
// mask is only a starting point: it is copied when the wizard moves to its second step, and the
// ticks there change the copy.
const RolePreset kRolePresets[4] = {
    {"Member", "Chat, react, talk in voice, start threads and DMs", 0xE1700F501Full},
    {"Moderator", "A member who can also mute, kick, move, delete and pin messages, manage threads", 0x1E17A1FD2DFull},
    {"Administrator", "Everything, including roles and server settings", 0x80000000ull},
    {"Nothing", "No permissions: pick them on the next step", 0},
};

std::string rgb_to_hex(const float* rgb) {
    // Room for "#", six digits and the terminator; the & 0xFF below holds each component to two
    // digits so that this fits.
    char out[8];
    // Adding 0.5 rounds to the nearest step instead of cutting: 0.5 becomes 127.5 + 0.5 = 128,
    // printed as 80. It also lets a colour read by hex_to_rgb come back unchanged when the
    // division by 255 left it a hair below its whole number.
    auto byte = [](float v) { return static_cast<int>(v * 255.0f + 0.5f); };
    std::snprintf(out, sizeof out, "#%02X%02X%02X", byte(rgb[0]) & 0xFF, byte(rgb[1]) & 0xFF, byte(rgb[2]) & 0xFF);
    return out;
}

void hex_to_rgb(const std::string& text, float* rgb) {
    // White is set first, so every early return below leaves a complete, valid colour.
    rgb[0] = rgb[1] = rgb[2] = 1.0f;
    if (text.size() != 7 || text[0] != '#') return;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Collected apart from rgb, so that a bad digit in the last component cannot leave a mixture
    // of parsed and white values.
    float out[3];
    for (int i = 0; i < 3; ++i) {
        // Component i has its digits at 1 + 2i and 2 + 2i. For "#FF8000" the second component
        // reads "8" and "0" at positions 3 and 4, giving 8 * 16 + 0 = 128 and so about 0.502.
        const int hi = nibble(text[1 + 2 * i]), lo = nibble(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return;
        out[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    std::memcpy(rgb, out, sizeof out);
}

// The id 0 stands for no choice. The preview comes from the caller's stored name and not from the
// list, so it still shows when the chosen user is no longer in the list.
void user_picker(const char* id, const AppState& state, bool exclude_self, uint32_t& user_id, std::string& name) {
    const char* preview = user_id != 0 ? name.c_str() : "Select user...";
    ImGui::SetNextItemWidth(220 * ui_scale());
    const bool open = ImGui::BeginCombo(id, preview);
    ui::mark_for_tests(id);
    // EndCombo may be called only when BeginCombo returned true.
    if (!open) return;
    // Clipped: a server may have thousands online. The own row is skipped by drawing nothing.
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(state.online_users.size()));
    while (clip.Step())
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            const auto& u = state.online_users[static_cast<size_t>(i)];
            // The user id keeps rows apart for ImGui even if two users have the same name.
            ImGui::PushID(static_cast<int>(u.user_id));
            if (exclude_self && u.user_id == state.own_user_id) {
                // The clipper works out positions from an equal height for every row, so the
                // skipped row still has to take up one line of text.
                ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeight()));
            } else {
                if (ImGui::Selectable(u.username.c_str(), u.user_id == user_id)) {
                    user_id = u.user_id;
                    name = u.username;
                }
                ui::mark_for_tests(("##pick_" + u.username).c_str());
            }
            ImGui::PopID();
        }
    ImGui::EndCombo();
}

// Changes the caller's mask in place, so the role editor and the wizard can share the grid, each
// with a mask of its own. A click touches only the bit of its row; bits that have no row pass
// through unchanged.
void AdminPanel::render_permission_checkboxes(uint64_t& mask) {
    const float width = ImGui::GetContentRegionAvail().x / 3.0f;
    // The note is only a hint. The other boxes keep their own state and remain editable, so those
    // ticks are still there if Administrator is taken away again.
    if (mask & perm::kAdministrator)
        ImGui::TextColored(ImVec4(1.0f, 0.75f, 0.3f, 1.0f), "Administrator: this role can do everything, whatever is ticked below.");
    const char* group = nullptr;
    int column = 0;
    for (const auto& def : perm_defs) {
        // The null check covers the first row, which has no group before it. Resetting the column
        // makes each group begin at the left edge.
        if (!group || std::strcmp(group, def.group) != 0) {
            ImGui::Spacing();
            ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1.0f), "%s", def.group);
            group = def.group;
            column = 0;
        }
        // Three boxes to a line: the fourth of a group has column 3, 3 % 3 is 0, and it starts a
        // new line; the fifth gets 1 and is placed one column width to the right on that line.
        const int col = column % 3;
        if (col != 0) ImGui::SameLine(static_cast<float>(col) * width);
        ++column;
        bool on = (mask & def.mask) != 0;
        if (ImGui::Checkbox(def.name, &on)) {
            if (on)
                mask |= def.mask;
            else
                mask &= ~def.mask;
        }
        ui::mark_for_tests(def.name);
    }
}

// Runs when the file dialog has delivered a path, possibly many frames after the button was
// pressed. Only an icon that is too large leaves a message; other read errors end without one.
void AdminPanel::read_role_icon_file(AppState& state, NetworkClient& net, const std::string& path) {
    std::string bytes;
    // The size is checked before the file is read whole.
    const auto result = platform::read_file_capped(path, kRoleIconMax, bytes);
    if (result == platform::ReadResult::TooLarge) {
        state.branding_upload_status = "Role icon exceeds 128KB limit";
        return;
    }
    // An empty file must stop here: an upload without image data is exactly what the Remove Icon
    // button sends.
    if (result != platform::ReadResult::Ok || bytes.empty()) return;
    RoleIconUpload up;
    // This is the role noted when the dialog was started. By now edit_role_id_ may be 0 or belong
    // to another role.
    up.role_id = role_icon_dialog_role_;
    up.image_data.assign(bytes.begin(), bytes.end());
    send_record(net, MessageType::RoleIconUpload, up);
}

// Draws the role table, the editor, the wizard and the assignment row in that order. Buttons only
// fill form fields or send a request; state.roles is not changed here.
void AdminPanel::render_roles(AppState& state, NetworkClient& net) {
    if (!filtered_header("Role Management", 0, "role assign permission color position create delete edit")) {
        // A dialog already running still delivers its answer.
        std::string path;
        if (role_icon_dialog_.poll(path) && !path.empty()) read_role_icon_file(state, net, path);
        return;
    }
    const float s = ui_scale();
    if (!state.roles.empty()) {
        ImGui::Text("Roles (%d):", static_cast<int>(state.roles.size()));
        if (ImGui::BeginTable("##roles_table", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
            ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("Color", ImGuiTableColumnFlags_WidthFixed, 60);
            ImGui::TableSetupColumn("Position", ImGuiTableColumnFlags_WidthFixed, 60);
            ImGui::TableSetupColumn("Actions", ImGuiTableColumnFlags_WidthFixed, 120);
            ImGui::TableHeadersRow();
            for (const auto& role : state.roles) {
                if (filter_[0] != 0 && !filter_matches(role.name.c_str()) && !filter_matches("Role Management")) continue;
                // The buttons have the same labels in every row, so the role id is what tells
                // their ImGui ids apart.
                ImGui::PushID(static_cast<int>(role.role_id));
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(role.name.c_str());
                ui::mark_for_tests(("##role_" + role.name).c_str());
                ImGui::TableNextColumn();
                ImGui::ColorButton("##color", ui::role_colour(role.color), ImGuiColorEditFlags_NoTooltip, ImVec2(20 * s, 20 * s));
                ImGui::TableNextColumn();
                ImGui::Text("%u", role.position);
                ImGui::TableNextColumn();
                if (ImGui::SmallButton("Edit")) {
                    // A nonzero id is what opens the editor further down. The role is copied into
                    // form fields, so later changes to state.roles do not overwrite what is being
                    // typed.
                    edit_role_id_ = role.role_id;
                    copy_cut_utf8(edit_role_name_, sizeof edit_role_name_, role.name);
                    hex_to_rgb(role.color, edit_role_color_);
                    edit_role_mask_ = role.permissions;
                }
                ui::mark_for_tests(("##role_edit_" + role.name).c_str());
                ImGui::SameLine();
                // Role ids 0 to 2 count as built-in. They can be edited, but their Delete button
                // is disabled.
                const bool builtin = role.role_id <= 2;
                ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.danger_button));
                if (builtin) ImGui::BeginDisabled();
                if (ImGui::SmallButton("Delete")) {
                    // The answer comes after this loop has moved on, so the callback keeps a copy
                    // of the id and not the reference to the role. It holds plain pointers to net
                    // and state, which must both outlive the question.
                    const uint32_t id = role.role_id;
                    NetworkClient* n = &net;
                    AppState* st = &state;
                    state.ask_confirm("Delete the role \"" + role.name + "\"?", "Everyone who has it loses its permissions now.",
                                      "Delete role", [st, n, id] {
                                          RoleDeleteRequest rq;
                                          rq.role_id = id;
                                          send_change(*st, *n, MessageType::RoleDeleteRequest, rq);
                                      });
                }
                ui::mark_for_tests(("##role_delete_" + role.name).c_str());
                if (builtin) ImGui::EndDisabled();
                ImGui::PopStyleColor();
                // Without AllowWhenDisabled a disabled button does not count as hovered, and the
                // tooltip would not appear for the very roles it explains.
                if (builtin && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("Built-in role: it cannot be deleted");
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }

    // The icon dialog answers while the editor may already be closed.
    std::string icon_path;
    if (role_icon_dialog_.poll(icon_path) && !icon_path.empty()) read_role_icon_file(state, net, icon_path);

    // Opened here and not at the Edit button, because ImGui derives a popup's id from the id
    // stack: inside the row's PushID it would differ from the one BeginPopupModal looks up. The
    // call repeats every frame while an id is set, so each way of closing must also set
    // edit_role_id_ to 0, or the editor opens again on the next frame.
    if (edit_role_id_ != 0) ImGui::OpenPopup("Edit Role");
    if (ImGui::BeginPopupModal("Edit Role", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::InputText("Name##edit_role", edit_role_name_, sizeof edit_role_name_);
        ImGui::ColorEdit3("Color##edit_role", edit_role_color_, ImGuiColorEditFlags_NoInputs);
        ImGui::TextUnformatted("Permissions:");
        render_permission_checkboxes(edit_role_mask_);
        ImGui::Spacing();
        ImGui::TextUnformatted("Role Icon:");
        auto icon = state.role_icons.find(edit_role_id_);
        // A texture of 0 means there is nothing to draw; the Remove Icon button below depends on
        // the same test.
        if (icon != state.role_icons.end() && icon->second.texture != 0) {
            uint64_t tex = icon->second.texture;
            if (icon->second.animated) {
                // The frame is chosen from the running tick count, and the animating flag is
                // raised again each time an animated icon is drawn.
                tex = icon->second.anim.texture_at(static_cast<int32_t>(SDL_GetTicks()));
                state.animating = true;
            }
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)), ImVec2(20 * s, 20 * s));
            ImGui::SameLine();
        }
        // One dialog at a time. The role is noted only when a new one starts, so a running dialog
        // keeps the role it was opened for.
        if (ImGui::SmallButton("Upload Icon...##role_icon") && !role_icon_dialog_.running()) {
            role_icon_dialog_role_ = edit_role_id_;
            role_icon_dialog_.start_open("Image Files", "*.png;*.jpg;*.jpeg;*.gif", "Select Role Icon");
        }
        ui::mark_for_tests("##role_icon_upload");
        if (icon != state.role_icons.end() && icon->second.texture != 0) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Remove Icon##role_icon_rm")) {
                // image_data stays empty, which sets a removal apart from an upload.
                RoleIconUpload up;
                up.role_id = edit_role_id_;
                send_record(net, MessageType::RoleIconUpload, up);
            }
        }
        ImGui::Spacing();
        if (ImGui::Button("Save", ImVec2(120 * s, 0))) {
            // Sends the name, permissions and colour from the form whether or not they were
            // changed. The table shows new values only once state.roles itself is updated.
            RoleUpdateRequest rq;
            rq.role_id = edit_role_id_;
            rq.name = edit_role_name_;
            rq.permissions = edit_role_mask_;
            rq.color = rgb_to_hex(edit_role_color_);
            send_change(state, net, MessageType::RoleUpdateRequest, rq);
            edit_role_id_ = 0;
            ImGui::CloseCurrentPopup();
        }
        ui::mark_for_tests("##edit_role_save");
        ImGui::SameLine();
        if (ImGui::Button("Cancel##edit_role", ImVec2(120 * s, 0))) {
            edit_role_id_ = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    ImGui::Separator();
    // Clears what an earlier, perhaps cancelled, run of the wizard left behind. The mask is not
    // reset here because the step to the second page sets it.
    if (ImGui::Button("New role...")) {
        wizard_name_[0] = 0;
        wizard_open_request_ = true;
        wizard_step_ = 0;
        wizard_color_[0] = wizard_color_[1] = wizard_color_[2] = 1.0f;
        wizard_preset_ = 0;
    }
    ui::mark_for_tests("##new_role");
    // Called every frame, not only on the click, since an ImGui popup vanishes when it is not
    // submitted.
    render_role_wizard(state, net);

    ImGui::Separator();
    ImGui::TextUnformatted("Assign Roles:");
    user_picker("##assign_user", state, false, assign_user_id_, assign_user_name_);
    ImGui::SameLine();
    // The choice is an index, and the list may have shrunk since it was made. With index 4 and
    // five roles reduced to four, 4 < 4 fails, the combo shows its prompt again and both buttons
    // are disabled.
    const bool role_ok = assign_role_index_ >= 0 && assign_role_index_ < static_cast<int>(state.roles.size());
    ImGui::SetNextItemWidth(200 * ui_scale());
    if (ImGui::BeginCombo("##assign_role", role_ok ? state.roles[assign_role_index_].name.c_str() : "Select role...")) {
        ui::mark_for_tests("##assign_role");
        for (int i = 0; i < static_cast<int>(state.roles.size()); ++i) {
            ImGui::PushID(i);
            if (ImGui::Selectable(state.roles[i].name.c_str(), i == assign_role_index_)) assign_role_index_ = i;
            ui::mark_for_tests(("##pick_role_" + state.roles[i].name).c_str());
            ImGui::PopID();
        }
        ImGui::EndCombo();
    } else {
        ui::mark_for_tests("##assign_role");
    }
    const bool can_assign = assign_user_id_ != 0 && role_ok;
    // Indexes state.roles without a check of its own; it relies on the buttons being disabled
    // unless can_assign holds. Assigning and removing use the same request and differ only in the
    // flag.
    auto send_assign = [&](bool assign) {
        RoleAssignRequest rq;
        rq.user_id = assign_user_id_;
        rq.role_id = state.roles[assign_role_index_].role_id;
        rq.assign = assign;
        rq.duration_minutes = 0;
        send_change(state, net, MessageType::RoleAssignRequest, rq);
    };
    if (!can_assign) ImGui::BeginDisabled();
    if (ImGui::Button("Assign")) send_assign(true);
    ui::mark_for_tests("##assign");
    ImGui::SameLine();
    if (ImGui::Button("Remove")) send_assign(false);
    ui::mark_for_tests("##unassign");
    if (!can_assign) ImGui::EndDisabled();
}

// Two steps in one modal: name, colour and preset first, then the permission grid. The entries
// live in the wizard_ members between frames, and nothing is sent before Create.
void AdminPanel::render_role_wizard(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    if (wizard_open_request_) {
        // ImGui takes the id from "###" onwards, so this string and the one given to
        // BeginPopupModal must agree in that part. Opening happens here, by request flag, so that
        // both calls see the same id stack.
        ImGui::OpenPopup("New role###role_wizard");
        wizard_open_request_ = false;
        // Must come before BeginPopupModal to apply to it. Appearing centres the window only when
        // it opens, so the user can move it afterwards.
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    }
    if (!ImGui::BeginPopupModal("New role###role_wizard", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // ImGui does not close a modal on Escape by itself, so both steps treat the key like their
    // Cancel button.
    const bool escape = ImGui::IsKeyPressed(ImGuiKey_Escape);
    const ImVec4 colour(wizard_color_[0], wizard_color_[1], wizard_color_[2], 1);
    if (wizard_step_ == 0) {
        ImGui::TextUnformatted("Name");
        ImGui::SetNextItemWidth(260 * s);
        ImGui::InputTextWithHint("##role_name", "e.g. Moderator", wizard_name_, sizeof wizard_name_);
        ui::mark_for_tests("##role_name");
        ImGui::SameLine();
        ImGui::ColorEdit3("##role_color", wizard_color_, ImGuiColorEditFlags_NoInputs);
        ImGui::SameLine();
        ImGui::TextColored(colour, "%s", wizard_name_[0] ? wizard_name_ : "Preview");
        ImGui::Spacing();
        ImGui::TextUnformatted("Start from");
        for (int i = 0; i < 4; ++i) {
            ImGui::RadioButton((std::string(kRolePresets[i].name) + "##role_preset").c_str(), &wizard_preset_, i);
            ui::mark_for_tests((std::string("##role_preset_") + kRolePresets[i].name).c_str());
            ImGui::SameLine();
            ImGui::TextDisabled("%s", kRolePresets[i].description);
        }
        ImGui::Spacing();
        const bool empty = wizard_name_[0] == 0;
        if (empty) ImGui::BeginDisabled();
        if (ImGui::Button("Next##role_next", ImVec2(110 * s, 0))) {
            wizard_step_ = 1;
            // Copied on every Next: going back and then forward again drops the ticks made on the
            // second step and starts from the preset once more.
            wizard_mask_ = kRolePresets[wizard_preset_].mask;
        }
        ui::mark_for_tests("##role_next");
        if (empty) ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Cancel##role_cancel", ImVec2(110 * s, 0)) || escape) ImGui::CloseCurrentPopup();
    } else {
        ImGui::TextColored(colour, "%s", wizard_name_);
        ImGui::SameLine();
        ImGui::TextDisabled("- permissions (from %s)", kRolePresets[wizard_preset_].name);
        // The fixed size makes the long grid scroll inside the dialog while the buttons below stay
        // in place.
        ImGui::BeginChild("##role_perms", ImVec2(560 * s, 320 * s), ImGuiChildFlags_Border);
        render_permission_checkboxes(wizard_mask_);
        ImGui::EndChild();
        // Only the step changes, so the name, colour and preset are still filled in on the first
        // page.
        if (ImGui::Button("< Back##role_back", ImVec2(110 * s, 0))) wizard_step_ = 0;
        ImGui::SameLine();
        if (ImGui::Button("Create##role_create", ImVec2(110 * s, 0))) {
            RoleCreateRequest rq;
            rq.name = wizard_name_;
            rq.permissions = wizard_mask_;
            rq.color = rgb_to_hex(wizard_color_);
            // The new role gets the current number of roles as its position: with four roles
            // present it is sent as 4.
            rq.position = static_cast<uint32_t>(state.roles.size());
            send_change(state, net, MessageType::RoleCreateRequest, rq);
            // Closes without waiting for the server; send_change has registered the request, so
            // the outcome is reported outside the wizard.
            ImGui::CloseCurrentPopup();
        }
        ui::mark_for_tests("##role_create");
        ImGui::SameLine();
        if (ImGui::Button("Cancel##role_cancel2", ImVec2(110 * s, 0)) || escape) ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client
