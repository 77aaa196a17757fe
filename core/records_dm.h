// Records of end-to-end encrypted direct messages: conversations, delivery, receipts,
// pins, reactions and DM threads. Message texts travel only as sealed ciphertexts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"
#include "core/records_text.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Nested records

struct DmConversationDescriptor {
    uint64_t conversation_id = 0;
    std::vector<uint32_t> participant_ids;  // the own user included
    std::vector<std::string> participant_names;  // in the order of participant_ids
    bool is_group = false;
    std::vector<uint8_t> wrapped_key;  // group only: the group key wrapped for the receiver
    uint32_t key_sender_id = 0;  // group only: whose X25519 key wrapped it
    bool pinned = false;
};
auto fields(RecordOf<DmConversationDescriptor> auto& v) {
    return field_list(v.conversation_id, v.participant_ids, v.participant_names, v.is_group, v.wrapped_key,
                      v.key_sender_id, v.pinned);
}

// Travels alone and as the element of DmHistorySync.
struct DmDeliver {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    uint32_t sender_id = 0;
    std::string sender_name;
    std::vector<uint8_t> ciphertext;  // nonce 12 + ciphertext + tag 16
    int64_t timestamp = 0;
    uint64_t reply_to_id = 0;
    std::vector<AttachmentInfo> attachments;
    std::vector<ReactionInfo> reactions;
};
auto fields(RecordOf<DmDeliver> auto& v) {
    return field_list(v.conversation_id, v.message_id, v.sender_id, v.sender_name, v.ciphertext, v.timestamp,
                      v.reply_to_id, v.attachments, v.reactions);
}

struct DmThreadDescriptor {
    uint64_t thread_id = 0;
    uint64_t conversation_id = 0;
    uint64_t parent_message_id = 0;
    std::string name;
    uint32_t creator_id = 0;
    std::string creator_name;
    int64_t created_at = 0;
    int64_t last_message_at = 0;
    uint32_t message_count = 0;
};
auto fields(RecordOf<DmThreadDescriptor> auto& v) {
    return field_list(v.thread_id, v.conversation_id, v.parent_message_id, v.name, v.creator_id, v.creator_name,
                      v.created_at, v.last_message_at, v.message_count);
}

// Travels alone and as the element of DmThreadMessageHistoryResponse.
struct DmThreadMessageBroadcast {
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
    uint64_t conversation_id = 0;
    uint32_t sender_id = 0;
    std::string sender_name;
    std::vector<uint8_t> ciphertext;
    int64_t timestamp = 0;
    uint64_t reply_to_id = 0;
};
auto fields(RecordOf<DmThreadMessageBroadcast> auto& v) {
    return field_list(v.thread_id, v.message_id, v.conversation_id, v.sender_id, v.sender_name, v.ciphertext,
                      v.timestamp, v.reply_to_id);
}

// ---------------------------------------------------------------------------
// Conversations and messages

struct DmConversationCreate {
    std::vector<uint32_t> participant_ids;  // the other members
    std::vector<std::vector<uint8_t>> wrapped_keys;  // group only, one per participant
};
auto fields(RecordOf<DmConversationCreate> auto& v) { return field_list(v.participant_ids, v.wrapped_keys); }

struct DmConversationCreated {
    bool success = false;
    uint64_t conversation_id = 0;
    std::vector<uint32_t> participant_ids;
    std::string error;
};
auto fields(RecordOf<DmConversationCreated> auto& v) {
    return field_list(v.success, v.conversation_id, v.participant_ids, v.error);
}

struct DmConversationListResponse {
    std::vector<DmConversationDescriptor> conversations;
};
auto fields(RecordOf<DmConversationListResponse> auto& v) { return field_list(v.conversations); }

struct DmSend {
    uint64_t conversation_id = 0;
    std::vector<uint8_t> ciphertext;
    int64_t timestamp = 0;
    uint64_t reply_to_id = 0;
    std::vector<uint64_t> attachment_ids;
};
auto fields(RecordOf<DmSend> auto& v) {
    return field_list(v.conversation_id, v.ciphertext, v.timestamp, v.reply_to_id, v.attachment_ids);
}

struct DmAck {
    uint64_t message_id = 0;
};
auto fields(RecordOf<DmAck> auto& v) { return field_list(v.message_id); }

struct DmHistorySync {
    std::vector<DmDeliver> messages;
};
auto fields(RecordOf<DmHistorySync> auto& v) { return field_list(v.messages); }

struct DmReadReceipt {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<DmReadReceipt> auto& v) { return field_list(v.conversation_id, v.message_id); }

struct DmReadReceiptSync {
    uint64_t conversation_id = 0;
    uint32_t user_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<DmReadReceiptSync> auto& v) { return field_list(v.conversation_id, v.user_id, v.message_id); }

struct DmConversationPin {
    uint64_t conversation_id = 0;
    bool pinned = false;
};
auto fields(RecordOf<DmConversationPin> auto& v) { return field_list(v.conversation_id, v.pinned); }

// ---------------------------------------------------------------------------
// Reactions

struct DmReactionAdd {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji;
};
auto fields(RecordOf<DmReactionAdd> auto& v) { return field_list(v.conversation_id, v.message_id, v.emoji); }

struct DmReactionRemove {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji;
};
auto fields(RecordOf<DmReactionRemove> auto& v) { return field_list(v.conversation_id, v.message_id, v.emoji); }

struct DmReactionBroadcast {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji;
    uint32_t user_id = 0;
    std::string username;
    bool added = false;  // u8 on the wire, any non-zero value is added
};
auto fields(RecordOf<DmReactionBroadcast> auto& v) {
    return field_list(v.conversation_id, v.message_id, v.emoji, v.user_id, v.username, v.added);
}

// ---------------------------------------------------------------------------
// DM threads

struct DmThreadCreateRequest {
    uint64_t conversation_id = 0;
    uint64_t parent_message_id = 0;
    std::string name;
};
auto fields(RecordOf<DmThreadCreateRequest> auto& v) {
    return field_list(v.conversation_id, v.parent_message_id, v.name);
}

// The descriptor is present even on failure.
struct DmThreadCreateResponse {
    bool success = false;
    std::string error;
    DmThreadDescriptor thread;
};
auto fields(RecordOf<DmThreadCreateResponse> auto& v) { return field_list(v.success, v.error, v.thread); }

struct DmThreadListRequest {
    uint64_t conversation_id = 0;
};
auto fields(RecordOf<DmThreadListRequest> auto& v) { return field_list(v.conversation_id); }

struct DmThreadListResponse {
    uint64_t conversation_id = 0;
    std::vector<DmThreadDescriptor> threads;
};
auto fields(RecordOf<DmThreadListResponse> auto& v) { return field_list(v.conversation_id, v.threads); }

struct DmThreadDeleteBroadcast {
    uint64_t thread_id = 0;
    uint64_t conversation_id = 0;
};
auto fields(RecordOf<DmThreadDeleteBroadcast> auto& v) { return field_list(v.thread_id, v.conversation_id); }

struct DmThreadMessageSend {
    uint64_t thread_id = 0;
    std::vector<uint8_t> ciphertext;
    uint64_t reply_to_id = 0;
};
auto fields(RecordOf<DmThreadMessageSend> auto& v) { return field_list(v.thread_id, v.ciphertext, v.reply_to_id); }

struct DmThreadMessageHistoryRequest {
    uint64_t thread_id = 0;
    int64_t before = 0;  // 0 = newest
    uint16_t limit = 0;
};
auto fields(RecordOf<DmThreadMessageHistoryRequest> auto& v) { return field_list(v.thread_id, v.before, v.limit); }

struct DmThreadMessageHistoryResponse {
    uint64_t thread_id = 0;
    std::vector<DmThreadMessageBroadcast> messages;
};
auto fields(RecordOf<DmThreadMessageHistoryResponse> auto& v) { return field_list(v.thread_id, v.messages); }

// Dispatched on its type alone; the codec keeps both sides complete.
struct DmThreadTypingBroadcast {
    uint64_t thread_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
auto fields(RecordOf<DmThreadTypingBroadcast> auto& v) { return field_list(v.thread_id, v.user_id, v.username); }

// ---------------------------------------------------------------------------
// Records this client neither sends nor reads

struct DmThreadDeleteRequest {
    uint64_t thread_id = 0;
};
auto fields(RecordOf<DmThreadDeleteRequest> auto& v) { return field_list(v.thread_id); }

struct DmThreadTypingStart {
    uint64_t thread_id = 0;
};
auto fields(RecordOf<DmThreadTypingStart> auto& v) { return field_list(v.thread_id); }

}  // namespace quarn
