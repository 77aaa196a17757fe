/*
 * Lays out video fragments, retransmission requests and the two loopback feeds as bytes, and works
 * out how a large frame is paced. Integers are written and read byte by byte, low byte first, so
 * the layout depends on neither the host's byte order nor struct padding. The functions hold no
 * state; the output buffers of the fragment builders belong to the caller, who must size them, as
 * no length is passed in to check against.
 */
#include "client/av/video_fragments.h"

#include <algorithm>
#include <cstring>

namespace quarn::client {

namespace {

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void write_video_fragment_header(uint8_t* dst, const VideoFragmentHeader& h) {
    put_u32(dst, h.frame_number);
    put_u16(dst + 4, h.index);
    put_u16(dst + 6, h.count);
    put_u16(dst + 8, h.length);
    put_u16(dst + 10, h.reserved);
}

// Checks only that the header is there. Whether index, count and length agree with each other or
// with the bytes that follow is left to the caller.
bool read_video_fragment_header(const uint8_t* src, size_t length, VideoFragmentHeader& h) {
    if (!src || length < kVideoFragmentHeader) return false;
    h.frame_number = get_u32(src);
    h.index = get_u16(src + 4);
    h.count = get_u16(src + 6);
    h.length = get_u16(src + 8);
    h.reserved = get_u16(src + 10);
    return true;
}

// Index and count are narrowed to 16 bits, so the caller must refuse frames of more than 65535
// fragments first. An index past the end yields a bare header of 12 bytes: a 3000-byte frame has
// lengths 1400, 1400 and 200, and index 3 has 0.
size_t build_video_fragment(const uint8_t* frame, size_t frame_size, uint32_t frame_number, uint32_t index,
                            uint8_t* out) {
    const size_t len = video_fragment_length(frame_size, index);
    VideoFragmentHeader h;
    h.frame_number = frame_number;
    h.index = static_cast<uint16_t>(index);
    h.count = static_cast<uint16_t>(video_fragment_count(frame_size));
    h.length = static_cast<uint16_t>(len);
    write_video_fragment_header(out, h);
    if (len) std::memcpy(out + kVideoFragmentHeader, frame + static_cast<size_t>(index) * kVideoFragmentData, len);
    return kVideoFragmentHeader + len;
}

int video_fragment_pause_us(size_t frame_size, int fps) {
    if (frame_size <= 8 * kVideoFragmentData) return 0;
    const int n = static_cast<int>(video_fragment_count(frame_size));
    // Pauses fall between bursts, one fewer than there are bursts. The early return leaves at
    // least 9 fragments, hence at least one pause, which keeps the division below from dividing by
    // zero.
    const int bursts_between = (n + 7) / 8 - 1;
    // At 30 fps, four fifths of a period is 26666 us; 200 fragments make 25 bursts and 24 pauses
    // of 1111 us. With 20 fragments the two pauses would be 13333 us each and are held to 5000.
    const int d = ((1000000 / std::max(fps, 1)) * 4 / 5) / bursts_between;
    return std::clamp(d, 50, 5000);
}

// Both lengths are checked before `out` is touched: a list of 3 indices needs 50 + 6 = 56 bytes.
// Bytes 24 to 27, the rest of the media header, are not looked at here, so the caller has to tell
// the packet type.
bool parse_retransmit_request(const uint8_t* datagram, size_t length, RetransmitRequest& out) {
    if (!datagram || length < kRetransmitRequestBase) return false;
    const uint16_t n = get_u16(datagram + 48);
    if (n > kRetransmitRequestMaxIndices || length < kRetransmitRequestBase + 2u * n) return false;
    std::memcpy(out.requester.data(), datagram, 16);
    out.channel_id = get_u32(datagram + 16);
    out.sequence = get_u32(datagram + 20);
    std::memcpy(out.streamer.data(), datagram + 28, 16);
    out.frame_number = get_u32(datagram + 44);
    out.indices.resize(n);
    for (uint16_t i = 0; i < n; ++i) out.indices[i] = get_u16(datagram + 50 + 2 * i);
    return true;
}

std::vector<uint8_t> build_retransmit_request(const RetransmitRequest& request) {
    // The buffer size and the count written at offset 48 both come from this limited number, so
    // the list and its count agree when indices are left out.
    const size_t n = std::min(request.indices.size(), kRetransmitRequestWriteMax);
    std::vector<uint8_t> d(kRetransmitRequestBase + 2 * n, 0);
    VoicePacketHeader h;
    h.session_token = request.requester;
    h.channel_id = request.channel_id;
    h.sequence = request.sequence;
    h.flags = kMediaFlagRetransmitRequest;
    write_media_header(d.data(), h);
    std::memcpy(d.data() + 28, request.streamer.data(), 16);
    put_u32(d.data() + 44, request.frame_number);
    put_u16(d.data() + 48, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) put_u16(d.data() + 50 + 2 * i, request.indices[i]);
    return d;
}

std::vector<uint8_t> build_viewer_feed(const uint8_t* header28, const uint8_t* plaintext, size_t plaintext_length) {
    std::vector<uint8_t> d(kMediaHeaderSize + plaintext_length);
    std::memcpy(d.data(), header28, kMediaHeaderSize);
    // An empty plaintext may come with a null pointer, which memcpy must not be given.
    if (plaintext_length) std::memcpy(d.data() + kMediaHeaderSize, plaintext, plaintext_length);
    return d;
}

size_t build_preview_datagram(uint32_t sequence, const uint8_t* frame, size_t frame_size, uint32_t frame_number,
                              uint32_t index, uint8_t* out) {
    // The buffer is reused between fragments, so the header is cleared before its two used fields
    // are set.
    std::memset(out, 0, kMediaHeaderSize);
    put_u32(out + 20, sequence);
    out[26] = kMediaFlagVideo;
    return kMediaHeaderSize + build_video_fragment(frame, frame_size, frame_number, index, out + kMediaHeaderSize);
}

}  // namespace quarn::client
