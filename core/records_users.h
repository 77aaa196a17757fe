// Records of users and presence, friends and friend requests, DM public keys and blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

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
void serialize(BinaryWriter& w, const FriendInfo& v);
bool deserialize(BinaryReader& r, FriendInfo& v);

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
void serialize(BinaryWriter& w, const UserStatusUpdate& v);
bool deserialize(BinaryReader& r, UserStatusUpdate& v);

// ---------------------------------------------------------------------------
// Friends

struct FriendRequestSend {
    std::string username;
    std::string note;  // optional tail
};
void serialize(BinaryWriter& w, const FriendRequestSend& v);
bool deserialize(BinaryReader& r, FriendRequestSend& v);

struct FriendRequestReceived {
    uint32_t user_id = 0;
    std::string username;
    std::string note;  // optional tail
};
void serialize(BinaryWriter& w, const FriendRequestReceived& v);
bool deserialize(BinaryReader& r, FriendRequestReceived& v);

struct FriendRequestAccept {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const FriendRequestAccept& v);
bool deserialize(BinaryReader& r, FriendRequestAccept& v);

struct FriendRequestDecline {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const FriendRequestDecline& v);
bool deserialize(BinaryReader& r, FriendRequestDecline& v);

struct FriendRemove {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const FriendRemove& v);
bool deserialize(BinaryReader& r, FriendRemove& v);

struct FriendListResponse {
    std::vector<FriendInfo> friends;
};
void serialize(BinaryWriter& w, const FriendListResponse& v);
bool deserialize(BinaryReader& r, FriendListResponse& v);

struct FriendStatusUpdate {
    uint32_t user_id = 0;
    bool online = false;
};
void serialize(BinaryWriter& w, const FriendStatusUpdate& v);
bool deserialize(BinaryReader& r, FriendStatusUpdate& v);

struct FriendRequestResult {
    bool success = false;
    std::string error;
    std::string action;  // "send" for a sent request
};
void serialize(BinaryWriter& w, const FriendRequestResult& v);
bool deserialize(BinaryReader& r, FriendRequestResult& v);

// ---------------------------------------------------------------------------
// DM public keys

struct PublicKeyUpload {
    std::vector<uint8_t> public_key;
};
void serialize(BinaryWriter& w, const PublicKeyUpload& v);
bool deserialize(BinaryReader& r, PublicKeyUpload& v);

struct PublicKeyUploadAck {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const PublicKeyUploadAck& v);
bool deserialize(BinaryReader& r, PublicKeyUploadAck& v);

struct PublicKeyRequest {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const PublicKeyRequest& v);
bool deserialize(BinaryReader& r, PublicKeyRequest& v);

struct PublicKeyResponse {
    uint32_t user_id = 0;
    std::vector<uint8_t> public_key;  // empty when the server has none
};
void serialize(BinaryWriter& w, const PublicKeyResponse& v);
bool deserialize(BinaryReader& r, PublicKeyResponse& v);

// ---------------------------------------------------------------------------
// Blocks

struct UserBlockAdd {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const UserBlockAdd& v);
bool deserialize(BinaryReader& r, UserBlockAdd& v);

struct UserBlockRemove {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const UserBlockRemove& v);
bool deserialize(BinaryReader& r, UserBlockRemove& v);

constexpr uint32_t kMaxBlockedUsers = 10000;

struct UserBlockList {
    std::vector<uint32_t> blocked_user_ids;  // u32 count
};
void serialize(BinaryWriter& w, const UserBlockList& v);
bool deserialize(BinaryReader& r, UserBlockList& v);

}  // namespace quarn
