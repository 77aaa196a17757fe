#include "core/records_dm.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Nested records

void serialize(BinaryWriter& w, const DmConversationDescriptor& v) {
    w.write_u64(v.conversation_id);
    write_list(w, v.participant_ids);
    write_list(w, v.participant_names);
    w.write_bool(v.is_group);
    w.write_bytes(v.wrapped_key);
    w.write_u32(v.key_sender_id);
    w.write_bool(v.pinned);
}

bool deserialize(BinaryReader& r, DmConversationDescriptor& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_list(r, v.participant_ids)) return false;
    if (!read_list(r, v.participant_names)) return false;
    if (!read_elem(r, v.is_group)) return false;
    if (!read_elem(r, v.wrapped_key)) return false;
    if (!read_elem(r, v.key_sender_id)) return false;
    return read_elem(r, v.pinned);
}

void serialize(BinaryWriter& w, const DmDeliver& v) {
    w.write_u64(v.conversation_id);
    w.write_u64(v.message_id);
    w.write_u32(v.sender_id);
    w.write_string(v.sender_name);
    w.write_bytes(v.ciphertext);
    w.write_i64(v.timestamp);
    w.write_u64(v.reply_to_id);
    write_list(w, v.attachments);
    write_list(w, v.reactions);
}

bool deserialize(BinaryReader& r, DmDeliver& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.sender_id)) return false;
    if (!read_elem(r, v.sender_name)) return false;
    if (!read_elem(r, v.ciphertext)) return false;
    if (!read_elem(r, v.timestamp)) return false;
    if (!read_elem(r, v.reply_to_id)) return false;
    if (!read_list(r, v.attachments)) return false;
    return read_list(r, v.reactions);
}

void serialize(BinaryWriter& w, const DmThreadDescriptor& v) {
    w.write_u64(v.thread_id);
    w.write_u64(v.conversation_id);
    w.write_u64(v.parent_message_id);
    w.write_string(v.name);
    w.write_u32(v.creator_id);
    w.write_string(v.creator_name);
    w.write_i64(v.created_at);
    w.write_i64(v.last_message_at);
    w.write_u32(v.message_count);
}

bool deserialize(BinaryReader& r, DmThreadDescriptor& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.parent_message_id)) return false;
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.creator_id)) return false;
    if (!read_elem(r, v.creator_name)) return false;
    if (!read_elem(r, v.created_at)) return false;
    if (!read_elem(r, v.last_message_at)) return false;
    return read_elem(r, v.message_count);
}

void serialize(BinaryWriter& w, const DmThreadMessageBroadcast& v) {
    w.write_u64(v.thread_id);
    w.write_u64(v.message_id);
    w.write_u64(v.conversation_id);
    w.write_u32(v.sender_id);
    w.write_string(v.sender_name);
    w.write_bytes(v.ciphertext);
    w.write_i64(v.timestamp);
    w.write_u64(v.reply_to_id);
}

bool deserialize(BinaryReader& r, DmThreadMessageBroadcast& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.sender_id)) return false;
    if (!read_elem(r, v.sender_name)) return false;
    if (!read_elem(r, v.ciphertext)) return false;
    if (!read_elem(r, v.timestamp)) return false;
    return read_elem(r, v.reply_to_id);
}

// ---------------------------------------------------------------------------
// Conversations and messages

void serialize(BinaryWriter& w, const DmConversationCreate& v) {
    write_list(w, v.participant_ids);
    write_list(w, v.wrapped_keys);
}

bool deserialize(BinaryReader& r, DmConversationCreate& v) {
    if (!read_list(r, v.participant_ids)) return false;
    return read_list(r, v.wrapped_keys);
}

void serialize(BinaryWriter& w, const DmConversationCreated& v) {
    w.write_bool(v.success);
    w.write_u64(v.conversation_id);
    write_list(w, v.participant_ids);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, DmConversationCreated& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_list(r, v.participant_ids)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const DmConversationListResponse& v) { write_list(w, v.conversations); }

bool deserialize(BinaryReader& r, DmConversationListResponse& v) { return read_list(r, v.conversations); }

void serialize(BinaryWriter& w, const DmSend& v) {
    w.write_u64(v.conversation_id);
    w.write_bytes(v.ciphertext);
    w.write_i64(v.timestamp);
    w.write_u64(v.reply_to_id);
    write_list(w, v.attachment_ids);
}

bool deserialize(BinaryReader& r, DmSend& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.ciphertext)) return false;
    if (!read_elem(r, v.timestamp)) return false;
    if (!read_elem(r, v.reply_to_id)) return false;
    return read_list(r, v.attachment_ids);
}

void serialize(BinaryWriter& w, const DmAck& v) { w.write_u64(v.message_id); }

bool deserialize(BinaryReader& r, DmAck& v) { return read_elem(r, v.message_id); }

void serialize(BinaryWriter& w, const DmHistorySync& v) { write_list(w, v.messages); }

bool deserialize(BinaryReader& r, DmHistorySync& v) { return read_list(r, v.messages); }

void serialize(BinaryWriter& w, const DmReadReceipt& v) {
    w.write_u64(v.conversation_id);
    w.write_u64(v.message_id);
}

bool deserialize(BinaryReader& r, DmReadReceipt& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    return read_elem(r, v.message_id);
}

void serialize(BinaryWriter& w, const DmReadReceiptSync& v) {
    w.write_u64(v.conversation_id);
    w.write_u32(v.user_id);
    w.write_u64(v.message_id);
}

bool deserialize(BinaryReader& r, DmReadReceiptSync& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.user_id)) return false;
    return read_elem(r, v.message_id);
}

void serialize(BinaryWriter& w, const DmConversationPin& v) {
    w.write_u64(v.conversation_id);
    w.write_bool(v.pinned);
}

bool deserialize(BinaryReader& r, DmConversationPin& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    return read_elem(r, v.pinned);
}

// ---------------------------------------------------------------------------
// Reactions

void serialize(BinaryWriter& w, const DmReactionAdd& v) {
    w.write_u64(v.conversation_id);
    w.write_u64(v.message_id);
    w.write_string(v.emoji);
}

bool deserialize(BinaryReader& r, DmReactionAdd& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    return read_elem(r, v.emoji);
}

void serialize(BinaryWriter& w, const DmReactionRemove& v) {
    w.write_u64(v.conversation_id);
    w.write_u64(v.message_id);
    w.write_string(v.emoji);
}

bool deserialize(BinaryReader& r, DmReactionRemove& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    return read_elem(r, v.emoji);
}

void serialize(BinaryWriter& w, const DmReactionBroadcast& v) {
    w.write_u64(v.conversation_id);
    w.write_u64(v.message_id);
    w.write_string(v.emoji);
    w.write_u32(v.user_id);
    w.write_string(v.username);
    w.write_bool(v.added);
}

bool deserialize(BinaryReader& r, DmReactionBroadcast& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.emoji)) return false;
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.username)) return false;
    return read_elem(r, v.added);
}

// ---------------------------------------------------------------------------
// DM threads

void serialize(BinaryWriter& w, const DmThreadCreateRequest& v) {
    w.write_u64(v.conversation_id);
    w.write_u64(v.parent_message_id);
    w.write_string(v.name);
}

bool deserialize(BinaryReader& r, DmThreadCreateRequest& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.parent_message_id)) return false;
    return read_elem(r, v.name);
}

void serialize(BinaryWriter& w, const DmThreadCreateResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
    serialize(w, v.thread);
}

bool deserialize(BinaryReader& r, DmThreadCreateResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.error)) return false;
    return deserialize(r, v.thread);
}

void serialize(BinaryWriter& w, const DmThreadListRequest& v) { w.write_u64(v.conversation_id); }

bool deserialize(BinaryReader& r, DmThreadListRequest& v) { return read_elem(r, v.conversation_id); }

void serialize(BinaryWriter& w, const DmThreadListResponse& v) {
    w.write_u64(v.conversation_id);
    write_list(w, v.threads);
}

bool deserialize(BinaryReader& r, DmThreadListResponse& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    return read_list(r, v.threads);
}

void serialize(BinaryWriter& w, const DmThreadDeleteBroadcast& v) {
    w.write_u64(v.thread_id);
    w.write_u64(v.conversation_id);
}

bool deserialize(BinaryReader& r, DmThreadDeleteBroadcast& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_elem(r, v.conversation_id);
}

void serialize(BinaryWriter& w, const DmThreadMessageSend& v) {
    w.write_u64(v.thread_id);
    w.write_bytes(v.ciphertext);
    w.write_u64(v.reply_to_id);
}

bool deserialize(BinaryReader& r, DmThreadMessageSend& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.ciphertext)) return false;
    return read_elem(r, v.reply_to_id);
}

void serialize(BinaryWriter& w, const DmThreadMessageHistoryRequest& v) {
    w.write_u64(v.thread_id);
    w.write_i64(v.before);
    w.write_u16(v.limit);
}

bool deserialize(BinaryReader& r, DmThreadMessageHistoryRequest& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.before)) return false;
    return read_elem(r, v.limit);
}

void serialize(BinaryWriter& w, const DmThreadMessageHistoryResponse& v) {
    w.write_u64(v.thread_id);
    write_list(w, v.messages);
}

bool deserialize(BinaryReader& r, DmThreadMessageHistoryResponse& v) {
    if (!read_elem(r, v.thread_id)) return false;
    return read_list(r, v.messages);
}

void serialize(BinaryWriter& w, const DmThreadTypingBroadcast& v) {
    w.write_u64(v.thread_id);
    w.write_u32(v.user_id);
    w.write_string(v.username);
}

bool deserialize(BinaryReader& r, DmThreadTypingBroadcast& v) {
    if (!read_elem(r, v.thread_id)) return false;
    if (!read_elem(r, v.user_id)) return false;
    return read_elem(r, v.username);
}

// ---------------------------------------------------------------------------
// Records this client neither sends nor reads

void serialize(BinaryWriter& w, const DmThreadDeleteRequest& v) { w.write_u64(v.thread_id); }

bool deserialize(BinaryReader& r, DmThreadDeleteRequest& v) { return read_elem(r, v.thread_id); }

void serialize(BinaryWriter& w, const DmThreadTypingStart& v) { w.write_u64(v.thread_id); }

bool deserialize(BinaryReader& r, DmThreadTypingStart& v) { return read_elem(r, v.thread_id); }

}  // namespace quarn
