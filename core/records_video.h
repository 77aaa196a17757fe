// Records of screen and window streams: starting and stopping one's own, announcing
// others', watching, keyframe requests and reception quality. Every 16-byte raw field
// is a SessionToken. Codec values: 0 VP8, 1 H.264.
#pragma once

#include <cstdint>
#include <string>

#include "core/binary_io.h"

namespace quarn {

struct VideoStreamStartRequest {
    uint32_t channel_id = 0;  // the voice channel the user is in
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t fps = 0;
    bool has_audio = false;  // absent from older senders, like codec
    uint8_t codec = 0;
    bool operator==(const VideoStreamStartRequest&) const = default;
};
void serialize(BinaryWriter& w, const VideoStreamStartRequest& v);
bool deserialize(BinaryReader& r, VideoStreamStartRequest& v);

struct VideoStreamStartResponse {
    bool success = false;
    SessionToken session_token{};
    uint16_t aux_u16 = 0;
    std::string error;
    uint32_t max_bitrate_kbps = 0;  // 0 when an older server leaves it out
    bool operator==(const VideoStreamStartResponse&) const = default;
};
void serialize(BinaryWriter& w, const VideoStreamStartResponse& v);
bool deserialize(BinaryReader& r, VideoStreamStartResponse& v);

struct VideoStreamStop {
    uint32_t channel_id = 0;
    bool operator==(const VideoStreamStop&) const = default;
};
void serialize(BinaryWriter& w, const VideoStreamStop& v);
bool deserialize(BinaryReader& r, VideoStreamStop& v);

struct VideoStreamStarted {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    std::string username;
    SessionToken session_token{};  // the streamer's; its video datagrams carry it
    uint16_t width = 0;
    uint16_t height = 0;
    bool has_audio = false;
    uint8_t codec = 0;
    bool operator==(const VideoStreamStarted&) const = default;
};
void serialize(BinaryWriter& w, const VideoStreamStarted& v);
bool deserialize(BinaryReader& r, VideoStreamStarted& v);

struct VideoStreamStopped {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    bool operator==(const VideoStreamStopped&) const = default;
};
void serialize(BinaryWriter& w, const VideoStreamStopped& v);
bool deserialize(BinaryReader& r, VideoStreamStopped& v);

struct VideoWatchRequest {
    uint32_t user_id = 0;  // the streamer
    bool operator==(const VideoWatchRequest&) const = default;
};
void serialize(BinaryWriter& w, const VideoWatchRequest& v);
bool deserialize(BinaryReader& r, VideoWatchRequest& v);

struct VideoWatchResponse {
    bool success = false;
    uint32_t user_id = 0;
    SessionToken session_token{};
    uint16_t width = 0;
    uint16_t height = 0;
    std::string error;
    bool has_audio = false;
    uint8_t codec = 0;
    bool operator==(const VideoWatchResponse&) const = default;
};
void serialize(BinaryWriter& w, const VideoWatchResponse& v);
bool deserialize(BinaryReader& r, VideoWatchResponse& v);

struct VideoUnwatch {
    uint32_t user_id = 0;
    bool operator==(const VideoUnwatch&) const = default;
};
void serialize(BinaryWriter& w, const VideoUnwatch& v);
bool deserialize(BinaryReader& r, VideoUnwatch& v);

// Tells the streaming client to send a keyframe soon; user_id is not acted on.
struct VideoKeyframeRequest {
    uint32_t user_id = 0;
    bool operator==(const VideoKeyframeRequest&) const = default;
};
void serialize(BinaryWriter& w, const VideoKeyframeRequest& v);
bool deserialize(BinaryReader& r, VideoKeyframeRequest& v);

// One per watched stream every 2 seconds; the server hands it to the streamer.
struct VideoQualityReport {
    uint32_t user_id = 0;
    uint8_t loss_percent = 0;  // 0..100
    uint16_t frames_incomplete = 0;
    uint16_t frames_complete = 0;
    uint16_t spare = 0;
    bool operator==(const VideoQualityReport&) const = default;
};
void serialize(BinaryWriter& w, const VideoQualityReport& v);
bool deserialize(BinaryReader& r, VideoQualityReport& v);

}  // namespace quarn
