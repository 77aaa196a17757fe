// Video on the wire: an encoded frame cut into fragments of at most 1400 bytes, each sealed as
// one media datagram with flags 2; the clear retransmission request (flags 8) a viewer sends
// for fragments that did not arrive; and the two loopback feeds that carry the same fragment
// layout unsealed (to the stream viewer and to the local preview program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/av/media_packet.h"

namespace quarn::client {

constexpr size_t kVideoFragmentData = 1400;
constexpr size_t kVideoFragmentHeader = 12;
// Header, nonce, fragment header, 1400 data bytes and the tag.
constexpr size_t kVideoDatagramMax = kMediaHeaderSize + 12 + kVideoFragmentHeader + kVideoFragmentData + 16;
constexpr size_t kRetransmitRequestBase = 50;
// A streamer refuses longer lists; a viewer writes at most kRetransmitRequestWriteMax.
constexpr uint16_t kRetransmitRequestMaxIndices = 500;
constexpr size_t kRetransmitRequestWriteMax = 100;

struct VideoFragmentHeader {
    uint32_t frame_number = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    uint16_t length = 0;
    uint16_t reserved = 0;
};

inline uint32_t video_fragment_count(size_t frame_size) {
    return static_cast<uint32_t>((frame_size + kVideoFragmentData - 1) / kVideoFragmentData);
}
// Data bytes of fragment `index` of a frame of `frame_size` bytes.
inline size_t video_fragment_length(size_t frame_size, uint32_t index) {
    const size_t start = static_cast<size_t>(index) * kVideoFragmentData;
    if (start >= frame_size) return 0;
    return frame_size - start < kVideoFragmentData ? frame_size - start : kVideoFragmentData;
}

void write_video_fragment_header(uint8_t* dst, const VideoFragmentHeader& h);
// False when fewer than 12 bytes are given.
bool read_video_fragment_header(const uint8_t* src, size_t length, VideoFragmentHeader& h);

// Fragment `index` of `frame` (header then data) into `out`, which must hold 12 + 1400 bytes.
// Returns the plaintext length (12 + the fragment's data length).
size_t build_video_fragment(const uint8_t* frame, size_t frame_size, uint32_t frame_number, uint32_t index,
                            uint8_t* out);

// The pause between bursts of eight fragments, in microseconds; 0 for frames of up to eight
// fragments (11200 bytes). Spreads a large frame over about four fifths of a frame period.
int video_fragment_pause_us(size_t frame_size, int fps);

struct RetransmitRequest {
    SessionToken requester{};  // header token
    uint32_t channel_id = 0;
    uint32_t sequence = 0;
    SessionToken streamer{};  // whose fragments are missing
    uint32_t frame_number = 0;
    std::vector<uint16_t> indices;
};

// False for a request that is too short, lists more than 500 indices, or is shorter than its
// list; bytes after the last index are ignored.
bool parse_retransmit_request(const uint8_t* datagram, size_t length, RetransmitRequest& out);
// The request's datagram; at most the first 100 indices are written.
std::vector<uint8_t> build_retransmit_request(const RetransmitRequest& request);

// Viewer feed: the received header bytes followed by the opened plaintext.
std::vector<uint8_t> build_viewer_feed(const uint8_t* header28, const uint8_t* plaintext, size_t plaintext_length);

// Preview feed datagram: a zero header with the preview sequence at offset 20 and flags 2, then
// the fragment header and data. `out` holds 40 + 1400 bytes; returns the datagram length.
size_t build_preview_datagram(uint32_t sequence, const uint8_t* frame, size_t frame_size, uint32_t frame_number,
                              uint32_t index, uint8_t* out);

}  // namespace quarn::client
