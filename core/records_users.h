// Records of users and presence, friends and friend requests, DM public keys and blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Nested records

// Presence in `status`: 0 online, 1 idle, 2 do not disturb, 3 invisible, 4 lurking;
// anything above 4 is shown like invisible.
struct UserInfo {
    uint32_t user_id = 0;
    std::string username;
    bool online = false;
    // Optional tail, oldest servers stop before it.
    bool has_avatar = false;
    std::string bio;
    uint8_t status = 0;
    std::string status_text;
};
void serialize(BinaryWriter& w, const UserInfo& v);
// A tail string that runs short is left empty and the decode still succeeds with the reader's
// failed flag set, so the next list element fails instead. Peers rely on this.
bool deserialize(BinaryReader& r, UserInfo& v);

// `friend_state`: 2 friends, 1 the other user asked, anything else the own user asked.
struct FriendInfo {
    uint32_t user_id = 0;
    std::string username;
    uint8_t friend_state = 0;
    bool online = false;
    std::vector<uint8_t> public_key;  // X25519, 32 bytes; empty when the server has none
    // Optional tail.
    uint64_t last_active = 0;  // Unix seconds, 0 = unknown
    std::string note;
    int64_t requested_at = 0;  // ms since the epoch
};
// Fewer than 8 bytes after the key: no last_active, and what is there starts the note.
auto fields(RecordOf<FriendInfo> auto& v) {
    return field_list(v.user_id, v.username, v.friend_state, v.online, v.public_key, tail(skip_if_short(v.last_active)),
                      tail(v.note), tail_if_whole(v.requested_at));
}

// ---------------------------------------------------------------------------
// Users and presence

struct UserListResponse {
    std::vector<UserInfo> users;
};
void serialize(BinaryWriter& w, const UserListResponse& v);
bool deserialize(BinaryReader& r, UserListResponse& v);

struct UserStatusUpdate {
    uint8_t status = 0;
    std::string status_text;
};
auto fields(RecordOf<UserStatusUpdate> auto& v) { return field_list(v.status, v.status_text); }

// ---------------------------------------------------------------------------
// Friends

struct FriendRequestSend {
    std::string username;
    std::string note;  // optional tail
};
auto fields(RecordOf<FriendRequestSend> auto& v) { return field_list(v.username, tail(v.note)); }

struct FriendRequestReceived {
    uint32_t user_id = 0;
    std::string username;
    std::string note;  // optional tail
};
auto fields(RecordOf<FriendRequestReceived> auto& v) { return field_list(v.user_id, v.username, tail(v.note)); }

struct FriendRequestAccept {
    uint32_t user_id = 0;
};
auto fields(RecordOf<FriendRequestAccept> auto& v) { return field_list(v.user_id); }

struct FriendRequestDecline {
    uint32_t user_id = 0;
};
auto fields(RecordOf<FriendRequestDecline> auto& v) { return field_list(v.user_id); }

struct FriendRemove {
    uint32_t user_id = 0;
};
auto fields(RecordOf<FriendRemove> auto& v) { return field_list(v.user_id); }

struct FriendListResponse {
    std::vector<FriendInfo> friends;
};
auto fields(RecordOf<FriendListResponse> auto& v) { return field_list(v.friends); }

struct FriendStatusUpdate {
    uint32_t user_id = 0;
    bool online = false;
};
auto fields(RecordOf<FriendStatusUpdate> auto& v) { return field_list(v.user_id, v.online); }

struct FriendRequestResult {
    bool success = false;
    std::string error;
    std::string action;  // "send" for a sent request
};
auto fields(RecordOf<FriendRequestResult> auto& v) { return field_list(v.success, v.error, v.action); }

// ---------------------------------------------------------------------------
// DM public keys

struct PublicKeyUpload {
    std::vector<uint8_t> public_key;
};
auto fields(RecordOf<PublicKeyUpload> auto& v) { return field_list(v.public_key); }

struct PublicKeyUploadAck {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<PublicKeyUploadAck> auto& v) { return field_list(v.success, v.error); }

struct PublicKeyRequest {
    uint32_t user_id = 0;
};
auto fields(RecordOf<PublicKeyRequest> auto& v) { return field_list(v.user_id); }

struct PublicKeyResponse {
    uint32_t user_id = 0;
    std::vector<uint8_t> public_key;  // empty when the server has none
};
auto fields(RecordOf<PublicKeyResponse> auto& v) { return field_list(v.user_id, v.public_key); }

// ---------------------------------------------------------------------------
// Blocks

struct UserBlockAdd {
    uint32_t user_id = 0;
};
auto fields(RecordOf<UserBlockAdd> auto& v) { return field_list(v.user_id); }

struct UserBlockRemove {
    uint32_t user_id = 0;
};
auto fields(RecordOf<UserBlockRemove> auto& v) { return field_list(v.user_id); }

constexpr uint32_t kMaxBlockedUsers = 10000;

struct UserBlockList {
    std::vector<uint32_t> blocked_user_ids;  // u32 count
};
auto fields(RecordOf<UserBlockList> auto& v) {
    return field_list(with_rule(v.blocked_user_ids, list32(kMaxBlockedUsers)));
}

}  // namespace quarn
