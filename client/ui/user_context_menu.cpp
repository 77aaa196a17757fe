/*
 * Builds the popup menu for a user, redrawn each frame while it is open. Both entry points begin
 * the popup in their own way and hand over to menu_body, which draws the header, picks the menu
 * for oneself or for somebody else, and ends the popup. Choices either send a record at once
 * through the network client or leave a request in AppState for code elsewhere to pick up; volumes
 * go straight into ClientConfig. Moderation entries depend on the permission bits in
 * my_permissions.
 */
#include "client/ui/user_context_menu.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "client/app/test_hooks.h"
#include "client/dm/friends_list_model.h"
#include "client/state/channel_codes.h"
#include "client/state/friend_codes.h"
#include "client/state/permission_codes.h"
#include "client/state/presence_codes.h"
#include "client/state/voice_codes.h"
#include "client/ui/avatars.h"
#include "client/ui/menu_items.h"
#include "client/ui/send_record.h"
#include "client/ui/text_fit.h"
#include "client/chat/text_tokens.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

using ui::bit;
using ui::send_record;

struct Duration {
    const char* label;
    uint32_t minutes;
};
// Minutes go into the role request unchanged, with 0 for a permanent role; 7 days is 7 * 1440 =
// 10080.
constexpr Duration kDurations[] = {
    {"Permanent", 0}, {"For 1 hour", 60}, {"For 1 day", 1440}, {"For 7 days", 10080}, {"For 30 days", 43200},
};

struct PresenceChoice {
    const char* label;
    ImVec4 dot;
};
// The position in this table is the status value itself: own_menu indexes it with the number it
// stores and sends, so entries have to stay in the order of the presence codes.
const PresenceChoice kPresence[] = {
    {"Online", ImVec4(0.2f, 0.9f, 0.3f, 1)},   {"Idle", ImVec4(0.95f, 0.6f, 0.1f, 1)},
    {"Do Not Disturb", ImVec4(0.9f, 0.2f, 0.2f, 1)}, {"Invisible", ImVec4(0.5f, 0.5f, 0.5f, 1)},
    {"Lurking", ImVec4(0.6f, 0.3f, 0.9f, 1)},
};
static_assert(std::size(kPresence) == pres::kPresenceCount);

const ImVec4 kDanger(0.95f, 0.4f, 0.4f, 1);

// A menu opened from a submenu goes on to the side that submenu went (left of it when it opened
// to the left), so near the window's right edge the chain keeps going left instead of folding
// back over the menus before it. With no room on that side the other side is taken.
bool begin_menu_beside(const char* label) {
    // Must run before BeginMenu, because it reads the window that is still the parent and the menu
    // count before the new menu raises it. A true result obliges the caller to call EndMenu.
    ImGuiContext& g = *GImGui;
    const ImGuiWindow* parent = g.CurrentWindow;
    const ImGuiDir side = parent->AutoPosLastDirection;
    // A submenu opened straight from the popup has a parent without the ChildMenu flag, so ImGui's
    // own placement applies there.
    if ((parent->Flags & ImGuiWindowFlags_ChildMenu) && (side == ImGuiDir_Left || side == ImGuiDir_Right)) {
        // Menus are windows recycled by depth; this one's is named after the depth it opens at.
        char name[20];
        // At a count of 2 this gives "##Menu_02". The text has to match ImGui's internal naming
        // exactly, or the lookup finds no window and the side is not passed on.
        ImFormatString(name, IM_ARRAYSIZE(name), "##Menu_%02d", g.BeginMenuCount);
        if (ImGuiWindow* menu = ImGui::FindWindowByName(name)) menu->AutoPosLastDirection = side;
    }
    return ImGui::BeginMenu(label);
}

// The map holds a factor while the slider shows percent: dragging to 150 stores 1.5. A name
// without an entry shows as 100, and the entry is created only once the slider changes.
void volume_row(const char* label, const char* id, std::unordered_map<std::string, float>& map, const std::string& name) {
    ImGui::TextUnformatted(label);
    ImGui::SetNextItemWidth(150.0f * ui_scale());
    const auto it = map.find(name);
    float value = it == map.end() ? 100.0f : it->second * 100.0f;
    if (ui::slider_value_beside(id, &value, 0, 200, "%.0f%%")) map[name] = value / 100.0f;
    // Looked up again rather than through the iterator, since the slider may just have added the
    // entry. Reset erases it instead of storing 1.0, which also hides the button.
    if (map.count(name)) {
        ImGui::SameLine();
        if (ImGui::SmallButton((std::string("Reset") + id).c_str())) map.erase(name);
    }
}

void own_menu(uint32_t user_id, const std::string& name, AppState& state, NetworkClient& net, bool status_only) {
    ImGui::Separator();
    const bool status_open = ImGui::BeginMenu("Status");
    ui::mark_for_tests("Status");
    if (status_open) {
        for (uint8_t v = 0; v < pres::kPresenceCount; ++v) {
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const float lh = ImGui::GetTextLineHeight();
            // Drawing to the window's list does not move the layout cursor, so the Dummy below
            // reserves the room: the dot spans 8 pixels of its 10.
            ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 4, p.y + lh / 2), 4,
                                                        ImGui::ColorConvertFloat4ToU32(kPresence[v].dot));
            ImGui::Dummy(ImVec2(10, lh));
            ImGui::SameLine();
            const bool chosen = ui::menu_item(kPresence[v].label, nullptr, state.own_status == v);
            if (chosen) {
                // Set locally right away, so the selected entry follows the choice on the next
                // frame without waiting for a reply. The custom text goes along in the same
                // record.
                state.own_status = v;
                send_record(net, MessageType::UserStatusUpdate, UserStatusUpdate{v, state.own_custom_status});
            }
        }
        ImGui::EndMenu();
    }
    if (ui::menu_item(state.own_custom_status.empty() ? "Set custom status..." : "Edit custom status..."))
        state.custom_status_dialog_open = true;
    // Returning here still leads back to menu_body, which ends the popup.
    if (status_only) return;
    ImGui::Separator();
    if (ui::menu_item("View profile")) {
        state.profile_user_id = user_id;
        state.profile_username = name;
    }
    if (ui::menu_item("Edit profile...")) {
        state.settings_request = AppState::SettingsRequest{true};
    }
}

void moderate_menu(uint32_t user_id, const std::string& name, AppState& state, NetworkClient& net) {
    const uint64_t p = state.my_permissions;
    const bool admin = (p & perm::kAdministrator) != 0;
    // Draws nothing when no entry could be allowed. A new entry guarded by another permission
    // needs its bit in this mask too, or its holders never see the submenu.
    if (!admin && (p & (perm::kMuteUsers | perm::kManageRoles | perm::kBanUsers | perm::kKickUsers | perm::kRemoveFromChannel)) == 0) return;
    ImGui::Separator();
    const bool open = ImGui::BeginMenu("Moderate");
    ui::mark_for_tests("Moderate");
    if (!open) return;
    const auto mute = [&](uint8_t kind, bool muted) {
        send_record(net, MessageType::UserMuteRequest, UserMuteRequest{user_id, kind, muted, 0, ""});
    };
    // Sends nothing itself: it records the target and action in AppState, unlike the mute entries,
    // which send immediately.
    const auto moderate = [&](AppState::ModerateRequest::Action action) {
        state.moderate_request.user_id = user_id;
        state.moderate_request.username = name;
        state.moderate_request.action = action;
    };
    if (admin || (p & perm::kMuteUsers)) {
        if (ui::menu_item("Timeout...")) moderate(AppState::ModerateRequest::Timeout);
        if (ui::menu_item("Mute text")) mute(0, true);
        if (ui::menu_item("Mute voice")) mute(1, true);
        if (ui::menu_item("Mute soundboard")) mute(3, true);
        // Only the label depends on muted_users; both wordings send the same request, kind 2 with
        // muted set to false.
        if (ui::menu_item(state.muted_users.count(user_id) ? "Remove timeout" : "Unmute")) mute(2, false);
    }
    // The permission is tested first because begin_menu_beside already draws the entry. The result
    // is kept so that the test mark can be set before the submenu's contents.
    const bool roles_open = (admin || (p & perm::kManageRoles)) && begin_menu_beside("Assign role");
    if (admin || (p & perm::kManageRoles)) ui::mark_for_tests("Assign role");
    if (roles_open) {
        for (const RoleDescriptor& role : state.roles) {
            if (role.role_id == 1) continue;
            // Keeps roles that share a name apart, as ImGui derives ids from labels. PopID sits
            // outside the open check so the stack stays balanced when the submenu is closed.
            ImGui::PushID(static_cast<int>(role.role_id));
            const bool durations_open = begin_menu_beside(role.name.c_str());
            ui::mark_for_tests(role.name.c_str());
            if (durations_open) {
                for (const Duration& d : kDurations)
                    if (ui::menu_item(d.label))
                        send_record(net, MessageType::RoleAssignRequest, RoleAssignRequest{user_id, role.role_id, true, d.minutes});
                ImGui::EndMenu();
            }
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    // menu_item comes last in the condition because calling it draws the entry; the earlier tests
    // keep it hidden without the permission or a current channel.
    if ((admin || (p & perm::kRemoveFromChannel)) && state.current_channel_id != 0 && ui::menu_item("Remove from this channel"))
        send_record(net, MessageType::ChannelRemoveUserRequest, ChannelRemoveUserRequest{state.current_channel_id, user_id});
    const bool kick = admin || (p & perm::kKickUsers);
    const bool ban = admin || (p & perm::kBanUsers);
    if (kick) {
        if (ui::menu_item("Moderation notes...")) state.mod_notes_user_id = user_id;
        ImGui::Separator();
        ImGui::PushStyleColor(ImGuiCol_Text, kDanger);
        if (ui::menu_item("Kick...")) moderate(AppState::ModerateRequest::Kick);
        if (ban && ui::menu_item("Ban...")) moderate(AppState::ModerateRequest::Ban);
        // Pushed and popped within the same branch, so the danger colour does not reach later
        // entries.
        ImGui::PopStyleColor();
    } else if (ban) {
        ImGui::Separator();
        ImGui::PushStyleColor(ImGuiCol_Text, kDanger);
        if (ui::menu_item("Ban...")) moderate(AppState::ModerateRequest::Ban);
        ImGui::PopStyleColor();
    }
    ImGui::EndMenu();
}

void other_menu(uint32_t user_id, const std::string& name, AppState& state, NetworkClient& net, ClientConfig& config) {
    // The bio comes from the online user list, so it is missing for somebody who is not found
    // there.
    if (const UserInfo* user = state.find_online_user(user_id); user && !user->bio.empty()) {
        const std::string bio = ui::cut_bytes(user->bio, 80, 77);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 220.0f);
        ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1), "%s", bio.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::Separator();
    if (ui::menu_item("View profile")) {
        state.profile_user_id = user_id;
        state.profile_username = name;
    }
    const FriendInfo* f = state.find_friend(user_id);
    // True only when f is non-null, which is why later conditions can test accepted and then read
    // f->online directly.
    const bool accepted = f && f->friend_state == friendship::kFriends;
    if (!f) {
        if (ui::menu_item("Add Friend")) send_record(net, MessageType::FriendRequestSend, FriendRequestSend{name, ""});
    } else if (accepted) {
        if (ui::menu_item("Send Message")) {
            // An id of 0 means no direct conversation exists yet. There is then nothing to
            // navigate to, so one is requested and two flags are left in AppState.
            if (const uint64_t conversation = find_direct_conversation(state, user_id)) {
                state.navigate_dm(conversation, 0);
            } else {
                DmConversationCreate create;
                create.participant_ids = {user_id};
                send_record(net, MessageType::DmConversationCreate, create);
                state.dm_list_stale = true;
                state.open_created_dm = true;
            }
        }
    } else {
        ImGui::TextDisabled("Friend request pending");
    }
    // Nicknames, like both volume maps, are keyed by username and not by user id.
    if (ui::menu_item(config.nicknames.count(name) ? "Change nickname..." : "Set nickname...")) state.nickname_username = name;

    if (state.voice_channel_id != 0) {
        // Stays false when the channel has no entry in voice_users.
        bool in_my_channel = false;
        if (const auto it = state.voice_users.find(state.voice_channel_id); it != state.voice_users.end())
            for (const AppState::VoiceUser& u : it->second) in_my_channel |= u.user_id == user_id;
        if (in_my_channel) {
            if (ImGui::BeginMenu("Voice")) {
                volume_row("Volume", "##vol", config.user_volume, name);
                volume_row("Soundboard volume", "##sndvol", config.user_sound_volume, name);
                ImGui::Separator();
                const bool ptt = config.voice_mode == talk::kPushToTalk;
                if (ui::menu_item("Whisper target", nullptr, state.whisper_targets.count(user_id) != 0, ptt)) {
                    // Toggles membership: erase returns 1 if the user was a target, and that ends
                    // it; 0 means they were not, so they are added.
                    if (!state.whisper_targets.erase(user_id)) state.whisper_targets.insert(user_id);
                }
                // Has to follow the item directly, as it asks about the last one drawn. Without
                // the flag ImGui reports no hover for a disabled item.
                if (!ptt && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("Whisper requires Push-to-Talk voice mode");
                if ((state.my_permissions & (perm::kAdministrator | perm::kMoveUsers)) && begin_menu_beside("Move to")) {
                    for (const ChannelDescriptor& ch : state.channels) {
                        // Offers voice-capable channels only, leaving out the one the user already
                        // shares with us.
                        if ((ch.channel_type != chan::kVoice && ch.channel_type != chan::kVoiceText) || ch.channel_id == state.voice_channel_id) continue;
                        ImGui::PushID(static_cast<int>(ch.channel_id));
                        if (ui::menu_item(ch.name.c_str()))
                            send_record(net, MessageType::UserMoveRequest, UserMoveRequest{user_id, ch.channel_id});
                        ImGui::PopID();
                    }
                    ImGui::EndMenu();
                }
                ImGui::EndMenu();
            }
        } else if (accepted && f->online && ui::menu_item("Invite to voice channel")) {
            send_record(net, MessageType::VoiceInvite, VoiceInvite{state.voice_channel_id, user_id});
        }
    }

    moderate_menu(user_id, name, state, net);

    ImGui::Separator();
    if (state.signing_key_book.has_any(user_id) && ui::menu_item("Signing keys...")) state.signing_keys_user_id = user_id;
    if (accepted && ui::menu_item("Remove friend...")) {
        state.ask_confirm("Remove " + name + " from your friends?", "You can send a new friend request later.", "Remove friend",
                          [&state, &net, user_id] {
                              send_record(net, MessageType::FriendRemove, FriendRemove{user_id});
                              state.friends_stale = true;
                          });
    }
    // Blocking asks for confirmation, unblocking is sent at once, and an id of 0 gets neither
    // entry.
    if (user_id != 0) {
        if (state.blocked_user_ids.count(user_id)) {
            if (ui::menu_item("Unblock")) send_record(net, MessageType::UserBlockRemove, UserBlockRemove{user_id});
        } else if (ui::menu_item("Block...")) {
            state.ask_confirm("Block " + name + "?",
                              "They can no longer send you friend requests. You can unblock them later from this menu.", "Block",
                              [&net, user_id] { send_record(net, MessageType::UserBlockAdd, UserBlockAdd{user_id}); });
        }
    }
}

// Call only after a popup was begun successfully: the EndPopup at the bottom matches that call.
// status_only affects only one's own menu.
void menu_body(uint32_t user_id, const std::string& name, AppState& state, NetworkClient& net, ClientConfig& config,
               bool status_only) {
    const auto it = state.avatar_textures.find(user_id);
    const float avatar = 32.0f * ui_scale();
    // Three cases: a non-zero texture is drawn, a missing entry for a user with an avatar reserves
    // the space, and an entry of 0 leaves the name at the left edge.
    if (it != state.avatar_textures.end() && it->second != 0) {
        ui::draw_avatar_image(state, user_id, it->second, avatar);
        ImGui::SameLine();
    } else if (const UserInfo* u = state.find_online_user(user_id); u && u->has_avatar && it == state.avatar_textures.end()) {
        // Its place is kept while the picture loads, so the items do not move under the pointer.
        ImGui::Dummy(ImVec2(avatar, avatar));
        ImGui::SameLine();
    }
    ImGui::TextColored(ImVec4(0.8f, 0.85f, 0.9f, 1), "%s", name.c_str());
    if (user_id == state.own_user_id) {
        own_menu(user_id, name, state, net, status_only);
    } else {
        other_menu(user_id, name, state, net, config);
    }
    ImGui::EndPopup();
}

}  // namespace

// Attaches to the item submitted just before the call and opens on a right click on it, so nothing
// else may be drawn in between.
void render_user_context_menu(const char* popup_id, uint32_t user_id, const std::string& name, AppState& state,
                              NetworkClient& net, ClientConfig& config, bool status_only) {
    if (!ImGui::BeginPopupContextItem(popup_id, ImGuiPopupFlags_MouseButtonRight)) return;
    menu_body(user_id, name, state, net, config, status_only);
}

// For a popup opened by the caller: BeginPopup succeeds only after OpenPopup was called with the
// same id at the same ID stack level.
void render_open_user_context_menu(const char* popup_id, uint32_t user_id, const std::string& name, AppState& state,
                                   NetworkClient& net, ClientConfig& config, bool status_only) {
    if (!ImGui::BeginPopup(popup_id)) return;
    menu_body(user_id, name, state, net, config, status_only);
}

}  // namespace quarn::client
