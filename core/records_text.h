// Records of channel text messages: sending, broadcasts, history, typing, pins, search,
// read markers, catch-up events, reactions, edits, deletes and peeks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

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
auto fields(RecordOf<MessageSignature> auto& v) {
    return field_list(v.signer_key, v.signature, v.signed_at, v.digests);
}

struct EmbedField {
    std::string name;
    std::string value;
    bool is_inline = false;  // wire name "inline"
};
auto fields(RecordOf<EmbedField> auto& v) { return field_list(v.name, v.value, v.is_inline); }

struct MessageEmbed {
    std::string title;
    std::string description;
    uint32_t color = 0;  // 0xRRGGBB, 0 = the view's default
    std::string aux_text;
    std::string footer;
    std::vector<EmbedField> fields;
};
auto fields(RecordOf<MessageEmbed> auto& v) {
    return field_list(v.title, v.description, v.color, v.aux_text, v.footer, v.fields);
}

struct AttachmentInfo {
    uint64_t media_id = 0;
    std::string file_name;
    std::string mime_type;
    bool encrypted = false;
    std::vector<uint8_t> aux_data;
    uint64_t aux_value = 0;
};
auto fields(RecordOf<AttachmentInfo> auto& v) {
    return field_list(v.media_id, v.file_name, v.mime_type, v.encrypted, v.aux_data, v.aux_value);
}

struct ReactionInfo {
    std::string emoji;
    uint16_t count = 0;
    std::vector<uint32_t> user_ids;
};
auto fields(RecordOf<ReactionInfo> auto& v) { return field_list(v.emoji, v.count, v.user_ids); }

struct PostRef {
    uint64_t message_id = 0;
    uint32_t author_id = 0;
    std::string author_name;
    std::string excerpt;
};
auto fields(RecordOf<PostRef> auto& v) { return field_list(v.message_id, v.author_id, v.author_name, v.excerpt); }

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
// Older senders stop after any field past encrypted_content; a lone byte is silent, not half
// an embed count.
auto fields(RecordOf<TextMessageSend> auto& v) {
    return field_list(v.channel_id, v.content, v.reply_to_id, v.attachment_ids, v.encrypted_content,
                      tail(skip_if_short(v.embeds)), tail(v.silent), tail(skip_if_short(v.forwarded_message_id)),
                      tail(skip_if_short(v.forwarded_channel_id)), tail(v.forwarded_author), tail(v.signature));
}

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
auto fields(RecordOf<TextMessageHistoryRequest> auto& v) { return field_list(v.channel_id, v.before, v.limit); }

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
auto fields(RecordOf<TypingIndicator> auto& v) { return field_list(v.channel_id, v.conversation_id); }

struct TypingBroadcast {
    uint32_t channel_id = 0;
    uint64_t conversation_id = 0;
    uint32_t user_id = 0;
    std::string username;
};
auto fields(RecordOf<TypingBroadcast> auto& v) {
    return field_list(v.channel_id, v.conversation_id, v.user_id, v.username);
}

// Sent as MessagePinRequest (pin) and MessageUnpinRequest (unpin).
struct MessagePinRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<MessagePinRequest> auto& v) { return field_list(v.channel_id, v.message_id); }

struct MessagePinBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    bool pinned = false;
    std::string username;
};
auto fields(RecordOf<MessagePinBroadcast> auto& v) {
    return field_list(v.channel_id, v.message_id, v.pinned, v.username);
}

struct PinnedMessagesRequest {
    uint32_t channel_id = 0;
};
auto fields(RecordOf<PinnedMessagesRequest> auto& v) { return field_list(v.channel_id); }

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
auto fields(RecordOf<MessageSearchRequest> auto& v) { return field_list(v.channel_id, v.query, v.limit); }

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
auto fields(RecordOf<ChannelMarkRead> auto& v) { return field_list(v.channel_id, v.message_id, tail(v.mark_unread)); }

struct ChannelReadMarkerEntry {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    uint32_t unread_count = 0;
};
auto fields(RecordOf<ChannelReadMarkerEntry> auto& v) { return field_list(v.channel_id, v.message_id, v.unread_count); }

struct ChannelReadMarkersSync {
    std::vector<ChannelReadMarkerEntry> markers;
};
auto fields(RecordOf<ChannelReadMarkersSync> auto& v) { return field_list(v.markers); }

struct ChannelReadMarkerUpdated {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<ChannelReadMarkerUpdated> auto& v) { return field_list(v.channel_id, v.message_id); }

struct ChannelBacklogSinceRequest {
    uint32_t channel_id = 0;
    uint64_t after_id = 0;
    uint16_t limit = 0;
};
auto fields(RecordOf<ChannelBacklogSinceRequest> auto& v) { return field_list(v.channel_id, v.after_id, v.limit); }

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
auto fields(RecordOf<ChannelEventsSinceRequest> auto& v) { return field_list(v.channel_id, v.since); }

struct MessageEditEvent {
    uint64_t message_id = 0;
    std::string content;
    int64_t edited_at = 0;
    MessageSignature signature;  // always present
};
auto fields(RecordOf<MessageEditEvent> auto& v) {
    return field_list(v.message_id, v.content, v.edited_at, v.signature);
}

struct MessageDeleteEvent {
    uint64_t message_id = 0;
    int64_t timestamp = 0;
};
auto fields(RecordOf<MessageDeleteEvent> auto& v) { return field_list(v.message_id, v.timestamp); }

struct ReactionEvent {
    uint64_t message_id = 0;
    uint32_t user_id = 0;
    std::string emoji;
    int64_t timestamp = 0;
};
auto fields(RecordOf<ReactionEvent> auto& v) { return field_list(v.message_id, v.user_id, v.emoji, v.timestamp); }

struct ChannelEventsSinceResponse {
    uint32_t channel_id = 0;
    int64_t sync_time = 0;
    std::vector<MessageEditEvent> edits;
    std::vector<MessageDeleteEvent> deletes;
    std::vector<ReactionEvent> reactions_added;
    std::vector<ReactionEvent> reactions_removed;
};
auto fields(RecordOf<ChannelEventsSinceResponse> auto& v) {
    return field_list(v.channel_id, v.sync_time, v.edits, v.deletes, v.reactions_added, v.reactions_removed);
}

// ---------------------------------------------------------------------------
// Deletes and edits

struct MessageDeleteRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<MessageDeleteRequest> auto& v) { return field_list(v.channel_id, v.message_id); }

struct MessageDeleteBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<MessageDeleteBroadcast> auto& v) { return field_list(v.channel_id, v.message_id); }

struct MessageEditRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    std::string content;
    MessageSignature signature;  // optional tail
};
auto fields(RecordOf<MessageEditRequest> auto& v) {
    return field_list(v.channel_id, v.message_id, v.content, tail(v.signature));
}

struct MessageEditBroadcast {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    std::string content;
    int64_t edited_at = 0;       // optional tail; 0 = not given
    MessageSignature signature;  // optional tail
};
// 1 to 7 bytes after the content are left to the signature, which then fails.
auto fields(RecordOf<MessageEditBroadcast> auto& v) {
    return field_list(v.channel_id, v.message_id, v.content, tail(skip_if_short(v.edited_at)), tail(v.signature));
}

// ---------------------------------------------------------------------------
// Reactions

// No channel id travels: the server finds the message by its id.
struct ReactionAdd {
    uint64_t message_id = 0;
    std::string emoji;
};
auto fields(RecordOf<ReactionAdd> auto& v) { return field_list(v.message_id, v.emoji); }

struct ReactionRemove {
    uint64_t message_id = 0;
    std::string emoji;
};
auto fields(RecordOf<ReactionRemove> auto& v) { return field_list(v.message_id, v.emoji); }

struct ReactionBroadcast {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::string emoji;
    uint32_t user_id = 0;
    std::string username;
    bool added = false;  // false = removed
};
auto fields(RecordOf<ReactionBroadcast> auto& v) {
    return field_list(v.message_id, v.channel_id, v.emoji, v.user_id, v.username, v.added);
}

// ---------------------------------------------------------------------------
// Peeks

struct MessagePeekRequest {
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
};
auto fields(RecordOf<MessagePeekRequest> auto& v) { return field_list(v.channel_id, v.message_id); }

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
