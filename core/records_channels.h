// Records of the channel list and channel life cycle: listing, creating, deleting, joining,
// leaving, member notices, encrypted-channel members, removals and purges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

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
// 1 to 3 trailing bytes are ignored.
auto fields(RecordOf<ChannelDescriptor> auto& v) {
    return field_list(v.channel_id, v.channel_type, v.name, v.label_count, v.is_private, v.is_encrypted, v.owner_id,
                      v.wrapped_key, tail(v.topic), tail_if_whole(v.slow_mode_seconds));
}

// ---------------------------------------------------------------------------
// Listing, creating and deleting

struct ChannelListResponse {
    std::vector<ChannelDescriptor> channels;
};
auto fields(RecordOf<ChannelListResponse> auto& v) { return field_list(v.channels); }

struct ChannelCreateRequest {
    std::string name;
    uint8_t channel_type = 0;
    bool is_encrypted = false;
    std::vector<uint32_t> member_ids;                 // encrypted channels only
    std::vector<std::vector<uint8_t>> wrapped_keys;  // one per member, same order
};
auto fields(RecordOf<ChannelCreateRequest> auto& v) {
    return field_list(v.name, v.channel_type, v.is_encrypted, v.member_ids, v.wrapped_keys);
}

struct ChannelCreateResponse {
    bool success = false;
    ChannelDescriptor channel;
    std::string error;
};
auto fields(RecordOf<ChannelCreateResponse> auto& v) { return field_list(v.success, v.channel, v.error); }

struct ChannelDeleteRequest {
    uint32_t channel_id = 0;
};
auto fields(RecordOf<ChannelDeleteRequest> auto& v) { return field_list(v.channel_id); }

// Travels under no type in this client.
struct ChannelDeleteResponse {
    bool success = false;
    uint32_t channel_id = 0;
    std::string error;
};
auto fields(RecordOf<ChannelDeleteResponse> auto& v) { return field_list(v.success, v.channel_id, v.error); }

// ---------------------------------------------------------------------------
// Joining, leaving and members

struct ChannelJoin {
    uint32_t channel_id = 0;
};
auto fields(RecordOf<ChannelJoin> auto& v) { return field_list(v.channel_id); }

struct ChannelLeave {
    uint32_t channel_id = 0;
};
auto fields(RecordOf<ChannelLeave> auto& v) { return field_list(v.channel_id); }

// Received as ChannelUserJoined and ChannelUserLeft.
struct ChannelUserEvent {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
auto fields(RecordOf<ChannelUserEvent> auto& v) { return field_list(v.channel_id, v.user_id, v.username); }

struct EncryptedChannelAddMember {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    std::vector<uint8_t> wrapped_key;
};
auto fields(RecordOf<EncryptedChannelAddMember> auto& v) { return field_list(v.channel_id, v.user_id, v.wrapped_key); }

struct EncryptedChannelAddMemberResponse {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<EncryptedChannelAddMemberResponse> auto& v) { return field_list(v.success, v.error); }

// ---------------------------------------------------------------------------
// Moderator operations

struct ChannelRemoveUserRequest {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
};
auto fields(RecordOf<ChannelRemoveUserRequest> auto& v) { return field_list(v.channel_id, v.user_id); }

struct ChannelRemoveUserResponse {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<ChannelRemoveUserResponse> auto& v) { return field_list(v.success, v.error); }

struct ChannelPurgeRequest {
    uint32_t channel_id = 0;
};
auto fields(RecordOf<ChannelPurgeRequest> auto& v) { return field_list(v.channel_id); }

struct ChannelPurgeResponse {
    bool success = false;
    uint32_t deleted_count = 0;
    std::string error;
};
auto fields(RecordOf<ChannelPurgeResponse> auto& v) { return field_list(v.success, v.deleted_count, v.error); }

}  // namespace quarn
