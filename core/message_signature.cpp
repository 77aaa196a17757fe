/*
 * Builds the byte string that a message signature covers, and checks a received signature by
 * rebuilding that string from the message's own fields. Because the check goes through the same
 * builder, a changed field, width or order there breaks verification of signatures made over the
 * former layout.
 */
#include "core/message_signature.h"

#include "core/crypto.h"
#include "core/crypto_labels.h"

namespace quarn {

std::vector<uint8_t> message_signature_payload(uint32_t channel_id, uint32_t sender_id, uint64_t reply_to_id,
                                               uint64_t message_id, int64_t signed_at, const std::string& content,
                                               const std::vector<uint8_t>& digests) {
    BinaryWriter w;
    w.buffer.reserve(54 + content.size() + digests.size());
    w.write_string(std::string(crypto::labels::kMessageSignatureDomain));
    w.write_u32(channel_id);
    w.write_u32(sender_id);
    w.write_u64(reply_to_id);
    w.write_u64(message_id);
    w.write_i64(signed_at);
    w.write_string(content);
    w.write_bytes(digests);
    return std::move(w.buffer);
}

bool verify_message_signature(const MessageSignature& signature, uint32_t channel_id, uint32_t sender_id,
                              uint64_t reply_to_id, uint64_t message_id, const std::string& content,
                              size_t attachment_count) {
    if (signature.signature.empty()) return false;
    // Each attachment has one 32-byte digest, so two attachments need exactly 64 bytes. This ties
    // the signed digests to the attachment count, which is not itself written to the payload.
    if (signature.digests.size() != attachment_count * 32) return false;
    // The signing time and digests come from the signature record, the other fields from the
    // caller.
    const std::vector<uint8_t> payload = message_signature_payload(channel_id, sender_id, reply_to_id, message_id,
                                                                   signature.signed_at, content, signature.digests);
    return crypto::ed25519_verify(signature.signer_key, payload, signature.signature);
}

}  // namespace quarn
