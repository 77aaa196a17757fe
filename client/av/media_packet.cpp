/*
 * Lays the media header out byte by byte and seals or opens the payload behind it. Sealing checks
 * its sizes, derives the AAD from the header, encrypts into the space after the header and writes
 * the header last; opening reads the header back, picks the sealed range by media kind and
 * rebuilds the same AAD. Both directions have to agree on token, channel, sequence and flags, or
 * decryption fails. No state is kept between calls, so keys and buffers stay with the caller.
 */
#include "client/av/media_packet.h"

#include <cstring>

#include "core/crypto.h"
#include "core/crypto_aad.h"

namespace quarn::client {

namespace {

// Little-endian whatever the host's byte order: 0x80000005 is stored as 05 00 00 80.
void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Screen sound gets a length just as voice does, though open_media_datagram checks the field for
// voice alone.
bool has_sealed_length(uint8_t flags) { return classify_media_flags(flags) != MediaKind::Video; }

}  // namespace

void write_media_header(uint8_t* dst, const VoicePacketHeader& h) {
    std::memcpy(dst, h.session_token.data(), 16);
    put_u32(dst + 16, h.channel_id);
    put_u32(dst + 20, h.sequence);
    dst[24] = static_cast<uint8_t>(h.sealed_length);
    dst[25] = static_cast<uint8_t>(h.sealed_length >> 8);
    dst[26] = h.flags;
    dst[27] = h.reserved;
}

bool read_media_header(const uint8_t* src, size_t length, VoicePacketHeader& h) {
    if (!src || length < kMediaHeaderSize) return false;
    std::memcpy(h.session_token.data(), src, 16);
    h.channel_id = get_u32(src + 16);
    h.sequence = get_u32(src + 20);
    h.sealed_length = static_cast<uint16_t>(src[24] | src[25] << 8);
    h.flags = src[26];
    h.reserved = src[27];
    return true;
}

MediaKind classify_media_flags(uint8_t flags) {
    // The mask covers bits 2 and 8, so a retransmission request (8) also counts as video, and so
    // does 12 despite its screen-sound bit.
    if (flags & 0x0A) return MediaKind::Video;
    if (flags & kMediaFlagScreenAudio) return MediaKind::ScreenAudio;
    return MediaKind::Voice;
}

void media_aad_into(uint8_t* dst, const VoicePacketHeader& h) {
    crypto::voice_packet_aad_into(dst, h.session_token.data(), h.channel_id, h.sequence, h.flags);
}

size_t seal_media_datagram(const uint8_t* key, size_t key_length, VoicePacketHeader h, const uint8_t* plaintext,
                           size_t plaintext_length, uint8_t* out, size_t capacity) {
    // The capacity check also keeps the subtraction in the encrypt call from wrapping round.
    if (!key || key_length != crypto::kAesKeySize || !out || capacity < kMediaHeaderSize) return 0;
    const size_t sealed_size = plaintext_length + crypto::kSealOverhead;
    if (sealed_size > 0xFFFF) return 0;
    // h is a copy, so the caller's header keeps its own sealed_length.
    h.sealed_length = has_sealed_length(h.flags) ? static_cast<uint16_t>(sealed_size) : 0;
    uint8_t aad[crypto::kVoicePacketAadSize];
    media_aad_into(aad, h);
    size_t n = crypto::aes256gcm_encrypt_to(key, plaintext, plaintext_length, aad, sizeof aad,
                                            out + kMediaHeaderSize, capacity - kMediaHeaderSize);
    if (n == 0) return 0;
    write_media_header(out, h);
    return kMediaHeaderSize + n;
}

int32_t open_media_datagram(const uint8_t* key, size_t key_length, const uint8_t* datagram, size_t length,
                            uint8_t* out, size_t capacity) {
    if (!key || key_length != crypto::kAesKeySize) return -1;
    VoicePacketHeader h;
    if (!read_media_header(datagram, length, h)) return -1;
    size_t sealed = length - kMediaHeaderSize;
    if (classify_media_flags(h.flags) == MediaKind::Voice) {
        if (h.sealed_length == 0 || h.sealed_length > sealed) return -1;
        // Bytes past the stated length are ignored: with 50 bytes after the header and a field of
        // 40, 40 are opened.
        sealed = h.sealed_length;
    }
    if (sealed <= crypto::kSealOverhead) return -1;
    uint8_t aad[crypto::kVoicePacketAadSize];
    media_aad_into(aad, h);
    int32_t n = crypto::aes256gcm_decrypt_to(key, datagram + kMediaHeaderSize, sealed, aad, sizeof aad, out, capacity);
    return n > 0 ? n : -1;
}

int32_t open_media_datagram_either(const std::vector<uint8_t>& current, const std::vector<uint8_t>& previous,
                                   const uint8_t* datagram, size_t length, uint8_t* out, size_t capacity) {
    int32_t n = open_media_datagram(current.data(), current.size(), datagram, length, out, capacity);
    // Datagrams sealed before a key change can still open this way; an empty previous key means
    // there is none to try.
    if (n < 0 && !previous.empty())
        n = open_media_datagram(previous.data(), previous.size(), datagram, length, out, capacity);
    return n;
}

std::vector<uint8_t> make_registration_datagram(const SessionToken& token, uint32_t channel_id) {
    std::vector<uint8_t> d(kMediaHeaderSize, 0);
    // Flags stay 0, which classifies as voice, and with a sealed length of 0 open_media_datagram
    // refuses a registration rather than trying to decrypt it.
    VoicePacketHeader h;
    h.session_token = token;
    h.channel_id = channel_id;
    write_media_header(d.data(), h);
    return d;
}

}  // namespace quarn::client
