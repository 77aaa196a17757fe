// Records of server administration: roles, the user's permissions, moving, muting,
// kicking and banning, IP bans, accounts and the approval queue, channel updates and
// permission overrides, broadcast and message of the day, the logs and the member list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Result records

// The common two-field answer; every answer below with this layout is this one record.
struct ResultRecord {
    bool success = false;
    std::string error;  // the server's reason when not success; may be empty
};
void serialize(BinaryWriter& w, const ResultRecord& v);
bool deserialize(BinaryReader& r, ResultRecord& v);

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
    uint64_t permissions = 0;
    std::string color;  // "#RRGGBB"
    uint32_t position = 0;
    std::vector<uint8_t> icon;  // encoded image; optional tail
};
void serialize(BinaryWriter& w, const RoleDescriptor& v);
bool deserialize(BinaryReader& r, RoleDescriptor& v);

// Role ids per user, as the role list assigns them.
struct MemberRoleInfo {
    uint32_t user_id = 0;
    std::vector<uint32_t> role_ids;
};
void serialize(BinaryWriter& w, const MemberRoleInfo& v);
bool deserialize(BinaryReader& r, MemberRoleInfo& v);

struct RoleListResponse {
    std::vector<RoleDescriptor> roles;
    std::vector<MemberRoleInfo> assignments;
};
void serialize(BinaryWriter& w, const RoleListResponse& v);
bool deserialize(BinaryReader& r, RoleListResponse& v);

struct RoleAssignRequest {
    uint32_t user_id = 0;
    uint32_t role_id = 0;
    bool assign = false;
    uint32_t duration_minutes = 0;  // 0 = for good; optional tail
};
void serialize(BinaryWriter& w, const RoleAssignRequest& v);
bool deserialize(BinaryReader& r, RoleAssignRequest& v);

struct RoleCreateRequest {
    std::string name;
    uint64_t permissions = 0;
    std::string color;
    uint32_t position = 0;
};
void serialize(BinaryWriter& w, const RoleCreateRequest& v);
bool deserialize(BinaryReader& r, RoleCreateRequest& v);

struct RoleCreateResponse {
    bool success = false;
    uint32_t role_id = 0;
    std::string error;
};
void serialize(BinaryWriter& w, const RoleCreateResponse& v);
bool deserialize(BinaryReader& r, RoleCreateResponse& v);

struct RoleUpdateRequest {
    uint32_t role_id = 0;
    std::string name;
    uint64_t permissions = 0;
    std::string color;
};
void serialize(BinaryWriter& w, const RoleUpdateRequest& v);
bool deserialize(BinaryReader& r, RoleUpdateRequest& v);

struct RoleDeleteRequest {
    uint32_t role_id = 0;
};
void serialize(BinaryWriter& w, const RoleDeleteRequest& v);
bool deserialize(BinaryReader& r, RoleDeleteRequest& v);

// ---------------------------------------------------------------------------
// Permissions of the user

struct MyPermissions {
    uint64_t permissions = 0;
    std::vector<uint32_t> role_ids;
    bool is_owner = false;
    bool muted = false;
    bool aux_flag = false;
    uint64_t timeout_until = 0;  // 0 = none
};
void serialize(BinaryWriter& w, const MyPermissions& v);
bool deserialize(BinaryReader& r, MyPermissions& v);

// ---------------------------------------------------------------------------
// Moving, muting and kicking

struct UserMoveRequest {
    uint32_t user_id = 0;
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const UserMoveRequest& v);
bool deserialize(BinaryReader& r, UserMoveRequest& v);

struct UserMuteRequest {
    uint32_t user_id = 0;
    uint8_t kind = 0;  // 0 text, 1 voice, 2 everything (timeout), 3 soundboard
    bool muted = false;
    uint32_t duration_seconds = 0;  // 0 = until lifted
    std::string reason;
};
void serialize(BinaryWriter& w, const UserMuteRequest& v);
bool deserialize(BinaryReader& r, UserMuteRequest& v);

struct UserMuteBroadcast {
    uint32_t user_id = 0;
    uint8_t kind = 2;
    bool muted = true;
    uint32_t duration_seconds = 0;
    uint64_t muted_until = 0;  // 0 = no end
    std::string reason;
};
void serialize(BinaryWriter& w, const UserMuteBroadcast& v);
bool deserialize(BinaryReader& r, UserMuteBroadcast& v);

struct UserKickRequest {
    uint32_t user_id = 0;
    std::string reason;
};
void serialize(BinaryWriter& w, const UserKickRequest& v);
bool deserialize(BinaryReader& r, UserKickRequest& v);

// ---------------------------------------------------------------------------
// Channel updates and overrides

constexpr uint8_t kChannelPrivacyUnchanged = 255;
constexpr uint32_t kChannelFieldUnchanged = 0xFFFFFFFFu;

struct ChannelUpdateRequest {
    uint32_t channel_id = 0;
    std::string name;
    uint8_t is_private = 0;  // 1 private, 0 public, 255 unchanged
    // Optional tail.
    uint32_t category_id = 0;  // 0 = none, 0xFFFFFFFF unchanged
    std::string topic;
    uint32_t slow_mode_seconds = 0;  // 0 = off, 0xFFFFFFFF unchanged
};
void serialize(BinaryWriter& w, const ChannelUpdateRequest& v);
bool deserialize(BinaryReader& r, ChannelUpdateRequest& v);

struct ChannelPermOverride {
    uint32_t channel_id = 0;
    uint32_t role_id = 0;  // 0 = everyone
    uint64_t allow = 0;
    uint64_t deny = 0;
};
void serialize(BinaryWriter& w, const ChannelPermOverride& v);
bool deserialize(BinaryReader& r, ChannelPermOverride& v);

// The set request carries exactly one override.
using ChannelPermOverrideSetRequest = ChannelPermOverride;

struct ChannelPermOverrideListRequest {
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const ChannelPermOverrideListRequest& v);
bool deserialize(BinaryReader& r, ChannelPermOverrideListRequest& v);

struct ChannelPermOverrideListResponse {
    uint32_t channel_id = 0;
    std::vector<ChannelPermOverride> overrides;
};
void serialize(BinaryWriter& w, const ChannelPermOverrideListResponse& v);
bool deserialize(BinaryReader& r, ChannelPermOverrideListResponse& v);

// ---------------------------------------------------------------------------
// Server broadcast and message of the day

struct ServerBroadcastRequest {
    std::string text;
    uint64_t send_at = 0;  // 0 = now
};
void serialize(BinaryWriter& w, const ServerBroadcastRequest& v);
bool deserialize(BinaryReader& r, ServerBroadcastRequest& v);

struct MotdGetResponse {
    std::string motd;
};
void serialize(BinaryWriter& w, const MotdGetResponse& v);
bool deserialize(BinaryReader& r, MotdGetResponse& v);

struct MotdSetRequest {
    std::string motd;
};
void serialize(BinaryWriter& w, const MotdSetRequest& v);
bool deserialize(BinaryReader& r, MotdSetRequest& v);

// ---------------------------------------------------------------------------
// Bans

struct UserBanRequest {
    uint32_t user_id = 0;
    std::string reason;
    uint64_t duration_seconds = 0;  // 0 = permanent
    bool ban_ip = false;            // optional tail
};
void serialize(BinaryWriter& w, const UserBanRequest& v);
bool deserialize(BinaryReader& r, UserBanRequest& v);

struct UserUnbanRequest {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const UserUnbanRequest& v);
bool deserialize(BinaryReader& r, UserUnbanRequest& v);

struct BanListEntry {
    uint32_t user_id = 0;
    std::string username;
    std::string reason;
    int64_t banned_at = 0;
    int64_t expires_at = 0;
    std::string banned_by;
};
void serialize(BinaryWriter& w, const BanListEntry& v);
bool deserialize(BinaryReader& r, BanListEntry& v);

struct BanListResponse {
    std::vector<BanListEntry> bans;
};
void serialize(BinaryWriter& w, const BanListResponse& v);
bool deserialize(BinaryReader& r, BanListResponse& v);

struct IpBanRequest {
    std::string ip;
    std::string reason;
    uint64_t duration_seconds = 0;  // 0 = permanent
};
void serialize(BinaryWriter& w, const IpBanRequest& v);
bool deserialize(BinaryReader& r, IpBanRequest& v);

struct IpUnbanRequest {
    std::string ip;
};
void serialize(BinaryWriter& w, const IpUnbanRequest& v);
bool deserialize(BinaryReader& r, IpUnbanRequest& v);

struct IpBanListEntry {
    std::string ip;
    std::string reason;
    int64_t banned_at = 0;
    int64_t expires_at = 0;
    std::string banned_by;
};
void serialize(BinaryWriter& w, const IpBanListEntry& v);
bool deserialize(BinaryReader& r, IpBanListEntry& v);

struct IpBanListResponse {
    std::vector<IpBanListEntry> ip_bans;
};
void serialize(BinaryWriter& w, const IpBanListResponse& v);
bool deserialize(BinaryReader& r, IpBanListResponse& v);

// ---------------------------------------------------------------------------
// Accounts and the approval queue

struct UserAccountDisableRequest {
    uint32_t user_id = 0;
    bool disabled = false;
};
void serialize(BinaryWriter& w, const UserAccountDisableRequest& v);
bool deserialize(BinaryReader& r, UserAccountDisableRequest& v);

struct UserApproveRequest {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const UserApproveRequest& v);
bool deserialize(BinaryReader& r, UserApproveRequest& v);

struct UserDenyRequest {
    uint32_t user_id = 0;
    std::string reason;
};
void serialize(BinaryWriter& w, const UserDenyRequest& v);
bool deserialize(BinaryReader& r, UserDenyRequest& v);

struct PendingUserInfo {
    uint32_t user_id = 0;
    std::string username;
    uint64_t registered_at = 0;
};
void serialize(BinaryWriter& w, const PendingUserInfo& v);
bool deserialize(BinaryReader& r, PendingUserInfo& v);

struct PendingUsersResponse {
    std::vector<PendingUserInfo> users;
    bool approval_required = false;
};
void serialize(BinaryWriter& w, const PendingUsersResponse& v);
bool deserialize(BinaryReader& r, PendingUsersResponse& v);

// ---------------------------------------------------------------------------
// Logs

struct AuditLogRequest {
    uint16_t limit = 0;
    uint64_t before_id = 0;  // 0 = the newest entries
    std::string action;      // empty = all
};
void serialize(BinaryWriter& w, const AuditLogRequest& v);
bool deserialize(BinaryReader& r, AuditLogRequest& v);

struct AuditLogEntry {
    uint64_t entry_id = 0;
    int64_t timestamp = 0;
    uint32_t actor_id = 0;
    std::string actor_name;
    std::string action;
    std::string target_type;
    uint64_t target_id = 0;
    std::string target_name;
    std::string details;
};
void serialize(BinaryWriter& w, const AuditLogEntry& v);
bool deserialize(BinaryReader& r, AuditLogEntry& v);

struct AuditLogResponse {
    std::vector<AuditLogEntry> entries;  // newest first
};
void serialize(BinaryWriter& w, const AuditLogResponse& v);
bool deserialize(BinaryReader& r, AuditLogResponse& v);

struct ConnectionLogRequest {
    uint16_t limit = 0;
    uint64_t before_id = 0;
};
void serialize(BinaryWriter& w, const ConnectionLogRequest& v);
bool deserialize(BinaryReader& r, ConnectionLogRequest& v);

struct ConnectionLogEntry {
    uint64_t entry_id = 0;
    uint32_t user_id = 0;
    std::string username;
    std::string ip;
    int64_t timestamp = 0;
    std::string action;  // "login", "logout", "failed_login" or any other text
};
void serialize(BinaryWriter& w, const ConnectionLogEntry& v);
bool deserialize(BinaryReader& r, ConnectionLogEntry& v);

struct ConnectionLogResponse {
    std::vector<ConnectionLogEntry> entries;
};
void serialize(BinaryWriter& w, const ConnectionLogResponse& v);
bool deserialize(BinaryReader& r, ConnectionLogResponse& v);

// ---------------------------------------------------------------------------
// Member list of the administration panel

struct AdminMemberListRequest {
    std::string query;   // empty = everyone
    uint8_t filter = 0;  // 0 everyone, 1 online, 2 offline, 3 banned, 4 pending approval, 5 disabled
    uint32_t offset = 0;
    uint32_t limit = 0;
};
void serialize(BinaryWriter& w, const AdminMemberListRequest& v);
bool deserialize(BinaryReader& r, AdminMemberListRequest& v);

struct AdminMemberInfo {
    uint32_t user_id = 0;
    std::string username;
    int64_t joined_at = 0;
    int64_t last_seen = 0;  // below 1 = never
    // The wire's flags byte, bits 0 to 3 in this order.
    bool online = false;
    bool disabled = false;
    bool pending_approval = false;
    bool banned = false;
    int64_t banned_until = 0;  // 0 = no end
    std::string ban_reason;
};
void serialize(BinaryWriter& w, const AdminMemberInfo& v);
bool deserialize(BinaryReader& r, AdminMemberInfo& v);

constexpr uint32_t kAdminMemberPageCap = 100;

struct AdminMemberListResponse {
    uint32_t total = 0;
    uint32_t offset = 0;
    std::vector<AdminMemberInfo> members;  // at most 100
};
void serialize(BinaryWriter& w, const AdminMemberListResponse& v);
bool deserialize(BinaryReader& r, AdminMemberListResponse& v);

// ---------------------------------------------------------------------------
// Codecs only: no message type in this client.

struct UserMuteSet {
    uint32_t id = 0;
    std::string text;
};
void serialize(BinaryWriter& w, const UserMuteSet& v);
bool deserialize(BinaryReader& r, UserMuteSet& v);

struct UserChannelMute {
    uint32_t id = 0;
    std::string text;
};
void serialize(BinaryWriter& w, const UserChannelMute& v);
bool deserialize(BinaryReader& r, UserChannelMute& v);

// Its elements have the two fields of UserMuteSet.
struct UserMutesSync {
    std::vector<UserMuteSet> entries;
};
void serialize(BinaryWriter& w, const UserMutesSync& v);
bool deserialize(BinaryReader& r, UserMutesSync& v);

}  // namespace quarn
