// The media datagram: a 28-byte header, then (except in registrations and retransmission
// requests) a payload sealed with AES-256-GCM under the media key, bound to the header by a
// 36-byte AAD. Voice, video fragments and screen sound share it; so does the loopback forward
// to the stream viewer, which carries the header and the opened plaintext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/binary_io.h"

namespace quarn::client {

// Codec of a video stream; every value other than H264 is decoded as VP8.
enum class VideoCodec : uint8_t { VP8 = 0, H264 = 1 };

constexpr size_t kMediaHeaderSize = 28;
// Receivers read datagrams into a buffer of this size; peer links hand over at most this.
constexpr size_t kMediaDatagramMax = 2048;

// Flag values senders write.
constexpr uint8_t kMediaFlagVoice = 0;
constexpr uint8_t kMediaFlagVideo = 2;
constexpr uint8_t kMediaFlagScreenAudio = 4;
constexpr uint8_t kMediaFlagRetransmitRequest = 8;

// Top bit of the channel id marks a DM call; a Direct call uses one fixed value.
constexpr uint32_t kDmCallChannelBit = 0x80000000u;
constexpr uint32_t kDirectCallChannelId = 0x7D000000u;

struct VoicePacketHeader {
    SessionToken session_token{};
    uint32_t channel_id = 0;
    uint32_t sequence = 0;
    uint16_t sealed_length = 0;  // voice and screen sound only; 0 otherwise
    uint8_t flags = 0;
    uint8_t reserved = 0;
};

void write_media_header(uint8_t* dst, const VoicePacketHeader& h);
// False when fewer than 28 bytes are given.
bool read_media_header(const uint8_t* src, size_t length, VoicePacketHeader& h);

// How a receiver routes a datagram, the client and the stream viewer alike: the video test
// comes before the screen-sound test, so a flags value of 6 is video.
enum class MediaKind { Voice, Video, ScreenAudio };
MediaKind classify_media_flags(uint8_t flags);

inline uint32_t dm_call_channel_id(uint32_t call_id) { return call_id | kDmCallChannelBit; }

// The AAD of a datagram from its header's token, channel, sequence and flags.
void media_aad_into(uint8_t* dst, const VoicePacketHeader& h);

// Writes the header, then the sealed plaintext after it, into out; for voice and screen sound
// the header's sealed length is set from the result. Returns the datagram length, or 0 (nothing
// to send) for a key that is not 32 bytes, a plaintext whose sealed form does not fit in the
// u16 length, or too small a buffer. Allocates nothing.
size_t seal_media_datagram(const uint8_t* key, size_t key_length, VoicePacketHeader h, const uint8_t* plaintext,
                           size_t plaintext_length, uint8_t* out, size_t capacity);

// Opens the sealed bytes of a received datagram into out, with the AAD rebuilt from its header.
// Voice is bounded by the sealed length field (0, or more than the bytes present, is refused);
// video and screen sound take everything after the header. Returns the plaintext length, or -1
// (a short or malformed datagram, a wrong key, tampering, or an empty plaintext).
int32_t open_media_datagram(const uint8_t* key, size_t key_length, const uint8_t* datagram, size_t length,
                            uint8_t* out, size_t capacity);
// Tries the current key, then the previous one.
int32_t open_media_datagram_either(const std::vector<uint8_t>& current, const std::vector<uint8_t>& previous,
                                   const uint8_t* datagram, size_t length, uint8_t* out, size_t capacity);

// The 28-byte registration: token and channel, the last eight bytes zero.
std::vector<uint8_t> make_registration_datagram(const SessionToken& token, uint32_t channel_id);

}  // namespace quarn::client
