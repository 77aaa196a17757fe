// Records of the channel list and channel life cycle: listing, creating, deleting, joining,
// leaving, member notices, encrypted-channel members, removals and purges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Channel descriptor

// The tail tests look at the bytes left in the whole payload, so a descriptor followed by more
// data decodes as meant only when it carries topic and slow mode; writers always write both.
struct ChannelDescriptor {
    uint32_t channel_id = 0;
    uint8_t channel_type = 0;  // 0 text ... 6 spoiler; above 6 shown as text
    std::string name;
    uint32_t label_count = 0;  // shown beside voice channels when not 0
    bool is_private = false;
    bool is_encrypted = false;
    uint32_t owner_id = 0;
    std::vector<uint8_t> wrapped_key;  // group key wrapped for the receiving user
    std::string topic;                 // optional tail
    uint32_t slow_mode_seconds = 0;    // optional tail; 0 = off
};
void serialize(BinaryWriter& w, const ChannelDescriptor& v);
bool deserialize(BinaryReader& r, ChannelDescriptor& v);

// ---------------------------------------------------------------------------
// Listing, creating and deleting

struct ChannelListResponse {
    std::vector<ChannelDescriptor> channels;
};
void serialize(BinaryWriter& w, const ChannelListResponse& v);
bool deserialize(BinaryReader& r, ChannelListResponse& v);

struct ChannelCreateRequest {
    std::string name;
    uint8_t channel_type = 0;
    bool is_encrypted = false;
    std::vector<uint32_t> member_ids;                 // encrypted channels only
    std::vector<std::vector<uint8_t>> wrapped_keys;  // one per member, same order
};
void serialize(BinaryWriter& w, const ChannelCreateRequest& v);
bool deserialize(BinaryReader& r, ChannelCreateRequest& v);

struct ChannelCreateResponse {
    bool success = false;
    ChannelDescriptor channel;
    std::string error;
};
void serialize(BinaryWriter& w, const ChannelCreateResponse& v);
bool deserialize(BinaryReader& r, ChannelCreateResponse& v);

struct ChannelDeleteRequest {
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const ChannelDeleteRequest& v);
bool deserialize(BinaryReader& r, ChannelDeleteRequest& v);

// Travels under no type in this client.
struct ChannelDeleteResponse {
    bool success = false;
    uint32_t channel_id = 0;
    std::string error;
};
void serialize(BinaryWriter& w, const ChannelDeleteResponse& v);
bool deserialize(BinaryReader& r, ChannelDeleteResponse& v);

// ---------------------------------------------------------------------------
// Joining, leaving and members

struct ChannelJoin {
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const ChannelJoin& v);
bool deserialize(BinaryReader& r, ChannelJoin& v);

struct ChannelLeave {
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const ChannelLeave& v);
bool deserialize(BinaryReader& r, ChannelLeave& v);

// Received as ChannelUserJoined and ChannelUserLeft.
struct ChannelUserEvent {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
void serialize(BinaryWriter& w, const ChannelUserEvent& v);
bool deserialize(BinaryReader& r, ChannelUserEvent& v);

struct EncryptedChannelAddMember {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    std::vector<uint8_t> wrapped_key;
};
void serialize(BinaryWriter& w, const EncryptedChannelAddMember& v);
bool deserialize(BinaryReader& r, EncryptedChannelAddMember& v);

struct EncryptedChannelAddMemberResponse {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const EncryptedChannelAddMemberResponse& v);
bool deserialize(BinaryReader& r, EncryptedChannelAddMemberResponse& v);

// ---------------------------------------------------------------------------
// Moderator operations

struct ChannelRemoveUserRequest {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const ChannelRemoveUserRequest& v);
bool deserialize(BinaryReader& r, ChannelRemoveUserRequest& v);

struct ChannelRemoveUserResponse {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const ChannelRemoveUserResponse& v);
bool deserialize(BinaryReader& r, ChannelRemoveUserResponse& v);

struct ChannelPurgeRequest {
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const ChannelPurgeRequest& v);
bool deserialize(BinaryReader& r, ChannelPurgeRequest& v);

struct ChannelPurgeResponse {
    bool success = false;
    uint32_t deleted_count = 0;
    std::string error;
};
void serialize(BinaryWriter& w, const ChannelPurgeResponse& v);
bool deserialize(BinaryReader& r, ChannelPurgeResponse& v);

}  // namespace quarn
