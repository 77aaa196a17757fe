// Records of threads: side conversations under a channel message, and forum posts.
// ThreadReactionAdd and ThreadReactionRemove carry no record: their senders write
// u64 thread id, u64 message id and the emoji string directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"
#include "core/records_text.h"

namespace quarn {

// Long thread lists travel with a u32 count; a longer list is refused whole.
constexpr uint32_t kThreadListCap = 200;
// Thread lists and message history pages share this rule, so changing the cap moves both limits. A
// list of 200 entries passes and one of 201 is refused. The width of the count is part of the wire
// format, so peers must agree on it.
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
// The order of this list is the order on the wire. No field is a tail, because descriptors stand
// back to back in ThreadListResponse: bytes left after one belong to the next, so a missing field
// could not be told from the start of another descriptor. A field added here shifts everything
// after it for a peer that does not know it.
auto fields(RecordOf<ThreadDescriptor> auto& v) {
    return field_list(v.thread_id, v.channel_id, v.parent_message_id, v.name, v.creator_id, v.creator_name,
                      v.created_at, v.last_message_at, v.no_reopen, v.is_archived, v.message_count, v.is_subscribed,
                      v.aux_flag);
}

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
// message_id leads here, while the edit and delete records put thread_id first. Both are u64, so a
// swapped order would still decode and only exchange the two ids.
auto fields(RecordOf<ThreadMessageBroadcast> auto& v) {
    return field_list(v.message_id, v.thread_id, v.channel_id, v.sender_id, v.sender_name, v.content, v.timestamp,
                      v.reply_to_id, v.reply_author, v.reply_excerpt, v.attachments, v.reactions, v.edited);
}

// ---------------------------------------------------------------------------
// Creating, listing and deleting

struct ThreadCreateRequest {
    uint32_t channel_id = 0;
    uint64_t parent_message_id = 0;  // 0 = a forum post
    std::string name;
    bool is_temporary = false;
    std::string first_post;  // optional tail
};
// The tail has to stay last, since it is recognised by bytes remaining after is_temporary. A
// request without it leaves first_post empty, which reads the same as an empty string that was
// sent.
auto fields(RecordOf<ThreadCreateRequest> auto& v) {
    return field_list(v.channel_id, v.parent_message_id, v.name, v.is_temporary, tail(v.first_post));
}

// The error text comes before the descriptor.
struct ThreadCreateResponse {
    bool success = false;
    std::string error;
    ThreadDescriptor thread;
};
// The descriptor is not a tail, so a refusal carries one too, usually with default values. Check
// success before using thread.id fields.
auto fields(RecordOf<ThreadCreateResponse> auto& v) { return field_list(v.success, v.error, v.thread); }

struct ThreadListRequest {
    uint32_t channel_id = 0;
    bool include_archived = false;
};
auto fields(RecordOf<ThreadListRequest> auto& v) { return field_list(v.channel_id, v.include_archived); }

struct ThreadListResponse {
    uint32_t channel_id = 0;
    std::vector<ThreadDescriptor> threads;  // at most kThreadListCap
};
// The list needs its rule named here; without it the count would not follow kThreadListRule and
// peers would misread the bytes after channel_id.
auto fields(RecordOf<ThreadListResponse> auto& v) {
    return field_list(v.channel_id, with_rule(v.threads, kThreadListRule));
}

struct ThreadDeleteRequest {
    uint64_t thread_id = 0;
};
auto fields(RecordOf<ThreadDeleteRequest> auto& v) { return field_list(v.thread_id); }

struct ThreadDeleteBroadcast {
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
};
auto fields(RecordOf<ThreadDeleteBroadcast> auto& v) { return field_list(v.thread_id, v.channel_id); }

// ---------------------------------------------------------------------------
// Archiving, following and muting

struct ThreadArchiveBroadcast {
    // The default of archived matters when the tail is absent. An older message holds 8 + 4 = 12
    // bytes and must still mean archived, so the field starts as true; a 13th byte can say that
    // the thread was reopened.
    uint64_t thread_id = 0;
    uint32_t channel_id = 0;
    bool archived = true;  // optional tail; older servers only ever archived
};
auto fields(RecordOf<ThreadArchiveBroadcast> auto& v) {
    return field_list(v.thread_id, v.channel_id, tail(v.archived));
}

struct ThreadSubscribeRequest {
    uint64_t thread_id = 0;
    bool subscribe = false;
};
// One record serves both directions: the flag states the wanted result and is not a toggle, so
// sending the same request twice asks for the same state.
auto fields(RecordOf<ThreadSubscribeRequest> auto& v) { return field_list(v.thread_id, v.subscribe); }

struct ThreadMuteUpdate {
    uint64_t thread_id = 0;
    bool muted = false;
};
auto fields(RecordOf<ThreadMuteUpdate> auto& v) { return field_list(v.thread_id, v.muted); }

// ---------------------------------------------------------------------------
// Thread messages

struct ThreadMessageSend {
    // The sender gives only the ids and the text. Sender, channel, timestamp and the reply's
    // author and excerpt appear in ThreadMessageBroadcast instead.
    uint64_t thread_id = 0;
    std::string content;
    uint64_t reply_to_id = 0;
};
auto fields(RecordOf<ThreadMessageSend> auto& v) { return field_list(v.thread_id, v.content, v.reply_to_id); }

struct ThreadMessageHistoryRequest {
    uint64_t thread_id = 0;
    int64_t before = 0;  // 0 = the newest page
    // The default is 0, so a caller has to set it to name a page size. Whatever is asked for, a
    // response cannot carry more than kThreadListCap messages.
    uint32_t limit = 0;
};
auto fields(RecordOf<ThreadMessageHistoryRequest> auto& v) { return field_list(v.thread_id, v.before, v.limit); }

struct ThreadMessageHistoryResponse {
    uint64_t thread_id = 0;
    std::vector<ThreadMessageBroadcast> messages;  // oldest first; at most kThreadListCap
};
// Each element is a whole ThreadMessageBroadcast with its own attachment and reaction lists, so
// one element that fails to decode leaves no known start for the next.
auto fields(RecordOf<ThreadMessageHistoryResponse> auto& v) {
    return field_list(v.thread_id, with_rule(v.messages, kThreadListRule));
}

struct ThreadMessageEditRequest {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    std::string content;
};
auto fields(RecordOf<ThreadMessageEditRequest> auto& v) { return field_list(v.thread_id, v.message_id, v.content); }

struct ThreadMessageEditBroadcast {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    std::string content;
    int64_t edited_at = 0;
};
// edited_at exists only in the broadcast; the request above has no time of its own.
auto fields(RecordOf<ThreadMessageEditBroadcast> auto& v) {
    return field_list(v.thread_id, v.message_id, v.content, v.edited_at);
}

struct ThreadMessageDeleteRequest {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<ThreadMessageDeleteRequest> auto& v) { return field_list(v.thread_id, v.message_id); }

struct ThreadMessageDeleteBroadcast {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<ThreadMessageDeleteBroadcast> auto& v) { return field_list(v.thread_id, v.message_id); }

// ---------------------------------------------------------------------------
// Typing and archive requests

struct ThreadTypingStart {
    uint64_t thread_id = 0;
};
auto fields(RecordOf<ThreadTypingStart> auto& v) { return field_list(v.thread_id); }

struct ThreadTypingBroadcast {
    uint64_t thread_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
// ThreadTypingStart names no user, so this record adds the id and name of the one typing.
auto fields(RecordOf<ThreadTypingBroadcast> auto& v) { return field_list(v.thread_id, v.user_id, v.username); }

struct ThreadArchiveRequest {
    uint64_t thread_id = 0;
    bool archive = false;  // false reopens
};
// Unlike the broadcast's flag, this one is required and starts as false, so a request left at its
// defaults asks to reopen.
auto fields(RecordOf<ThreadArchiveRequest> auto& v) { return field_list(v.thread_id, v.archive); }

}  // namespace quarn
