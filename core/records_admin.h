// Records of server administration: roles, the user's permissions, moving, muting,
// kicking and banning, IP bans, accounts and the approval queue, channel updates and
// permission overrides, broadcast and message of the day, the logs and the member list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Result records

// The common two-field answer; every answer below with this layout is this one record.
struct ResultRecord {
    // Starts as false, so a record that was not filled in reads as a refusal without a reason.
    bool success = false;
    std::string error;  // the server's reason when not success; may be empty
};
// The order of the arguments is the order on the wire, so swapping two changes the format of every
// answer that is an alias of this record. The aliases name one type, so overloads cannot tell them
// apart, and a caller has to know from elsewhere which request was answered. An answer that needs
// another field gets a struct of its own, as RoleCreateResponse has.
auto fields(RecordOf<ResultRecord> auto& v) { return field_list(v.success, v.error); }

using RoleAssignResponse = ResultRecord;
using UserMoveResponse = ResultRecord;
using ChannelUpdateResponse = ResultRecord;
using RoleUpdateResponse = ResultRecord;
using RoleDeleteResponse = ResultRecord;
using UserKickResponse = ResultRecord;
using UserBanResponse = ResultRecord;
using UserUnbanResponse = ResultRecord;
using IpBanResponse = ResultRecord;
using IpUnbanResponse = ResultRecord;
using ChannelPermOverrideSetResponse = ResultRecord;
using MotdSetResponse = ResultRecord;
using UserAccountDisableResponse = ResultRecord;
using UserApproveResponse = ResultRecord;
using UserDenyResponse = ResultRecord;

// ---------------------------------------------------------------------------
// Roles

struct RoleDescriptor {
    uint32_t role_id = 0;  // 0 to 2 are built in
    std::string name;
    // Same width as the permissions of MyPermissions and as allow and deny of ChannelPermOverride,
    // so a value passes between them without loss.
    uint64_t permissions = 0;
    std::string color;  // "#RRGGBB"
    uint32_t position = 0;
    std::vector<uint8_t> icon;  // encoded image; optional tail
};
// Older senders stop before the icon.
auto fields(RecordOf<RoleDescriptor> auto& v) {
    // The icon has to stay behind the required fields, since an optional field can be left out
    // only from the end. An empty icon may mean that the role has none or that the sender does not
    // know the field.
    return field_list(v.role_id, v.name, v.permissions, v.color, v.position, tail(v.icon));
}

// Role ids per user, as the role list assigns them.
struct MemberRoleInfo {
    uint32_t user_id = 0;
    std::vector<uint32_t> role_ids;
};
auto fields(RecordOf<MemberRoleInfo> auto& v) { return field_list(v.user_id, v.role_ids); }

struct RoleListResponse {
    std::vector<RoleDescriptor> roles;
    // Names roles by role_id only, so name, color and permissions are looked up in the list above.
    // The record does not enforce that each id occurs there, so a look-up has to allow for a miss.
    std::vector<MemberRoleInfo> assignments;
};
auto fields(RecordOf<RoleListResponse> auto& v) { return field_list(v.roles, v.assignments); }

struct RoleAssignRequest {
    uint32_t user_id = 0;
    uint32_t role_id = 0;
    // One request serves both directions: true gives the role and false takes it away.
    bool assign = false;
    uint32_t duration_minutes = 0;  // 0 = for good; optional tail
};
auto fields(RecordOf<RoleAssignRequest> auto& v) {
    // A request that ends after assign is complete and counts as duration 0. User 7, role 3,
    // assign true and nothing more therefore gives role 3 for good.
    return field_list(v.user_id, v.role_id, v.assign, tail_if_whole(v.duration_minutes));
}

// Carries no role id; the id of the new role comes back in RoleCreateResponse.
struct RoleCreateRequest {
    std::string name;
    uint64_t permissions = 0;
    std::string color;
    uint32_t position = 0;
};
auto fields(RecordOf<RoleCreateRequest> auto& v) { return field_list(v.name, v.permissions, v.color, v.position); }

struct RoleCreateResponse {
    bool success = false;
    // 0 is also the id of a built-in role, so check success before using this value.
    uint32_t role_id = 0;
    std::string error;
};
auto fields(RecordOf<RoleCreateResponse> auto& v) { return field_list(v.success, v.role_id, v.error); }

// Has no position, unlike RoleCreateRequest, so an update cannot say where the role goes in the
// order. No "unchanged" marker is defined for the other fields either, as there is for a channel
// update, so fill in all three with the values the role should have afterwards.
struct RoleUpdateRequest {
    uint32_t role_id = 0;
    std::string name;
    uint64_t permissions = 0;
    std::string color;
};
auto fields(RecordOf<RoleUpdateRequest> auto& v) { return field_list(v.role_id, v.name, v.permissions, v.color); }

struct RoleDeleteRequest {
    uint32_t role_id = 0;
};
auto fields(RecordOf<RoleDeleteRequest> auto& v) { return field_list(v.role_id); }

// ---------------------------------------------------------------------------
// Permissions of the user

struct MyPermissions {
    uint64_t permissions = 0;
    std::vector<uint32_t> role_ids;
    bool is_owner = false;
    bool muted = false;
    bool aux_flag = false;
    // A point in time and not a length, so it is compared with the clock. Test for 0 first, or
    // "none" looks like a timeout that ended long ago.
    uint64_t timeout_until = 0;  // 0 = none
};
auto fields(RecordOf<MyPermissions> auto& v) {
    return field_list(v.permissions, v.role_ids, v.is_owner, v.muted, v.aux_flag, v.timeout_until);
}

// ---------------------------------------------------------------------------
// Moving, muting and kicking

struct UserMoveRequest {
    uint32_t user_id = 0;
    uint32_t channel_id = 0;
};
auto fields(RecordOf<UserMoveRequest> auto& v) { return field_list(v.user_id, v.channel_id); }

struct UserMuteRequest {
    uint32_t user_id = 0;
    uint8_t kind = 0;  // 0 text, 1 voice, 2 everything (timeout), 3 soundboard
    // False lifts the mute, so muting and unmuting share this request.
    bool muted = false;
    uint32_t duration_seconds = 0;  // 0 = until lifted
    std::string reason;
};
auto fields(RecordOf<UserMuteRequest> auto& v) {
    return field_list(v.user_id, v.kind, v.muted, v.duration_seconds, v.reason);
}

struct UserMuteBroadcast {
    uint32_t user_id = 0;
    // A blank broadcast describes a full mute without end: kind 2 is everything in the numbering
    // of UserMuteRequest, muted is true and muted_until is 0. A blank request differs, with kind 0
    // and muted false.
    uint8_t kind = 2;
    bool muted = true;
    uint32_t duration_seconds = 0;
    // This is the value to compare with the clock; duration_seconds gives a length but not the
    // moment at which it began.
    uint64_t muted_until = 0;  // 0 = no end
    std::string reason;
};
auto fields(RecordOf<UserMuteBroadcast> auto& v) {
    return field_list(v.user_id, v.kind, v.muted, v.duration_seconds, v.muted_until, v.reason);
}

struct UserKickRequest {
    uint32_t user_id = 0;
    std::string reason;
};
auto fields(RecordOf<UserKickRequest> auto& v) { return field_list(v.user_id, v.reason); }

// ---------------------------------------------------------------------------
// Channel updates and overrides

constexpr uint8_t kChannelPrivacyUnchanged = 255;
// The top value is the marker because 0 already has a meaning in both fields that use it: no
// category, and slow mode off. The largest real value is thus 0xFFFFFFFE. Do not use the one-byte
// marker in these fields: 255 in slow_mode_seconds asks for a delay of 255 seconds.
constexpr uint32_t kChannelFieldUnchanged = 0xFFFFFFFFu;

// The defaults are real values and not the unchanged markers. A request in which only channel_id
// and name are set also makes the channel public, takes it out of its category and turns slow mode
// off. To rename a channel and nothing else, set the markers in is_private, category_id and
// slow_mode_seconds, and send the current topic.
struct ChannelUpdateRequest {
    uint32_t channel_id = 0;
    std::string name;
    // Has three states, so compare it with the exact values: tested as a bool, 255 would count as
    // private.
    uint8_t is_private = 0;  // 1 private, 0 public, 255 unchanged
    // Optional tail.
    uint32_t category_id = 0;  // 0 = none, 0xFFFFFFFF unchanged
    std::string topic;
    uint32_t slow_mode_seconds = 0;  // 0 = off, 0xFFFFFFFF unchanged
};
// One to three stray bytes skip the category; the topic then reads its length from them.
auto fields(RecordOf<ChannelUpdateRequest> auto& v) {
    // The optional fields can be dropped only from the end. To send a topic the category has to be
    // sent too, with the unchanged marker if it should stay; slow mode in turn needs both before
    // it.
    return field_list(v.channel_id, v.name, v.is_private, tail(skip_if_short(v.category_id)), tail(v.topic),
                      tail_if_whole(v.slow_mode_seconds));
}

struct ChannelPermOverride {
    uint32_t channel_id = 0;
    uint32_t role_id = 0;  // 0 = everyone
    uint64_t allow = 0;
    uint64_t deny = 0;
};
// This layout serves the set request and the elements of the list answer, so a new field here
// changes two messages at once.
auto fields(RecordOf<ChannelPermOverride> auto& v) { return field_list(v.channel_id, v.role_id, v.allow, v.deny); }

// The set request carries exactly one override.
using ChannelPermOverrideSetRequest = ChannelPermOverride;

struct ChannelPermOverrideListRequest {
    uint32_t channel_id = 0;
};
auto fields(RecordOf<ChannelPermOverrideListRequest> auto& v) { return field_list(v.channel_id); }

struct ChannelPermOverrideListResponse {
    // Each override names its channel too, but with an empty list this is the only place that says
    // which channel was asked about.
    uint32_t channel_id = 0;
    std::vector<ChannelPermOverride> overrides;
};
auto fields(RecordOf<ChannelPermOverrideListResponse> auto& v) { return field_list(v.channel_id, v.overrides); }

// ---------------------------------------------------------------------------
// Server broadcast and message of the day

struct ServerBroadcastRequest {
    std::string text;
    uint64_t send_at = 0;  // 0 = now
};
auto fields(RecordOf<ServerBroadcastRequest> auto& v) { return field_list(v.text, v.send_at); }

struct MotdGetResponse {
    // No flag or reason goes with the text, so an empty string is all this record can say when
    // there is no message.
    std::string motd;
};
auto fields(RecordOf<MotdGetResponse> auto& v) { return field_list(v.motd); }

struct MotdSetRequest {
    std::string motd;
};
auto fields(RecordOf<MotdSetRequest> auto& v) { return field_list(v.motd); }

// ---------------------------------------------------------------------------
// Bans

struct UserBanRequest {
    uint32_t user_id = 0;
    std::string reason;
    // Eight bytes wide, where the duration of a mute request has four. The width is part of the
    // format, so the two cannot be swapped.
    uint64_t duration_seconds = 0;  // 0 = permanent
    bool ban_ip = false;            // optional tail
};
auto fields(RecordOf<UserBanRequest> auto& v) {
    // A request that ends after the duration bans the account alone, the same as ban_ip false.
    return field_list(v.user_id, v.reason, v.duration_seconds, tail(v.ban_ip));
}

struct UserUnbanRequest {
    uint32_t user_id = 0;
};
auto fields(RecordOf<UserUnbanRequest> auto& v) { return field_list(v.user_id); }

struct BanListEntry {
    uint32_t user_id = 0;
    std::string username;
    std::string reason;
    int64_t banned_at = 0;
    int64_t expires_at = 0;
    std::string banned_by;
};
auto fields(RecordOf<BanListEntry> auto& v) {
    return field_list(v.user_id, v.username, v.reason, v.banned_at, v.expires_at, v.banned_by);
}

struct BanListResponse {
    // Takes the default list rule, unlike the member list further down, which sets its own cap.
    // There are no offset or total fields, so the record has no means of asking for a further
    // page.
    std::vector<BanListEntry> bans;
};
auto fields(RecordOf<BanListResponse> auto& v) { return field_list(v.bans); }

struct IpBanRequest {
    std::string ip;
    std::string reason;
    uint64_t duration_seconds = 0;  // 0 = permanent
};
auto fields(RecordOf<IpBanRequest> auto& v) { return field_list(v.ip, v.reason, v.duration_seconds); }

struct IpUnbanRequest {
    // The address text is the only key, as IP bans carry no id. Send it exactly as IpBanListEntry
    // gives it, because another spelling of the same address is a different string.
    std::string ip;
};
auto fields(RecordOf<IpUnbanRequest> auto& v) { return field_list(v.ip); }

struct IpBanListEntry {
    std::string ip;
    std::string reason;
    int64_t banned_at = 0;
    int64_t expires_at = 0;
    std::string banned_by;
};
auto fields(RecordOf<IpBanListEntry> auto& v) {
    return field_list(v.ip, v.reason, v.banned_at, v.expires_at, v.banned_by);
}

struct IpBanListResponse {
    std::vector<IpBanListEntry> ip_bans;
};
auto fields(RecordOf<IpBanListResponse> auto& v) { return field_list(v.ip_bans); }

// ---------------------------------------------------------------------------
// Accounts and the approval queue

struct UserAccountDisableRequest {
    uint32_t user_id = 0;
    // True disables the account and false enables it again. The answer is a plain ResultRecord
    // that does not repeat the value, so the sender has to remember which of the two it asked for.
    bool disabled = false;
};
auto fields(RecordOf<UserAccountDisableRequest> auto& v) { return field_list(v.user_id, v.disabled); }

struct UserApproveRequest {
    uint32_t user_id = 0;
};
auto fields(RecordOf<UserApproveRequest> auto& v) { return field_list(v.user_id); }

struct UserDenyRequest {
    uint32_t user_id = 0;
    std::string reason;
};
auto fields(RecordOf<UserDenyRequest> auto& v) { return field_list(v.user_id, v.reason); }

struct PendingUserInfo {
    uint32_t user_id = 0;
    std::string username;
    uint64_t registered_at = 0;
};
auto fields(RecordOf<PendingUserInfo> auto& v) { return field_list(v.user_id, v.username, v.registered_at); }

struct PendingUsersResponse {
    std::vector<PendingUserInfo> users;
    // Tells an empty queue with approval switched on from a server that needs no approval; the
    // empty list alone looks the same in both cases.
    bool approval_required = false;
};
auto fields(RecordOf<PendingUsersResponse> auto& v) { return field_list(v.users, v.approval_required); }

// ---------------------------------------------------------------------------
// Logs

struct AuditLogRequest {
    uint16_t limit = 0;
    // Pages run backwards. Since entries come newest first, the entry_id of the last one received
    // asks for the next older page: after ids 90 down to 81, send 81.
    uint64_t before_id = 0;  // 0 = the newest entries
    std::string action;      // empty = all
};
auto fields(RecordOf<AuditLogRequest> auto& v) { return field_list(v.limit, v.before_id, v.action); }

struct AuditLogEntry {
    uint64_t entry_id = 0;
    int64_t timestamp = 0;
    uint32_t actor_id = 0;
    // Carried beside the id so that the entry can be shown without a look-up, also when the
    // account is no longer in a list the client holds.
    std::string actor_name;
    std::string action;
    std::string target_type;
    // What this id refers to depends on target_type. It has 64 bits where user ids have 32, so do
    // not narrow it to a user id without looking at the type.
    uint64_t target_id = 0;
    std::string target_name;
    std::string details;
};
auto fields(RecordOf<AuditLogEntry> auto& v) {
    return field_list(v.entry_id, v.timestamp, v.actor_id, v.actor_name, v.action, v.target_type, v.target_id,
                      v.target_name, v.details);
}

struct AuditLogResponse {
    std::vector<AuditLogEntry> entries;  // newest first
};
auto fields(RecordOf<AuditLogResponse> auto& v) { return field_list(v.entries); }

struct ConnectionLogRequest {
    uint16_t limit = 0;
    // There is no action filter here, unlike in AuditLogRequest, so finding the failed logins
    // means going through the pages received.
    uint64_t before_id = 0;
};
auto fields(RecordOf<ConnectionLogRequest> auto& v) { return field_list(v.limit, v.before_id); }

struct ConnectionLogEntry {
    uint64_t entry_id = 0;
    uint32_t user_id = 0;
    std::string username;
    std::string ip;
    int64_t timestamp = 0;
    std::string action;  // "login", "logout", "failed_login" or any other text
};
auto fields(RecordOf<ConnectionLogEntry> auto& v) {
    return field_list(v.entry_id, v.user_id, v.username, v.ip, v.timestamp, v.action);
}

struct ConnectionLogResponse {
    std::vector<ConnectionLogEntry> entries;
};
auto fields(RecordOf<ConnectionLogResponse> auto& v) { return field_list(v.entries); }

// ---------------------------------------------------------------------------
// Member list of the administration panel

struct AdminMemberListRequest {
    std::string query;   // empty = everyone
    // One choice and not a set of bits: 3 asks for banned members, not for online and offline
    // together.
    uint8_t filter = 0;  // 0 everyone, 1 online, 2 offline, 3 banned, 4 pending approval, 5 disabled
    // With at most 100 members in an answer, 250 matches take three requests, at offsets 0, 100
    // and 200.
    uint32_t offset = 0;
    uint32_t limit = 0;
};
auto fields(RecordOf<AdminMemberListRequest> auto& v) { return field_list(v.query, v.filter, v.offset, v.limit); }

struct AdminMemberInfo {
    uint32_t user_id = 0;
    std::string username;
    int64_t joined_at = 0;
    // Signed, so test for below 1 and not just for 0.
    int64_t last_seen = 0;  // below 1 = never
    // The wire's flags byte, bits 0 to 3 in this order.
    bool online = false;
    bool disabled = false;
    bool pending_approval = false;
    bool banned = false;
    // Meaningful only while banned is true: a member who is not banned also has 0 here, which is
    // not a ban without end.
    int64_t banned_until = 0;  // 0 = no end
    std::string ban_reason;
};
auto fields(RecordOf<AdminMemberInfo> auto& v) {
    // The place of an argument in flag_byte is its bit number: online and banned together give 1 +
    // 8 = 9. A new flag goes behind banned; put in between, it would shift the meaning of the bits
    // after it.
    return field_list(v.user_id, v.username, v.joined_at, v.last_seen,
                      flag_byte(v.online, v.disabled, v.pending_approval, v.banned), v.banned_until, v.ban_reason);
}

constexpr uint32_t kAdminMemberPageCap = 100;

struct AdminMemberListResponse {
    uint32_t total = 0;
    // Says which page this is, so an answer to an earlier request can be told from the one being
    // waited for.
    uint32_t offset = 0;
    std::vector<AdminMemberInfo> members;  // at most 100
};
auto fields(RecordOf<AdminMemberListResponse> auto& v) {
    // The cap counts the members in one answer and not the matches: total may be 250 while the
    // list holds 100. Raising it takes the same change on the other side of the connection.
    return field_list(v.total, v.offset, with_rule(v.members, list32(kAdminMemberPageCap)));
}

// ---------------------------------------------------------------------------
// Codecs only: no message type in this client.

struct UserMuteSet {
    uint32_t id = 0;
    std::string text;
};
auto fields(RecordOf<UserMuteSet> auto& v) { return field_list(v.id, v.text); }

// Same layout as UserMuteSet, yet a type of its own, so the two can change separately.
struct UserChannelMute {
    uint32_t id = 0;
    std::string text;
};
auto fields(RecordOf<UserChannelMute> auto& v) { return field_list(v.id, v.text); }

// Its elements have the two fields of UserMuteSet.
struct UserMutesSync {
    // Reuses UserMuteSet as its element, so a field added there changes this list too.
    std::vector<UserMuteSet> entries;
};
auto fields(RecordOf<UserMutesSync> auto& v) { return field_list(v.entries); }

}  // namespace quarn
