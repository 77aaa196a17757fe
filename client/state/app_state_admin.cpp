// Roles, the user's permissions, mutes, bans, the approval queue, logs, permission overrides,
// the message of the day and the administration member list.
#include <cstdio>

#include "client/state/app_state.h"

namespace quarn::client {

// ---------------------------------------------------------------------------
// Answers to administrative requests

namespace {

// Decodes a result record and shows its toast; false when the record did not decode.
bool result_toast(AppState& s, BinaryReader& r, ResultRecord& m, const char* ok_text, const char* err_text) {
    // False means only that the record did not decode, and then no toast appears. True covers a
    // refused request as well, so a caller that must act on success alone tests m.success too.
    if (!deserialize(r, m)) return false;
    s.toast_result(m.success, ok_text, err_text, m.error);
    return true;
}

}  // namespace

void AppState::on_role_assign_response(BinaryReader& r) {
    RoleAssignResponse m;
    // Only the toast comes from this answer: roles and user_roles stay as they are until
    // on_role_list_response replaces them.
    result_toast(*this, r, m, "Role assignment updated.", "Role assign failed");
}

void AppState::on_role_create_response(BinaryReader& r) {
    RoleCreateResponse m;
    if (!deserialize(r, m)) return;
    // The text needs the new role's id, known only after decoding, so this handler decodes first
    // and raises the toast itself instead of passing a ready text to result_toast.
    toast_result(m.success, "Role created (ID " + std::to_string(m.role_id) + ").", "Role create failed", m.error);
}

void AppState::on_role_update_response(BinaryReader& r) {
    RoleUpdateResponse m;
    result_toast(*this, r, m, "Role updated.", "Role update failed");
}

void AppState::on_role_delete_response(BinaryReader& r) {
    RoleDeleteResponse m;
    result_toast(*this, r, m, "Role deleted.", "Role delete failed");
}

void AppState::on_user_kick_response(BinaryReader& r) {
    UserKickResponse m;
    result_toast(*this, r, m, "User kicked.", "Kick failed");
}

void AppState::on_user_ban_response(BinaryReader& r) {
    UserBanResponse m;
    // The flag is set for any answer that decodes, a refused ban included; on_ban_list_response
    // clears it.
    if (result_toast(*this, r, m, "User banned", "Ban failed")) bans_stale = true;
}

void AppState::on_user_unban_response(BinaryReader& r) {
    UserUnbanResponse m;
    if (result_toast(*this, r, m, "User unbanned", "Unban failed")) bans_stale = true;
}

void AppState::on_ip_ban_response(BinaryReader& r) {
    IpBanResponse m;
    // m.success is tested separately because result_toast also returns true for a refusal, which
    // leaves the list held as current as it was.
    if (result_toast(*this, r, m, "IP banned", "IP ban failed") && m.success) ip_bans_stale = true;
}

void AppState::on_ip_unban_response(BinaryReader& r) {
    IpUnbanResponse m;
    if (result_toast(*this, r, m, "IP unbanned", "IP unban failed") && m.success) ip_bans_stale = true;
}

void AppState::on_channel_perm_override_set_response(BinaryReader& r) {
    ChannelPermOverrideSetResponse m;
    if (result_toast(*this, r, m, "Permission override updated", "Override failed") && m.success)
        perm_overrides_stale = true;
}

void AppState::on_motd_set_response(BinaryReader& r) {
    MotdSetResponse m;
    result_toast(*this, r, m, "MOTD updated", "MOTD update failed");
}

void AppState::on_user_account_disable_response(BinaryReader& r) {
    UserAccountDisableResponse m;
    result_toast(*this, r, m, "Account status updated", "Account update failed");
}

void AppState::on_user_approve_response(BinaryReader& r) {
    UserApproveResponse m;
    // An approved user leaves the queue, so the held list no longer matches;
    // on_pending_users_response clears the flag with the next list.
    if (result_toast(*this, r, m, "User approved", "Approve failed") && m.success) pending_users_stale = true;
}

void AppState::on_user_deny_response(BinaryReader& r) {
    UserDenyResponse m;
    if (result_toast(*this, r, m, "User denied and removed", "Deny failed") && m.success) pending_users_stale = true;
}

void AppState::on_user_move_response(BinaryReader& r) {
    UserMoveResponse m;
    (void)deserialize(r, m);  // neither outcome is shown
}

// ---------------------------------------------------------------------------
// Lists, replaced whole

void AppState::on_role_list_response(BinaryReader& r) {
    RoleListResponse m;
    // Decoding goes into a local record, so a malformed answer returns here with the old roles and
    // assignments untouched.
    if (!deserialize(r, m)) return;
    roles = std::move(m.roles);
    user_roles = std::move(m.assignments);
    role_icons_stale = true;
    // Comes after both lists are in place and gives a new generation even when their content is
    // the same, so views rebuild what they cached from them.
    people_changed();
}

void AppState::on_ban_list_response(BinaryReader& r) {
    BanListResponse m;
    if (!deserialize(r, m)) return;
    // Replaced rather than merged, so a ban lifted since the last list disappears, and an empty
    // answer empties the list.
    bans = std::move(m.bans);
    bans_stale = false;
}

void AppState::on_ip_ban_list_response(BinaryReader& r) {
    IpBanListResponse m;
    if (!deserialize(r, m)) return;
    ip_bans = std::move(m.ip_bans);
    ip_bans_stale = false;
}

void AppState::on_connection_log_response(BinaryReader& r) {
    ConnectionLogResponse m;
    if (!deserialize(r, m)) return;
    connection_log = std::move(m.entries);
    connection_log_stale = false;
}

void AppState::on_pending_users_response(BinaryReader& r) {
    PendingUsersResponse m;
    if (!deserialize(r, m)) return;
    pending_users = std::move(m.users);
    pending_users_stale = false;
    approval_required = m.approval_required;
}

void AppState::on_channel_perm_override_list_response(BinaryReader& r) {
    ChannelPermOverrideListResponse m;
    if (!deserialize(r, m)) return;
    // Only this channel's overrides are replaced; those held for other channels stay.
    channel_perm_overrides[m.channel_id] = std::move(m.overrides);
    perm_overrides_stale = false;
}

void AppState::on_admin_member_list_response(BinaryReader& r) {
    AdminMemberListResponse m;
    if (!deserialize(r, m)) return;
    // Unlike the audit log, a page here replaces the one before it; total and offset are stored
    // along with it to place the page within the whole list.
    admin_members = std::move(m.members);
    admin_member_total = m.total;
    admin_member_offset = m.offset;
    admin_members_loaded = true;
}

void AppState::on_audit_log_response(BinaryReader& r) {
    AuditLogResponse m;
    if (!deserialize(r, m)) return;
    // A page that starts below the last entry held continues the list ("Load More").
    const bool continues =
        !m.entries.empty() && !audit_log.empty() && m.entries.front().entry_id < audit_log.back().entry_id;
    // With entries 90 down to 41 held, a page starting at 40 is appended, since 40 < 41. A page
    // starting at 95 is not below 41, so it replaces the list, as does the first page when nothing
    // is held.
    if (continues)
        audit_log.insert(audit_log.end(), std::make_move_iterator(m.entries.begin()),
                         std::make_move_iterator(m.entries.end()));
    else
        audit_log = std::move(m.entries);
    audit_log_wanted = false;
    audit_log_loading = false;
}

// ---------------------------------------------------------------------------
// The user's own rights, mutes and the message of the day

void AppState::on_my_permissions(BinaryReader& r) {
    MyPermissions m;
    if (!deserialize(r, m)) return;
    my_permissions = m.permissions;
    my_role_ids = std::move(m.role_ids);
    server_muted = m.muted;
    timeout_until = int64_t(m.timeout_until);
    is_owner = m.is_owner;
    std::printf("[State] Permissions updated: 0x%llX (%zu roles) owner=%s\n", (unsigned long long)my_permissions,
                my_role_ids.size(), is_owner ? "yes" : "no");
}

void AppState::on_user_mute_broadcast(BinaryReader& r) {
    UserMuteBroadcast m;
    // A user missing from muted_users may still be muted: a mute with muted_until 0 erases the
    // entry, even one left by an earlier timed mute. A new timed mute overwrites the old end time.
    if (!deserialize(r, m)) return;
    // Only timed mutes are kept: the menu offers "Remove timeout" for them, "Unmute" otherwise.
    if (m.muted && m.muted_until != 0)
        muted_users[m.user_id] = int64_t(m.muted_until);
    else
        muted_users.erase(m.user_id);
}

void AppState::on_motd_get_response(BinaryReader& r) {
    MotdGetResponse m;
    if (!deserialize(r, m)) return;
    motd = std::move(m.motd);
    // Set even when the text is empty, which tells a server without a message apart from an answer
    // not yet received.
    motd_loaded = true;
}

}  // namespace quarn::client
