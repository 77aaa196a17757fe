// Records of threads: side conversations under a channel message, and forum posts.
// ThreadReactionAdd and ThreadReactionRemove carry no record: their senders write
// u64 thread id, u64 message id and the emoji string directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"
#include "core/records_text.h"

namespace quarn {

// Long thread lists travel with a u32 count; a longer list is refused whole.
constexpr uint32_t kThreadListCap = 200;
constexpr ListRule kThreadListRule = list32(kThreadListCap);

// ---------------------------------------------------------------------------
// Nested records

struct ThreadDescriptor {
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
    uint64_t parent_message_id = 0;  // 0 = a forum post
    std::string name;
    uint32_t creator_id = 0;
    std::string creator_name;
    int64_t created_at = 0;
    int64_t last_message_at = 0;
    bool no_reopen = false;
    bool is_archived = false;
    uint32_t message_count = 0;
    bool is_subscribed = false;
    bool aux_flag = false;
};
void serialize(BinaryWriter& w, const ThreadDescriptor& v);
bool deserialize(BinaryReader& r, ThreadDescriptor& v);

// Every field is required; thread messages carry no sealed text and no signature.
struct ThreadMessageBroadcast {
    uint64_t message_id = 0;
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
    uint32_t sender_id = 0;
    std::string sender_name;
    std::string content;
    int64_t timestamp = 0;
    uint64_t reply_to_id = 0;
    std::string reply_author;
    std::string reply_excerpt;
    std::vector<AttachmentInfo> attachments;
    std::vector<ReactionInfo> reactions;
    bool edited = false;
};
void serialize(BinaryWriter& w, const ThreadMessageBroadcast& v);
bool deserialize(BinaryReader& r, ThreadMessageBroadcast& v);

// ---------------------------------------------------------------------------
// Creating, listing and deleting

struct ThreadCreateRequest {
    uint32_t channel_id = 0;
    uint64_t parent_message_id = 0;  // 0 = a forum post
    std::string name;
    bool is_temporary = false;
    std::string first_post;  // optional tail
};
void serialize(BinaryWriter& w, const ThreadCreateRequest& v);
bool deserialize(BinaryReader& r, ThreadCreateRequest& v);

// The error text comes before the descriptor.
struct ThreadCreateResponse {
    bool success = false;
    std::string error;
    ThreadDescriptor thread;
};
void serialize(BinaryWriter& w, const ThreadCreateResponse& v);
bool deserialize(BinaryReader& r, ThreadCreateResponse& v);

struct ThreadListRequest {
    uint32_t channel_id = 0;
    bool include_archived = false;
};
void serialize(BinaryWriter& w, const ThreadListRequest& v);
bool deserialize(BinaryReader& r, ThreadListRequest& v);

struct ThreadListResponse {
    uint32_t channel_id = 0;
    std::vector<ThreadDescriptor> threads;  // at most kThreadListCap
};
void serialize(BinaryWriter& w, const ThreadListResponse& v);
bool deserialize(BinaryReader& r, ThreadListResponse& v);

struct ThreadDeleteRequest {
    uint64_t thread_id = 0;
};
void serialize(BinaryWriter& w, const ThreadDeleteRequest& v);
bool deserialize(BinaryReader& r, ThreadDeleteRequest& v);

struct ThreadDeleteBroadcast {
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const ThreadDeleteBroadcast& v);
bool deserialize(BinaryReader& r, ThreadDeleteBroadcast& v);

// ---------------------------------------------------------------------------
// Archiving, following and muting

struct ThreadArchiveBroadcast {
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
    bool archived = true;  // optional tail; older servers only ever archived
};
void serialize(BinaryWriter& w, const ThreadArchiveBroadcast& v);
bool deserialize(BinaryReader& r, ThreadArchiveBroadcast& v);

struct ThreadSubscribeRequest {
    uint64_t thread_id = 0;
    bool subscribe = false;
};
void serialize(BinaryWriter& w, const ThreadSubscribeRequest& v);
bool deserialize(BinaryReader& r, ThreadSubscribeRequest& v);

struct ThreadMuteUpdate {
    uint64_t thread_id = 0;
    bool muted = false;
};
void serialize(BinaryWriter& w, const ThreadMuteUpdate& v);
bool deserialize(BinaryReader& r, ThreadMuteUpdate& v);

// ---------------------------------------------------------------------------
// Thread messages

struct ThreadMessageSend {
    uint64_t thread_id = 0;
    std::string content;
    uint64_t reply_to_id = 0;
};
void serialize(BinaryWriter& w, const ThreadMessageSend& v);
bool deserialize(BinaryReader& r, ThreadMessageSend& v);

struct ThreadMessageHistoryRequest {
    uint64_t thread_id = 0;
    int64_t before = 0;  // 0 = the newest page
    uint32_t limit = 0;
};
void serialize(BinaryWriter& w, const ThreadMessageHistoryRequest& v);
bool deserialize(BinaryReader& r, ThreadMessageHistoryRequest& v);

struct ThreadMessageHistoryResponse {
    uint64_t thread_id = 0;
    std::vector<ThreadMessageBroadcast> messages;  // oldest first; at most kThreadListCap
};
void serialize(BinaryWriter& w, const ThreadMessageHistoryResponse& v);
bool deserialize(BinaryReader& r, ThreadMessageHistoryResponse& v);

struct ThreadMessageEditRequest {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    std::string content;
};
void serialize(BinaryWriter& w, const ThreadMessageEditRequest& v);
bool deserialize(BinaryReader& r, ThreadMessageEditRequest& v);

struct ThreadMessageEditBroadcast {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    std::string content;
    int64_t edited_at = 0;
};
void serialize(BinaryWriter& w, const ThreadMessageEditBroadcast& v);
bool deserialize(BinaryReader& r, ThreadMessageEditBroadcast& v);

struct ThreadMessageDeleteRequest {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const ThreadMessageDeleteRequest& v);
bool deserialize(BinaryReader& r, ThreadMessageDeleteRequest& v);

struct ThreadMessageDeleteBroadcast {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const ThreadMessageDeleteBroadcast& v);
bool deserialize(BinaryReader& r, ThreadMessageDeleteBroadcast& v);

// ---------------------------------------------------------------------------
// Typing and archive requests

struct ThreadTypingStart {
    uint64_t thread_id = 0;
};
void serialize(BinaryWriter& w, const ThreadTypingStart& v);
bool deserialize(BinaryReader& r, ThreadTypingStart& v);

struct ThreadTypingBroadcast {
    uint64_t thread_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
void serialize(BinaryWriter& w, const ThreadTypingBroadcast& v);
bool deserialize(BinaryReader& r, ThreadTypingBroadcast& v);

struct ThreadArchiveRequest {
    uint64_t thread_id = 0;
    bool archive = false;  // false reopens
};
void serialize(BinaryWriter& w, const ThreadArchiveRequest& v);
bool deserialize(BinaryReader& r, ThreadArchiveRequest& v);

}  // namespace quarn
