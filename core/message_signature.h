// The bytes an Ed25519 message signature covers, and the check of a received message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records_text.h"

namespace quarn {

// Domain label, channel, sender, reply-to id, message id (0 for a new message, the message's
// own id for an edit), signing time, text and the concatenated 32-byte attachment digests,
// written as wire fields. 54 bytes plus the text for a message without attachments.
std::vector<uint8_t> message_signature_payload(uint32_t channel_id, uint32_t sender_id, uint64_t reply_to_id,
                                               uint64_t message_id, int64_t signed_at, const std::string& content,
                                               const std::vector<uint8_t>& digests);

// True only when `signature` is valid under the key it carries itself, over the message's
// fields. `message_id` is the message's id when it is marked edited, else 0; `content` is the
// plaintext. Whether the key belongs to the sender is for the signing-key book to judge.
bool verify_message_signature(const MessageSignature& signature, uint32_t channel_id, uint32_t sender_id,
                              uint64_t reply_to_id, uint64_t message_id, const std::string& content,
                              size_t attachment_count);

// The check of a received channel message: its id counts only once the message is edited.
inline bool verify_message_signature(const TextMessageBroadcast& m) {
    return verify_message_signature(m.signature, m.channel_id, m.sender_id, m.reply_to_id, m.edited ? m.message_id : 0,
                                    m.content, m.attachments.size());
}

}  // namespace quarn
