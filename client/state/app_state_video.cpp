// Streams of voice-channel members, the own stream, watch answers, keyframe requests and the
// quality reports viewers send about the own stream.
#include <cstdio>

#include "client/state/app_state.h"
#include "core/log.h"

namespace quarn::client {

namespace {

constexpr auto kQualityWindow = std::chrono::seconds(5);
// Bounds the samples when many viewers report within one window.
constexpr size_t kMaxQualitySamples = 16;

}  // namespace

// Only an accepted start touches the stream state; a rejection is logged and leaves the fields as
// they were.
void AppState::on_video_stream_start_response(BinaryReader& r) {
    VideoStreamStartResponse m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        std::printf("[State] Video stream rejected: %s\n", log::printable(m.error).c_str());
        return;
    }
    video_streaming = true;
    video_start_confirmed = true;
    video_session_token = m.session_token;
    video_aux_u16 = m.aux_u16;
    video_bitrate_cap_kbps = m.max_bitrate_kbps;
    std::printf("[State] Video stream started (server cap: %u kbps)\n", video_bitrate_cap_kbps);
}

void AppState::on_video_stream_started(BinaryReader& r) {
    VideoStreamStarted m;
    if (!deserialize(r, m)) return;
    VideoStream s;
    s.user_id = m.user_id;
    s.username = m.username;
    s.channel_id = m.channel_id;
    s.session_token = m.session_token;
    s.width = m.width;
    s.height = m.height;
    s.has_audio = m.has_audio;
    s.codec = m.codec;
    // Keyed by user, so a second announcement replaces the first, token included, and a user has
    // at most one stream here.
    video_streams[m.user_id] = std::move(s);
    std::printf("[State] %s started streaming video (audio=%s)\n", log::printable(m.username).c_str(), m.has_audio ? "yes" : "no");
    if (watched_streams.count(m.user_id)) {
        // The stream restarted under a new token: the pump asks to watch it again.
        rewatch_user_id = m.user_id;
        std::printf("[State] Streamer %s restarted, auto-rewatching\n", log::printable(m.username).c_str());
    }
}

void AppState::on_video_stream_stopped(BinaryReader& r) {
    VideoStreamStopped m;
    if (!deserialize(r, m)) return;
    // The viewer of a watched stream closes with it (the video pump); the user is told why.
    if (m.user_id != own_user_id && watched_streams.count(m.user_id)) {
        // The name has to be read before the erase below removes the entry; an unknown or nameless
        // streamer gets the general text.
        const auto it = video_streams.find(m.user_id);
        const std::string text = it != video_streams.end() && !it->second.username.empty()
                                     ? it->second.username + " stopped sharing their screen"
                                     : std::string("The stream you were watching ended");
        toasts.push_back(Toast{text, now(), {0.7f, 0.7f, 0.7f}});
    }
    video_streams.erase(m.user_id);
    // The server can end the own stream too: the flag and the token go together, so the old token
    // does not outlive the stream.
    if (m.user_id == own_user_id) {
        video_streaming = false;
        video_session_token = SessionToken{};
    }
    std::printf("[State] User %u stopped streaming video\n", m.user_id);
}

void AppState::on_video_watch_response(BinaryReader& r) {
    VideoWatchResponse m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        std::printf("[State] Watch rejected: %s\n", log::printable(m.error).c_str());
        toasts.push_back(Toast{"Watch failed: " + m.error, now(), {1.0f, 0.4f, 0.4f}});
        return;
    }
    // Filled by position, so the order must follow the members of WatchAnswer. A rejected watch
    // returns above and leaves an earlier answer in place.
    watch_answer = WatchAnswer{true, m.user_id, m.session_token, m.width, m.height, m.error, m.has_audio, m.codec};
    watch_open_user_id = m.user_id;
    std::printf("[State] Watch response for user %u: %ux%u\n", m.user_id, unsigned(m.width), unsigned(m.height));
}

void AppState::on_video_keyframe_request(BinaryReader& r) {
    VideoKeyframeRequest m;
    if (!deserialize(r, m)) return;
    // A flag and not a count: several requests before it is cleared ask for one keyframe.
    keyframe_requested = true;
    std::printf("[State] Keyframe requested\n");
}

void AppState::on_video_quality_report(BinaryReader& r) {
    VideoQualityReport m;
    if (!deserialize(r, m)) return;
    add_quality_report(m);
}

// Keeps the newest report by itself and a short history beside it. Samples are appended in time
// order, so the front is the oldest and trimming can stop at the first one young enough.
void AppState::add_quality_report(const VideoQualityReport& report) {
    last_quality_report = report;
    quality_report_new = true;
    // The steady clock keeps ages right when the system time is changed.
    const SteadyTime t = steady_now();
    // With samples from seconds 0, 2 and 6, a report at second 8 drops the first two (8 and 6
    // seconds old) and keeps the third. One exactly 5 seconds old stays.
    while (!quality_samples.empty() && t - quality_samples.front().received_at > kQualityWindow)
        quality_samples.pop_front();
    // Makes room before the push: with 16 samples held, one goes and the new one brings the count
    // back to 16.
    if (quality_samples.size() >= kMaxQualitySamples) quality_samples.pop_front();
    quality_samples.push_back(QualityReportSample{report, t});
}

}  // namespace quarn::client
