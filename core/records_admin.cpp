#include "core/records_admin.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Result records

void serialize(BinaryWriter& w, const ResultRecord& v) { write_fields(w, v.success, v.error); }

bool deserialize(BinaryReader& r, ResultRecord& v) { return read_fields(r, v.success, v.error); }

// ---------------------------------------------------------------------------
// Roles

void serialize(BinaryWriter& w, const RoleDescriptor& v) {
    write_fields(w, v.role_id, v.name, v.permissions, v.color, v.position, v.icon);
}

bool deserialize(BinaryReader& r, RoleDescriptor& v) {
    if (!read_fields(r, v.role_id, v.name, v.permissions, v.color, v.position)) return false;
    if (r.at_end()) return true;  // older senders stop before the icon
    return read_fields(r, v.icon);
}

void serialize(BinaryWriter& w, const MemberRoleInfo& v) {
    write_fields(w, v.user_id);
    write_list(w, v.role_ids);
}

bool deserialize(BinaryReader& r, MemberRoleInfo& v) { return read_fields(r, v.user_id) && read_list(r, v.role_ids); }

void serialize(BinaryWriter& w, const RoleListResponse& v) {
    write_list(w, v.roles);
    write_list(w, v.assignments);
}

bool deserialize(BinaryReader& r, RoleListResponse& v) { return read_list(r, v.roles) && read_list(r, v.assignments); }

void serialize(BinaryWriter& w, const RoleAssignRequest& v) {
    write_fields(w, v.user_id, v.role_id, v.assign, v.duration_minutes);
}

bool deserialize(BinaryReader& r, RoleAssignRequest& v) {
    if (!read_fields(r, v.user_id, v.role_id, v.assign)) return false;
    if (r.remaining() < 4) return true;
    return read_fields(r, v.duration_minutes);
}

void serialize(BinaryWriter& w, const RoleCreateRequest& v) {
    write_fields(w, v.name, v.permissions, v.color, v.position);
}

bool deserialize(BinaryReader& r, RoleCreateRequest& v) {
    return read_fields(r, v.name, v.permissions, v.color, v.position);
}

void serialize(BinaryWriter& w, const RoleCreateResponse& v) { write_fields(w, v.success, v.role_id, v.error); }

bool deserialize(BinaryReader& r, RoleCreateResponse& v) { return read_fields(r, v.success, v.role_id, v.error); }

void serialize(BinaryWriter& w, const RoleUpdateRequest& v) {
    write_fields(w, v.role_id, v.name, v.permissions, v.color);
}

bool deserialize(BinaryReader& r, RoleUpdateRequest& v) {
    return read_fields(r, v.role_id, v.name, v.permissions, v.color);
}

void serialize(BinaryWriter& w, const RoleDeleteRequest& v) { write_fields(w, v.role_id); }

bool deserialize(BinaryReader& r, RoleDeleteRequest& v) { return read_fields(r, v.role_id); }

// ---------------------------------------------------------------------------
// Permissions of the user

void serialize(BinaryWriter& w, const MyPermissions& v) {
    write_fields(w, v.permissions);
    write_list(w, v.role_ids);
    write_fields(w, v.is_owner, v.muted, v.aux_flag, v.timeout_until);
}

bool deserialize(BinaryReader& r, MyPermissions& v) {
    return read_fields(r, v.permissions) && read_list(r, v.role_ids) &&
           read_fields(r, v.is_owner, v.muted, v.aux_flag, v.timeout_until);
}

// ---------------------------------------------------------------------------
// Moving, muting and kicking

void serialize(BinaryWriter& w, const UserMoveRequest& v) { write_fields(w, v.user_id, v.channel_id); }

bool deserialize(BinaryReader& r, UserMoveRequest& v) { return read_fields(r, v.user_id, v.channel_id); }

void serialize(BinaryWriter& w, const UserMuteRequest& v) {
    write_fields(w, v.user_id, v.kind, v.muted, v.duration_seconds, v.reason);
}

bool deserialize(BinaryReader& r, UserMuteRequest& v) {
    return read_fields(r, v.user_id, v.kind, v.muted, v.duration_seconds, v.reason);
}

void serialize(BinaryWriter& w, const UserMuteBroadcast& v) {
    write_fields(w, v.user_id, v.kind, v.muted, v.duration_seconds, v.muted_until, v.reason);
}

bool deserialize(BinaryReader& r, UserMuteBroadcast& v) {
    return read_fields(r, v.user_id, v.kind, v.muted, v.duration_seconds, v.muted_until, v.reason);
}

void serialize(BinaryWriter& w, const UserKickRequest& v) { write_fields(w, v.user_id, v.reason); }

bool deserialize(BinaryReader& r, UserKickRequest& v) { return read_fields(r, v.user_id, v.reason); }

// ---------------------------------------------------------------------------
// Channel updates and overrides

void serialize(BinaryWriter& w, const ChannelUpdateRequest& v) {
    write_fields(w, v.channel_id, v.name, v.is_private, v.category_id, v.topic, v.slow_mode_seconds);
}

bool deserialize(BinaryReader& r, ChannelUpdateRequest& v) {
    if (!read_fields(r, v.channel_id, v.name, v.is_private)) return false;
    if (r.at_end()) return true;
    // One to three stray bytes skip the category; the topic then reads its length from them.
    if (r.remaining() >= 4) {
        if (!read_fields(r, v.category_id)) return false;
        if (r.at_end()) return true;
    }
    if (!read_fields(r, v.topic)) return false;
    if (r.remaining() < 4) return true;
    return read_fields(r, v.slow_mode_seconds);
}

void serialize(BinaryWriter& w, const ChannelPermOverride& v) {
    write_fields(w, v.channel_id, v.role_id, v.allow, v.deny);
}

bool deserialize(BinaryReader& r, ChannelPermOverride& v) {
    return read_fields(r, v.channel_id, v.role_id, v.allow, v.deny);
}

void serialize(BinaryWriter& w, const ChannelPermOverrideListRequest& v) { write_fields(w, v.channel_id); }

bool deserialize(BinaryReader& r, ChannelPermOverrideListRequest& v) { return read_fields(r, v.channel_id); }

void serialize(BinaryWriter& w, const ChannelPermOverrideListResponse& v) {
    write_fields(w, v.channel_id);
    write_list(w, v.overrides);
}

bool deserialize(BinaryReader& r, ChannelPermOverrideListResponse& v) {
    return read_fields(r, v.channel_id) && read_list(r, v.overrides);
}

// ---------------------------------------------------------------------------
// Server broadcast and message of the day

void serialize(BinaryWriter& w, const ServerBroadcastRequest& v) { write_fields(w, v.text, v.send_at); }

bool deserialize(BinaryReader& r, ServerBroadcastRequest& v) { return read_fields(r, v.text, v.send_at); }

void serialize(BinaryWriter& w, const MotdGetResponse& v) { write_fields(w, v.motd); }

bool deserialize(BinaryReader& r, MotdGetResponse& v) { return read_fields(r, v.motd); }

void serialize(BinaryWriter& w, const MotdSetRequest& v) { write_fields(w, v.motd); }

bool deserialize(BinaryReader& r, MotdSetRequest& v) { return read_fields(r, v.motd); }

// ---------------------------------------------------------------------------
// Bans

void serialize(BinaryWriter& w, const UserBanRequest& v) {
    write_fields(w, v.user_id, v.reason, v.duration_seconds, v.ban_ip);
}

bool deserialize(BinaryReader& r, UserBanRequest& v) {
    if (!read_fields(r, v.user_id, v.reason, v.duration_seconds)) return false;
    if (r.at_end()) return true;
    return read_fields(r, v.ban_ip);
}

void serialize(BinaryWriter& w, const UserUnbanRequest& v) { write_fields(w, v.user_id); }

bool deserialize(BinaryReader& r, UserUnbanRequest& v) { return read_fields(r, v.user_id); }

void serialize(BinaryWriter& w, const BanListEntry& v) {
    write_fields(w, v.user_id, v.username, v.reason, v.banned_at, v.expires_at, v.banned_by);
}

bool deserialize(BinaryReader& r, BanListEntry& v) {
    return read_fields(r, v.user_id, v.username, v.reason, v.banned_at, v.expires_at, v.banned_by);
}

void serialize(BinaryWriter& w, const BanListResponse& v) { write_list(w, v.bans); }

bool deserialize(BinaryReader& r, BanListResponse& v) { return read_list(r, v.bans); }

void serialize(BinaryWriter& w, const IpBanRequest& v) { write_fields(w, v.ip, v.reason, v.duration_seconds); }

bool deserialize(BinaryReader& r, IpBanRequest& v) { return read_fields(r, v.ip, v.reason, v.duration_seconds); }

void serialize(BinaryWriter& w, const IpUnbanRequest& v) { write_fields(w, v.ip); }

bool deserialize(BinaryReader& r, IpUnbanRequest& v) { return read_fields(r, v.ip); }

void serialize(BinaryWriter& w, const IpBanListEntry& v) {
    write_fields(w, v.ip, v.reason, v.banned_at, v.expires_at, v.banned_by);
}

bool deserialize(BinaryReader& r, IpBanListEntry& v) {
    return read_fields(r, v.ip, v.reason, v.banned_at, v.expires_at, v.banned_by);
}

void serialize(BinaryWriter& w, const IpBanListResponse& v) { write_list(w, v.ip_bans); }

bool deserialize(BinaryReader& r, IpBanListResponse& v) { return read_list(r, v.ip_bans); }

// ---------------------------------------------------------------------------
// Accounts and the approval queue

void serialize(BinaryWriter& w, const UserAccountDisableRequest& v) { write_fields(w, v.user_id, v.disabled); }

bool deserialize(BinaryReader& r, UserAccountDisableRequest& v) { return read_fields(r, v.user_id, v.disabled); }

void serialize(BinaryWriter& w, const UserApproveRequest& v) { write_fields(w, v.user_id); }

bool deserialize(BinaryReader& r, UserApproveRequest& v) { return read_fields(r, v.user_id); }

void serialize(BinaryWriter& w, const UserDenyRequest& v) { write_fields(w, v.user_id, v.reason); }

bool deserialize(BinaryReader& r, UserDenyRequest& v) { return read_fields(r, v.user_id, v.reason); }

void serialize(BinaryWriter& w, const PendingUserInfo& v) { write_fields(w, v.user_id, v.username, v.registered_at); }

bool deserialize(BinaryReader& r, PendingUserInfo& v) {
    return read_fields(r, v.user_id, v.username, v.registered_at);
}

void serialize(BinaryWriter& w, const PendingUsersResponse& v) {
    write_list(w, v.users);
    write_fields(w, v.approval_required);
}

bool deserialize(BinaryReader& r, PendingUsersResponse& v) {
    return read_list(r, v.users) && read_fields(r, v.approval_required);
}

// ---------------------------------------------------------------------------
// Logs

void serialize(BinaryWriter& w, const AuditLogRequest& v) { write_fields(w, v.limit, v.before_id, v.action); }

bool deserialize(BinaryReader& r, AuditLogRequest& v) { return read_fields(r, v.limit, v.before_id, v.action); }

void serialize(BinaryWriter& w, const AuditLogEntry& v) {
    write_fields(w, v.entry_id, v.timestamp, v.actor_id, v.actor_name, v.action, v.target_type, v.target_id,
                 v.target_name, v.details);
}

bool deserialize(BinaryReader& r, AuditLogEntry& v) {
    return read_fields(r, v.entry_id, v.timestamp, v.actor_id, v.actor_name, v.action, v.target_type, v.target_id,
                       v.target_name, v.details);
}

void serialize(BinaryWriter& w, const AuditLogResponse& v) { write_list(w, v.entries); }

bool deserialize(BinaryReader& r, AuditLogResponse& v) { return read_list(r, v.entries); }

void serialize(BinaryWriter& w, const ConnectionLogRequest& v) { write_fields(w, v.limit, v.before_id); }

bool deserialize(BinaryReader& r, ConnectionLogRequest& v) { return read_fields(r, v.limit, v.before_id); }

void serialize(BinaryWriter& w, const ConnectionLogEntry& v) {
    write_fields(w, v.entry_id, v.user_id, v.username, v.ip, v.timestamp, v.action);
}

bool deserialize(BinaryReader& r, ConnectionLogEntry& v) {
    return read_fields(r, v.entry_id, v.user_id, v.username, v.ip, v.timestamp, v.action);
}

void serialize(BinaryWriter& w, const ConnectionLogResponse& v) { write_list(w, v.entries); }

bool deserialize(BinaryReader& r, ConnectionLogResponse& v) { return read_list(r, v.entries); }

// ---------------------------------------------------------------------------
// Member list of the administration panel

void serialize(BinaryWriter& w, const AdminMemberListRequest& v) {
    write_fields(w, v.query, v.filter, v.offset, v.limit);
}

bool deserialize(BinaryReader& r, AdminMemberListRequest& v) {
    return read_fields(r, v.query, v.filter, v.offset, v.limit);
}

void serialize(BinaryWriter& w, const AdminMemberInfo& v) {
    const uint8_t flags = static_cast<uint8_t>((v.online ? 1 : 0) | (v.disabled ? 2 : 0) |
                                               (v.pending_approval ? 4 : 0) | (v.banned ? 8 : 0));
    write_fields(w, v.user_id, v.username, v.joined_at, v.last_seen, flags, v.banned_until, v.ban_reason);
}

bool deserialize(BinaryReader& r, AdminMemberInfo& v) {
    uint8_t flags = 0;
    if (!read_fields(r, v.user_id, v.username, v.joined_at, v.last_seen, flags)) return false;
    v.online = flags & 1;
    v.disabled = flags & 2;
    v.pending_approval = flags & 4;
    v.banned = flags & 8;
    return read_fields(r, v.banned_until, v.ban_reason);
}

void serialize(BinaryWriter& w, const AdminMemberListResponse& v) {
    write_fields(w, v.total, v.offset);
    write_list(w, v.members, list32(kAdminMemberPageCap));
}

bool deserialize(BinaryReader& r, AdminMemberListResponse& v) {
    return read_fields(r, v.total, v.offset) && read_list(r, v.members, list32(kAdminMemberPageCap));
}

// ---------------------------------------------------------------------------
// Codecs only

void serialize(BinaryWriter& w, const UserMuteSet& v) { write_fields(w, v.id, v.text); }

bool deserialize(BinaryReader& r, UserMuteSet& v) { return read_fields(r, v.id, v.text); }

void serialize(BinaryWriter& w, const UserChannelMute& v) { write_fields(w, v.id, v.text); }

bool deserialize(BinaryReader& r, UserChannelMute& v) { return read_fields(r, v.id, v.text); }

void serialize(BinaryWriter& w, const UserMutesSync& v) { write_list(w, v.entries); }

bool deserialize(BinaryReader& r, UserMutesSync& v) { return read_list(r, v.entries); }

}  // namespace quarn
