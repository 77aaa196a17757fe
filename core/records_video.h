// Records of screen and window streams: starting and stopping one's own, announcing
// others', watching, keyframe requests and reception quality. Every 16-byte raw field
// is a SessionToken. Codec values: 0 VP8, 1 H.264.
#pragma once

#include <cstdint>
#include <string>

#include "core/record_fields.h"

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
auto fields(RecordOf<VideoStreamStartRequest> auto& v) {
    return field_list(v.channel_id, v.width, v.height, v.fps, tail(v.has_audio), tail(v.codec));
}

struct VideoStreamStartResponse {
    bool success = false;
    SessionToken session_token{};
    uint16_t aux_u16 = 0;
    std::string error;
    uint32_t max_bitrate_kbps = 0;  // 0 when an older server leaves it out
    bool operator==(const VideoStreamStartResponse&) const = default;
};
auto fields(RecordOf<VideoStreamStartResponse> auto& v) {
    return field_list(v.success, v.session_token, v.aux_u16, v.error, tail_if_whole(v.max_bitrate_kbps));
}

struct VideoStreamStop {
    uint32_t channel_id = 0;
    bool operator==(const VideoStreamStop&) const = default;
};
auto fields(RecordOf<VideoStreamStop> auto& v) { return field_list(v.channel_id); }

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
auto fields(RecordOf<VideoStreamStarted> auto& v) {
    return field_list(v.channel_id, v.user_id, v.username, v.session_token, v.width, v.height, tail(v.has_audio),
                      tail(v.codec));
}

struct VideoStreamStopped {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    bool operator==(const VideoStreamStopped&) const = default;
};
auto fields(RecordOf<VideoStreamStopped> auto& v) { return field_list(v.channel_id, v.user_id); }

struct VideoWatchRequest {
    uint32_t user_id = 0;  // the streamer
    bool operator==(const VideoWatchRequest&) const = default;
};
auto fields(RecordOf<VideoWatchRequest> auto& v) { return field_list(v.user_id); }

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
auto fields(RecordOf<VideoWatchResponse> auto& v) {
    return field_list(v.success, v.user_id, v.session_token, v.width, v.height, v.error, tail(v.has_audio),
                      tail(v.codec));
}

struct VideoUnwatch {
    uint32_t user_id = 0;
    bool operator==(const VideoUnwatch&) const = default;
};
auto fields(RecordOf<VideoUnwatch> auto& v) { return field_list(v.user_id); }

// Tells the streaming client to send a keyframe soon; user_id is not acted on.
struct VideoKeyframeRequest {
    uint32_t user_id = 0;
    bool operator==(const VideoKeyframeRequest&) const = default;
};
auto fields(RecordOf<VideoKeyframeRequest> auto& v) { return field_list(v.user_id); }

// One per watched stream every 2 seconds; the server hands it to the streamer.
struct VideoQualityReport {
    uint32_t user_id = 0;
    uint8_t loss_percent = 0;  // 0..100
    uint16_t frames_incomplete = 0;
    uint16_t frames_complete = 0;
    uint16_t spare = 0;
    bool operator==(const VideoQualityReport&) const = default;
};
auto fields(RecordOf<VideoQualityReport> auto& v) {
    return field_list(v.user_id, v.loss_percent, v.frames_incomplete, v.frames_complete, v.spare);
}

}  // namespace quarn
