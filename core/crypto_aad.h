// Associated data that binds each sealed blob to where it belongs, the wrapping of a group key
// for one recipient, and the voice transport key of a session token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn::crypto {

// Text AAD: the label (ending in '|') then the numbers in decimal, separated by '|'.
std::string channel_message_aad(uint32_t channel_id, uint32_t sender_id);
std::string dm_message_aad(uint64_t conversation_id, uint32_t sender_id);
std::string p2p_signal_aad(uint64_t conversation_id, uint32_t sender_id, uint32_t receiver_id, uint32_t link_id);
std::string voice_key_wrap_aad(uint32_t channel_id, uint32_t key_generation);

// Binary AAD of a media datagram: label, token, the header's two 32-bit fields (little-endian)
// and its flags byte.
constexpr size_t kVoicePacketAadSize = 36;
// Writes 36 bytes into dst and allocates nothing; returns dst.
uint8_t* voice_packet_aad_into(uint8_t* dst, const uint8_t* token, uint32_t first, uint32_t second, uint8_t flags);
std::string voice_packet_aad(const uint8_t* token, uint32_t first, uint32_t second, uint8_t flags);

// A sealed blob of the group key under a key both sides derive from X25519; 60 bytes for a
// 32-byte group key, empty on failure.
std::vector<uint8_t> encrypt_group_key_for_recipient(const std::vector<uint8_t>& group_key,
                                                     const std::vector<uint8_t>& own_private,
                                                     const std::vector<uint8_t>& recipient_public);
std::vector<uint8_t> decrypt_group_key(const std::vector<uint8_t>& wrapped, const std::vector<uint8_t>& own_private,
                                       const std::vector<uint8_t>& sender_public);

// 32 bytes; the server derives the same key from the token it assigned.
std::vector<uint8_t> derive_voice_key(const SessionToken& token);

}  // namespace quarn::crypto
