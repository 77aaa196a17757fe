// Records of end-to-end encrypted direct messages: conversations, delivery, receipts,
// pins, reactions and DM threads. Message texts travel only as sealed ciphertexts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"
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
void serialize(BinaryWriter& w, const DmConversationDescriptor& v);
bool deserialize(BinaryReader& r, DmConversationDescriptor& v);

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
void serialize(BinaryWriter& w, const DmDeliver& v);
bool deserialize(BinaryReader& r, DmDeliver& v);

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
void serialize(BinaryWriter& w, const DmThreadDescriptor& v);
bool deserialize(BinaryReader& r, DmThreadDescriptor& v);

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
void serialize(BinaryWriter& w, const DmThreadMessageBroadcast& v);
bool deserialize(BinaryReader& r, DmThreadMessageBroadcast& v);

// ---------------------------------------------------------------------------
// Conversations and messages

struct DmConversationCreate {
    std::vector<uint32_t> participant_ids;  // the other members
    std::vector<std::vector<uint8_t>> wrapped_keys;  // group only, one per participant
};
void serialize(BinaryWriter& w, const DmConversationCreate& v);
bool deserialize(BinaryReader& r, DmConversationCreate& v);

struct DmConversationCreated {
    bool success = false;
    uint64_t conversation_id = 0;
    std::vector<uint32_t> participant_ids;
    std::string error;
};
void serialize(BinaryWriter& w, const DmConversationCreated& v);
bool deserialize(BinaryReader& r, DmConversationCreated& v);

struct DmConversationListResponse {
    std::vector<DmConversationDescriptor> conversations;
};
void serialize(BinaryWriter& w, const DmConversationListResponse& v);
bool deserialize(BinaryReader& r, DmConversationListResponse& v);

struct DmSend {
    uint64_t conversation_id = 0;
    std::vector<uint8_t> ciphertext;
    int64_t timestamp = 0;
    uint64_t reply_to_id = 0;
    std::vector<uint64_t> attachment_ids;
};
void serialize(BinaryWriter& w, const DmSend& v);
bool deserialize(BinaryReader& r, DmSend& v);

struct DmAck {
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const DmAck& v);
bool deserialize(BinaryReader& r, DmAck& v);

struct DmHistorySync {
    std::vector<DmDeliver> messages;
};
void serialize(BinaryWriter& w, const DmHistorySync& v);
bool deserialize(BinaryReader& r, DmHistorySync& v);

struct DmReadReceipt {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const DmReadReceipt& v);
bool deserialize(BinaryReader& r, DmReadReceipt& v);

struct DmReadReceiptSync {
    uint64_t conversation_id = 0;
    uint32_t user_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const DmReadReceiptSync& v);
bool deserialize(BinaryReader& r, DmReadReceiptSync& v);

struct DmConversationPin {
    uint64_t conversation_id = 0;
    bool pinned = false;
};
void serialize(BinaryWriter& w, const DmConversationPin& v);
bool deserialize(BinaryReader& r, DmConversationPin& v);

// ---------------------------------------------------------------------------
// Reactions

struct DmReactionAdd {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji;
};
void serialize(BinaryWriter& w, const DmReactionAdd& v);
bool deserialize(BinaryReader& r, DmReactionAdd& v);

struct DmReactionRemove {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji;
};
void serialize(BinaryWriter& w, const DmReactionRemove& v);
bool deserialize(BinaryReader& r, DmReactionRemove& v);

struct DmReactionBroadcast {
    uint64_t conversation_id = 0;
    uint64_t message_id = 0;
    std::string emoji;
    uint32_t user_id = 0;
    std::string username;
    bool added = false;  // u8 on the wire, any non-zero value is added
};
void serialize(BinaryWriter& w, const DmReactionBroadcast& v);
bool deserialize(BinaryReader& r, DmReactionBroadcast& v);

// ---------------------------------------------------------------------------
// DM threads

struct DmThreadCreateRequest {
    uint64_t conversation_id = 0;
    uint64_t parent_message_id = 0;
    std::string name;
};
void serialize(BinaryWriter& w, const DmThreadCreateRequest& v);
bool deserialize(BinaryReader& r, DmThreadCreateRequest& v);

// The descriptor is present even on failure.
struct DmThreadCreateResponse {
    bool success = false;
    std::string error;
    DmThreadDescriptor thread;
};
void serialize(BinaryWriter& w, const DmThreadCreateResponse& v);
bool deserialize(BinaryReader& r, DmThreadCreateResponse& v);

struct DmThreadListRequest {
    uint64_t conversation_id = 0;
};
void serialize(BinaryWriter& w, const DmThreadListRequest& v);
bool deserialize(BinaryReader& r, DmThreadListRequest& v);

struct DmThreadListResponse {
    uint64_t conversation_id = 0;
    std::vector<DmThreadDescriptor> threads;
};
void serialize(BinaryWriter& w, const DmThreadListResponse& v);
bool deserialize(BinaryReader& r, DmThreadListResponse& v);

struct DmThreadDeleteBroadcast {
    uint64_t thread_id = 0;
    uint64_t conversation_id = 0;
};
void serialize(BinaryWriter& w, const DmThreadDeleteBroadcast& v);
bool deserialize(BinaryReader& r, DmThreadDeleteBroadcast& v);

struct DmThreadMessageSend {
    uint64_t thread_id = 0;
    std::vector<uint8_t> ciphertext;
    uint64_t reply_to_id = 0;
};
void serialize(BinaryWriter& w, const DmThreadMessageSend& v);
bool deserialize(BinaryReader& r, DmThreadMessageSend& v);

struct DmThreadMessageHistoryRequest {
    uint64_t thread_id = 0;
    int64_t before = 0;  // 0 = newest
    uint16_t limit = 0;
};
void serialize(BinaryWriter& w, const DmThreadMessageHistoryRequest& v);
bool deserialize(BinaryReader& r, DmThreadMessageHistoryRequest& v);

struct DmThreadMessageHistoryResponse {
    uint64_t thread_id = 0;
    std::vector<DmThreadMessageBroadcast> messages;
};
void serialize(BinaryWriter& w, const DmThreadMessageHistoryResponse& v);
bool deserialize(BinaryReader& r, DmThreadMessageHistoryResponse& v);

// Dispatched on its type alone; the codec keeps both sides complete.
struct DmThreadTypingBroadcast {
    uint64_t thread_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
void serialize(BinaryWriter& w, const DmThreadTypingBroadcast& v);
bool deserialize(BinaryReader& r, DmThreadTypingBroadcast& v);

// ---------------------------------------------------------------------------
// Records this client neither sends nor reads

struct DmThreadDeleteRequest {
    uint64_t thread_id = 0;
};
void serialize(BinaryWriter& w, const DmThreadDeleteRequest& v);
bool deserialize(BinaryReader& r, DmThreadDeleteRequest& v);

struct DmThreadTypingStart {
    uint64_t thread_id = 0;
};
void serialize(BinaryWriter& w, const DmThreadTypingStart& v);
bool deserialize(BinaryReader& r, DmThreadTypingStart& v);

}  // namespace quarn
