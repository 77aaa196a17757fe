/*
 * Builds the associated data that ties sealed blobs to their context, and seals or opens a group
 * key between two X25519 key holders. Text forms share one formatter; the media form is binary
 * with fixed offsets. Both group-key directions derive their key through the same helper and wipe
 * it after use.
 */
#include "core/crypto_aad.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cstring>
#include <initializer_list>

#include "core/crypto.h"
#include "core/crypto_labels.h"

namespace quarn::crypto {

namespace {

// Channel 7 and sender 42 give "quarn-ch1|7|42". Both ends must pass equal numbers in the same
// order, or the tag check fails on opening.
std::string text_aad(std::string_view label, std::initializer_list<uint64_t> numbers) {
    std::string out(label);
    bool first = true;
    for (uint64_t n : numbers) {
        if (!first) out.push_back('|');
        first = false;
        // The largest uint64_t has exactly 20 digits, so to_chars cannot run out of room; it
        // writes no terminator, hence the append by range.
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        out.append(digits, end);
    }
    return out;
}

void put_u32_le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Each side combines its own private key with the other's public key and gets the same secret, so
// sealing and opening reach the same key. Empty on failure.
std::vector<uint8_t> wrapping_key(const std::vector<uint8_t>& own_private, const std::vector<uint8_t>& peer_public) {
    std::vector<uint8_t> secret = x25519_shared_secret(own_private, peer_public);
    if (secret.empty()) return {};
    std::vector<uint8_t> key = derive_aes_key(secret, labels::kGroupWrapInfo);
    // Freeing a vector does not clear its memory, so the raw secret is wiped first.
    OPENSSL_cleanse(secret.data(), secret.size());
    return key;
}

}  // namespace

std::string channel_message_aad(uint32_t channel_id, uint32_t sender_id) {
    return text_aad(labels::kChannelMessageAad, {channel_id, sender_id});
}

std::string dm_message_aad(uint64_t conversation_id, uint32_t sender_id) {
    return text_aad(labels::kDmMessageAad, {conversation_id, sender_id});
}

std::string p2p_signal_aad(uint64_t conversation_id, uint32_t sender_id, uint32_t receiver_id, uint32_t link_id) {
    return text_aad(labels::kP2pSignalAad, {conversation_id, sender_id, receiver_id, link_id});
}

std::string voice_key_wrap_aad(uint32_t channel_id, uint32_t key_generation) {
    return text_aad(labels::kVoiceKeyWrapAad, {channel_id, key_generation});
}

uint8_t* voice_packet_aad_into(uint8_t* dst, const uint8_t* token, uint32_t first, uint32_t second, uint8_t flags) {
    // 11 + 16 + 4 + 4 + 1 = 36; the offsets 11, 27, 31 and 35 below depend on the label's 11
    // bytes.
    static_assert(labels::kMediaPacketAad.size() + 16 + 4 + 4 + 1 == kVoicePacketAadSize);
    std::memcpy(dst, labels::kMediaPacketAad.data(), labels::kMediaPacketAad.size());
    std::memcpy(dst + 11, token, 16);
    put_u32_le(dst + 27, first);
    put_u32_le(dst + 31, second);
    dst[35] = flags;
    return dst;
}

std::string voice_packet_aad(const uint8_t* token, uint32_t first, uint32_t second, uint8_t flags) {
    uint8_t buf[kVoicePacketAadSize];
    voice_packet_aad_into(buf, token, first, second, flags);
    return std::string(reinterpret_cast<const char*>(buf), sizeof buf);
}

std::vector<uint8_t> encrypt_group_key_for_recipient(const std::vector<uint8_t>& group_key,
                                                     const std::vector<uint8_t>& own_private,
                                                     const std::vector<uint8_t>& recipient_public) {
    std::vector<uint8_t> key = wrapping_key(own_private, recipient_public);
    if (key.empty()) return {};
    std::vector<uint8_t> wrapped = aes256gcm_encrypt(key, group_key, {});
    OPENSSL_cleanse(key.data(), key.size());
    return wrapped;
}

std::vector<uint8_t> decrypt_group_key(const std::vector<uint8_t>& wrapped, const std::vector<uint8_t>& own_private,
                                       const std::vector<uint8_t>& sender_public) {
    std::vector<uint8_t> key = wrapping_key(own_private, sender_public);
    if (key.empty()) return {};
    // A wrong key or altered blob gives an empty result; the key is wiped then too.
    std::vector<uint8_t> group_key = aes256gcm_decrypt(key, wrapped, {});
    OPENSSL_cleanse(key.data(), key.size());
    return group_key;
}

std::vector<uint8_t> derive_voice_key(const SessionToken& token) {
    return derive_aes_key(std::vector<uint8_t>(token.begin(), token.end()), labels::kVoiceTransportInfo);
}

}  // namespace quarn::crypto
