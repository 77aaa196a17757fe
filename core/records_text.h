// Records of channel text messages: sending, broadcasts, history, typing, pins, search,
// read markers, catch-up events, reactions, edits, deletes and peeks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Shared nested records

// An unsigned message carries four empty or zero fields.
struct MessageSignature {
    std::vector<uint8_t> signer_key;
    std::vector<uint8_t> signature;
    int64_t signed_at = 0;
    std::vector<uint8_t> digests;  // one 32-byte digest per attachment, concatenated
};
void serialize(BinaryWriter& w, const MessageSignature& v);
bool deserialize_signature(BinaryReader& r, MessageSignature& v);
inline bool deserialize(BinaryReader& r, MessageSignature& v) { return deserialize_signature(r, v); }

struct EmbedField {
    std::string name;
    std::string value;
    bool is_inline = false;  // wire name "inline"
};
void serialize(BinaryWriter& w, const EmbedField& v);
bool deserialize(BinaryReader& r, EmbedField& v);

struct MessageEmbed {
    std::string title;
    std::string description;
    uint32_t color = 0;  // 0xRRGGBB, 0 = the view's default
    std::string aux_text;
    std::string footer;
    std::vector<EmbedField> fields;
};
void serialize_embed(BinaryWriter& w, const MessageEmbed& v);
bool deserialize_embed(BinaryReader& r, MessageEmbed& v);
inline void serialize(BinaryWriter& w, const MessageEmbed& v) { serialize_embed(w, v); }
inline bool deserialize(BinaryReader& r, MessageEmbed& v) { return deserialize_embed(r, v); }

struct AttachmentInfo {
    uint64_t media_id = 0;
    std::string file_name;
    std::string mime_type;
    bool encrypted = false;
    std::vector<uint8_t> aux_data;
    uint64_t aux_value = 0;
};
void serialize(BinaryWriter& w, const AttachmentInfo& v);
bool deserialize(BinaryReader& r, AttachmentInfo& v);

struct ReactionInfo {
    std::string emoji;
    uint16_t count = 0;
    std::vector<uint32_t> user_ids;
};
void serialize(BinaryWriter& w, const ReactionInfo& v);
bool deserialize(BinaryReader& r, ReactionInfo& v);

struct PostRef {
    uint64_t message_id = 0;
    uint32_t author_id = 0;
    std::string author_name;
    std::string excerpt;
};
void serialize(BinaryWriter& w, const PostRef& v);
bool deserialize(BinaryReader& r, PostRef& v);

// ---------------------------------------------------------------------------
// Sending and broadcast

// Everything after encrypted_content is an optional tail; the writer always writes it whole.
struct TextMessageSend {
    uint32_t channel_id = 0;
    std::string content;  // empty in an end-to-end encrypted channel
    uint64_t reply_to_id = 0;
    std::vector<uint64_t> attachment_ids;
    std::vector<uint8_t> encrypted_content;
    std::vector<MessageEmbed> embeds;
    bool silent = false;
    uint64_t forwarded_message_id = 0;
    uint32_t forwarded_channel_id = 0;
    std::string forwarded_author;
    MessageSignature signature;
};
void serialize(BinaryWriter& w, const TextMessageSend& v);
bool deserialize(BinaryReader& r, TextMessageSend& v);

// From edited on, the tail tests look at the bytes left in the whole payload, so a broadcast
// followed by more data decodes as meant only when it carries every field.
struct TextMessageBroadcast {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    uint32_t sender_id = 0;
    std::string sender_name;
    std::string content;
    int64_t timestamp = 0;
    uint64_t reply_to_id = 0;
    std::string reply_author;
    std::string reply_excerpt;
    std::vector<AttachmentInfo> attachments;
    std::vector<uint8_t> encrypted_content;
    std::vector<ReactionInfo> reactions;
    bool edited = false;
    bool pinned = false;
    std::vector<MessageEmbed> embeds;
    int64_t edited_at = 0;
    uint64_t forwarded_message_id = 0;
    uint32_t forwarded_channel_id = 0;
    std::string forwarded_author;
    bool silent = false;
    bool from_webhook = false;
    MessageSignature signature;
    std::vector<PostRef> post_refs;
};
void serialize(BinaryWriter& w, const TextMessageBroadcast& v);
bool deserialize(BinaryReader& r, TextMessageBroadcast& v);

// ---------------------------------------------------------------------------
// History, typing, pins and search

struct TextMessageHistoryRequest {
    uint32_t channel_id = 0;
    int64_t before = 0;  // 0 = the newest page
    uint16_t limit = 0;
};
void serialize(BinaryWriter& w, const TextMessageHistoryRequest& v);
bool deserialize(BinaryReader& r, TextMessageHistoryRequest& v);

struct TextMessageHistoryResponse {
    uint32_t channel_id = 0;
    std::vector<TextMessageBroadcast> messages;  // oldest first
};
void serialize(BinaryWriter& w, const TextMessageHistoryResponse& v);
bool deserialize(BinaryReader& r, TextMessageHistoryResponse& v);

struct TypingIndicator {
    uint32_t channel_id = 0;       // 0 for a DM
    uint64_t conversation_id = 0;  // 0 for a channel
};
void serialize(BinaryWriter& w, const TypingIndicator& v);
bool deserialize(BinaryReader& r, TypingIndicator& v);

struct TypingBroadcast {
    uint32_t channel_id = 0;
    uint64_t conversation_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
void serialize(BinaryWriter& w, const TypingBroadcast& v);
bool deserialize(BinaryReader& r, TypingBroadcast& v);

// Sent as MessagePinRequest (pin) and MessageUnpinRequest (unpin).
struct MessagePinRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const MessagePinRequest& v);
bool deserialize(BinaryReader& r, MessagePinRequest& v);

struct MessagePinBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    bool pinned = false;
    std::string username;
};
void serialize(BinaryWriter& w, const MessagePinBroadcast& v);
bool deserialize(BinaryReader& r, MessagePinBroadcast& v);

struct PinnedMessagesRequest {
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const PinnedMessagesRequest& v);
bool deserialize(BinaryReader& r, PinnedMessagesRequest& v);

struct PinnedMessagesResponse {
    uint32_t channel_id = 0;
    std::vector<TextMessageBroadcast> messages;
};
void serialize(BinaryWriter& w, const PinnedMessagesResponse& v);
bool deserialize(BinaryReader& r, PinnedMessagesResponse& v);

struct MessageSearchRequest {
    uint32_t channel_id = 0;
    std::string query;
    uint16_t limit = 0;
};
void serialize(BinaryWriter& w, const MessageSearchRequest& v);
bool deserialize(BinaryReader& r, MessageSearchRequest& v);

struct MessageSearchResponse {
    std::string query;
    std::vector<TextMessageBroadcast> results;
};
void serialize(BinaryWriter& w, const MessageSearchResponse& v);
bool deserialize(BinaryReader& r, MessageSearchResponse& v);

// ---------------------------------------------------------------------------
// Read markers and catch-up

struct ChannelMarkRead {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    bool mark_unread = false;  // optional tail
};
void serialize(BinaryWriter& w, const ChannelMarkRead& v);
bool deserialize(BinaryReader& r, ChannelMarkRead& v);

struct ChannelReadMarkerEntry {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    uint32_t unread_count = 0;
};
void serialize(BinaryWriter& w, const ChannelReadMarkerEntry& v);
bool deserialize(BinaryReader& r, ChannelReadMarkerEntry& v);

struct ChannelReadMarkersSync {
    std::vector<ChannelReadMarkerEntry> markers;
};
void serialize(BinaryWriter& w, const ChannelReadMarkersSync& v);
bool deserialize(BinaryReader& r, ChannelReadMarkersSync& v);

struct ChannelReadMarkerUpdated {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const ChannelReadMarkerUpdated& v);
bool deserialize(BinaryReader& r, ChannelReadMarkerUpdated& v);

struct ChannelBacklogSinceRequest {
    uint32_t channel_id = 0;
    uint64_t after_id = 0;
    uint16_t limit = 0;
};
void serialize(BinaryWriter& w, const ChannelBacklogSinceRequest& v);
bool deserialize(BinaryReader& r, ChannelBacklogSinceRequest& v);

struct ChannelBacklogSinceResponse {
    uint32_t channel_id = 0;
    std::vector<TextMessageBroadcast> messages;  // oldest first
    bool has_more = false;
    uint64_t aux_value = 0;
};
void serialize(BinaryWriter& w, const ChannelBacklogSinceResponse& v);
bool deserialize(BinaryReader& r, ChannelBacklogSinceResponse& v);

// Not sent by this client; kept so both sides of the exchange have a codec.
struct ChannelEventsSinceRequest {
    uint32_t channel_id = 0;
    int64_t since = 0;
};
void serialize(BinaryWriter& w, const ChannelEventsSinceRequest& v);
bool deserialize(BinaryReader& r, ChannelEventsSinceRequest& v);

struct MessageEditEvent {
    uint64_t message_id = 0;
    std::string content;
    int64_t edited_at = 0;
    MessageSignature signature;  // always present
};
void serialize(BinaryWriter& w, const MessageEditEvent& v);
bool deserialize(BinaryReader& r, MessageEditEvent& v);

struct MessageDeleteEvent {
    uint64_t message_id = 0;
    int64_t timestamp = 0;
};
void serialize(BinaryWriter& w, const MessageDeleteEvent& v);
bool deserialize(BinaryReader& r, MessageDeleteEvent& v);

struct ReactionEvent {
    uint64_t message_id = 0;
    uint32_t user_id = 0;
    std::string emoji;
    int64_t timestamp = 0;
};
void serialize(BinaryWriter& w, const ReactionEvent& v);
bool deserialize(BinaryReader& r, ReactionEvent& v);

struct ChannelEventsSinceResponse {
    uint32_t channel_id = 0;
    int64_t sync_time = 0;
    std::vector<MessageEditEvent> edits;
    std::vector<MessageDeleteEvent> deletes;
    std::vector<ReactionEvent> reactions_added;
    std::vector<ReactionEvent> reactions_removed;
};
void serialize(BinaryWriter& w, const ChannelEventsSinceResponse& v);
bool deserialize(BinaryReader& r, ChannelEventsSinceResponse& v);

// ---------------------------------------------------------------------------
// Deletes and edits

struct MessageDeleteRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const MessageDeleteRequest& v);
bool deserialize(BinaryReader& r, MessageDeleteRequest& v);

struct MessageDeleteBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const MessageDeleteBroadcast& v);
bool deserialize(BinaryReader& r, MessageDeleteBroadcast& v);

struct MessageEditRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    std::string content;
    MessageSignature signature;  // optional tail
};
void serialize(BinaryWriter& w, const MessageEditRequest& v);
bool deserialize(BinaryReader& r, MessageEditRequest& v);

struct MessageEditBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    std::string content;
    int64_t edited_at = 0;       // optional tail; 0 = not given
    MessageSignature signature;  // optional tail
};
void serialize(BinaryWriter& w, const MessageEditBroadcast& v);
bool deserialize(BinaryReader& r, MessageEditBroadcast& v);

// ---------------------------------------------------------------------------
// Reactions

// No channel id travels: the server finds the message by its id.
struct ReactionAdd {
    uint64_t message_id = 0;
    std::string emoji;
};
void serialize(BinaryWriter& w, const ReactionAdd& v);
bool deserialize(BinaryReader& r, ReactionAdd& v);

struct ReactionRemove {
    uint64_t message_id = 0;
    std::string emoji;
};
void serialize(BinaryWriter& w, const ReactionRemove& v);
bool deserialize(BinaryReader& r, ReactionRemove& v);

struct ReactionBroadcast {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::string emoji;
    uint32_t user_id = 0;
    std::string username;
    bool added = false;  // false = removed
};
void serialize(BinaryWriter& w, const ReactionBroadcast& v);
bool deserialize(BinaryReader& r, ReactionBroadcast& v);

// ---------------------------------------------------------------------------
// Peeks

struct MessagePeekRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
void serialize(BinaryWriter& w, const MessagePeekRequest& v);
bool deserialize(BinaryReader& r, MessagePeekRequest& v);

constexpr uint8_t kPeekFound = 0;
constexpr uint8_t kPeekRetryLater = 2;  // any other non-zero status: not available

struct MessagePeekResponse {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    uint8_t status = 0;
    TextMessageBroadcast message;  // on the wire only when status is kPeekFound
};
void serialize(BinaryWriter& w, const MessagePeekResponse& v);
bool deserialize(BinaryReader& r, MessagePeekResponse& v);

}  // namespace quarn
