#include "core/records_threads.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Nested records

void serialize(BinaryWriter& w, const ThreadDescriptor& v) {
    w.write_u64(v.thread_id);
    w.write_u32(v.channel_id);
    w.write_u64(v.parent_message_id);
    w.write_string(v.name);
    w.write_u32(v.creator_id);
    w.write_string(v.creator_name);
    w.write_i64(v.created_at);
    w.write_i64(v.last_message_at);
    w.write_bool(v.no_reopen);
    w.write_bool(v.is_archived);
    w.write_u32(v.message_count);
    w.write_bool(v.is_subscribed);
    w.write_bool(v.aux_flag);
}

bool deserialize(BinaryReader& r, ThreadDescriptor& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.parent_message_id)) return false;
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.creator_id)) return false;
    if (!read_elem(r, v.creator_name)) return false;
    if (!read_elem(r, v.created_at)) return false;
    if (!read_elem(r, v.last_message_at)) return false;
    if (!read_elem(r, v.no_reopen)) return false;
    if (!read_elem(r, v.is_archived)) return false;
    if (!read_elem(r, v.message_count)) return false;
    if (!read_elem(r, v.is_subscribed)) return false;
    return read_elem(r, v.aux_flag);
}

void serialize(BinaryWriter& w, const ThreadMessageBroadcast& v) {
    w.write_u64(v.message_id);
    w.write_u64(v.thread_id);
    w.write_u32(v.channel_id);
    w.write_u32(v.sender_id);
    w.write_string(v.sender_name);
    w.write_string(v.content);
    w.write_i64(v.timestamp);
    w.write_u64(v.reply_to_id);
    w.write_string(v.reply_author);
    w.write_string(v.reply_excerpt);
    write_list(w, v.attachments);
    write_list(w, v.reactions);
    w.write_bool(v.edited);
}

bool deserialize(BinaryReader& r, ThreadMessageBroadcast& v) {
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.sender_id)) return false;
    if (!read_elem(r, v.sender_name)) return false;
    if (!read_elem(r, v.content)) return false;
    if (!read_elem(r, v.timestamp)) return false;
    if (!read_elem(r, v.reply_to_id)) return false;
    if (!read_elem(r, v.reply_author)) return false;
    if (!read_elem(r, v.reply_excerpt)) return false;
    if (!read_list(r, v.attachments)) return false;
    if (!read_list(r, v.reactions)) return false;
    return read_elem(r, v.edited);
}

// ---------------------------------------------------------------------------
// Creating, listing and deleting

void serialize(BinaryWriter& w, const ThreadCreateRequest& v) {
    w.write_u32(v.channel_id);
    w.write_u64(v.parent_message_id);
    w.write_string(v.name);
    w.write_bool(v.is_temporary);
    w.write_string(v.first_post);
}

bool deserialize(BinaryReader& r, ThreadCreateRequest& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.parent_message_id)) return false;
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.is_temporary)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.first_post);
}

void serialize(BinaryWriter& w, const ThreadCreateResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
    serialize(w, v.thread);
}

bool deserialize(BinaryReader& r, ThreadCreateResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.error)) return false;
    return deserialize(r, v.thread);
}

void serialize(BinaryWriter& w, const ThreadListRequest& v) {
    w.write_u32(v.channel_id);
    w.write_bool(v.include_archived);
}

bool deserialize(BinaryReader& r, ThreadListRequest& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_elem(r, v.include_archived);
}

void serialize(BinaryWriter& w, const ThreadListResponse& v) {
    w.write_u32(v.channel_id);
    write_list(w, v.threads, kThreadListRule);
}

bool deserialize(BinaryReader& r, ThreadListResponse& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_list(r, v.threads, kThreadListRule);
}

void serialize(BinaryWriter& w, const ThreadDeleteRequest& v) { w.write_u64(v.thread_id); }

bool deserialize(BinaryReader& r, ThreadDeleteRequest& v) { return read_elem(r, v.thread_id); }

void serialize(BinaryWriter& w, const ThreadDeleteBroadcast& v) {
    w.write_u64(v.thread_id);
    w.write_u32(v.channel_id);
}

bool deserialize(BinaryReader& r, ThreadDeleteBroadcast& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_elem(r, v.channel_id);
}

// ---------------------------------------------------------------------------
// Archiving, following and muting

void serialize(BinaryWriter& w, const ThreadArchiveBroadcast& v) {
    w.write_u64(v.thread_id);
    w.write_u32(v.channel_id);
    w.write_bool(v.archived);
}

bool deserialize(BinaryReader& r, ThreadArchiveBroadcast& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.archived);
}

void serialize(BinaryWriter& w, const ThreadSubscribeRequest& v) {
    w.write_u64(v.thread_id);
    w.write_bool(v.subscribe);
}

bool deserialize(BinaryReader& r, ThreadSubscribeRequest& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_elem(r, v.subscribe);
}

void serialize(BinaryWriter& w, const ThreadMuteUpdate& v) {
    w.write_u64(v.thread_id);
    w.write_bool(v.muted);
}

bool deserialize(BinaryReader& r, ThreadMuteUpdate& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_elem(r, v.muted);
}

// ---------------------------------------------------------------------------
// Thread messages

void serialize(BinaryWriter& w, const ThreadMessageSend& v) {
    w.write_u64(v.thread_id);
    w.write_string(v.content);
    w.write_u64(v.reply_to_id);
}

bool deserialize(BinaryReader& r, ThreadMessageSend& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.content)) return false;
    return read_elem(r, v.reply_to_id);
}

void serialize(BinaryWriter& w, const ThreadMessageHistoryRequest& v) {
    w.write_u64(v.thread_id);
    w.write_i64(v.before);
    w.write_u32(v.limit);
}

bool deserialize(BinaryReader& r, ThreadMessageHistoryRequest& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.before)) return false;
    return read_elem(r, v.limit);
}

void serialize(BinaryWriter& w, const ThreadMessageHistoryResponse& v) {
    w.write_u64(v.thread_id);
    write_list(w, v.messages, kThreadListRule);
}

bool deserialize(BinaryReader& r, ThreadMessageHistoryResponse& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_list(r, v.messages, kThreadListRule);
}

void serialize(BinaryWriter& w, const ThreadMessageEditRequest& v) {
    w.write_u64(v.thread_id);
    w.write_u64(v.message_id);
    w.write_string(v.content);
}

bool deserialize(BinaryReader& r, ThreadMessageEditRequest& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    return read_elem(r, v.content);
}

void serialize(BinaryWriter& w, const ThreadMessageEditBroadcast& v) {
    w.write_u64(v.thread_id);
    w.write_u64(v.message_id);
    w.write_string(v.content);
    w.write_i64(v.edited_at);
}

bool deserialize(BinaryReader& r, ThreadMessageEditBroadcast& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.content)) return false;
    return read_elem(r, v.edited_at);
}

void serialize(BinaryWriter& w, const ThreadMessageDeleteRequest& v) {
    w.write_u64(v.thread_id);
    w.write_u64(v.message_id);
}

bool deserialize(BinaryReader& r, ThreadMessageDeleteRequest& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_elem(r, v.message_id);
}

void serialize(BinaryWriter& w, const ThreadMessageDeleteBroadcast& v) {
    w.write_u64(v.thread_id);
    w.write_u64(v.message_id);
}

bool deserialize(BinaryReader& r, ThreadMessageDeleteBroadcast& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_elem(r, v.message_id);
}

// ---------------------------------------------------------------------------
// Typing and archive requests

void serialize(BinaryWriter& w, const ThreadTypingStart& v) { w.write_u64(v.thread_id); }

bool deserialize(BinaryReader& r, ThreadTypingStart& v) { return read_elem(r, v.thread_id); }

void serialize(BinaryWriter& w, const ThreadTypingBroadcast& v) {
    w.write_u64(v.thread_id);
    w.write_u32(v.user_id);
    w.write_string(v.username);
}

bool deserialize(BinaryReader& r, ThreadTypingBroadcast& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.user_id)) return false;
    return read_elem(r, v.username);
}

void serialize(BinaryWriter& w, const ThreadArchiveRequest& v) {
    w.write_u64(v.thread_id);
    w.write_bool(v.archive);
}

bool deserialize(BinaryReader& r, ThreadArchiveRequest& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_elem(r, v.archive);
}

}  // namespace quarn
