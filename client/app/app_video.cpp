// The own stream through the server: the streamers started once the server accepted the
// stream, key frames on request, the bitrate from the viewers' loss reports, the preview,
// and the stop when the stream or the voice session ends.
#include <cstdio>

#include "client/app/app.h"
#include "client/av/stream_bitrate.h"

namespace quarn::client {

// Sends over the voice session's socket and server address, so voice must be running first. On
// failure the state is rolled back and the server told, as it already counts the stream as
// started.
void App::start_video_streaming() {
    if (!voice.is_running()) {
        std::printf("[App] Cannot start streaming: voice not active\n");
        return;
    }
    ensure_video_callback();
    const int cap = static_cast<int>(state.video_bitrate_cap_kbps);
    int kbps = config.stream_bitrate_kbps;
    // A cap of 0 means none: 6000 configured with a cap of 4000 gives 4000, with a cap of 0 it
    // stays 6000.
    if (cap > 0 && cap < kbps) kbps = cap;
    const bool ok = video_streamer.start(static_cast<uint64_t>(voice.socket), voice.server_addr,
                                         state.video_session_token, state.voice_channel_id, state.screen_share_target,
                                         config.stream_width, config.stream_height, config.stream_fps, kbps,
                                         static_cast<VideoCodec>(state.video_codec));
    if (ok) {
        video_streamer.bitrate_cap = cap;
        {
            // The voice pump puts the channel's key in on its next pass.
            std::lock_guard<std::mutex> lock(video_streamer.key_mutex);
            // Emptied under the lock shared with the pump, so no key of an earlier stream carries
            // over into this one.
            video_streamer.key.clear();
            video_streamer.prev_key.clear();
        }
        // The codec the stream really opened is the one it carries.
        state.video_codec = static_cast<uint8_t>(video_streamer.codec());
        // A target of kind 2 passes its window on to the audio capture; other kinds pass 0.
        const platform::WindowHandle window = state.screen_share_target.kind == 2 ? state.screen_share_target.window : 0;
        if (!screen_audio_streamer.start(static_cast<uint64_t>(voice.socket), voice.server_addr,
                                         state.video_session_token, state.voice_channel_id, window))
            std::printf("[App] Screen audio capture not available (video will still work)\n");
        return;
    }
    std::fprintf(stderr, "[App] Failed to start video streamer\n");
    state.toasts.push_back(Toast{"Screen capture failed. Try a different source.", state.now(),
                                           {1.0f, 0.4f, 0.4f}});
    state.video_streaming = false;
    state.video_session_token = SessionToken{};
    if (net && net->connected) {
        VideoStreamStop stop{state.voice_channel_id};
        BinaryWriter w;
        serialize(w, stop);
        net->send(MessageType::VideoStreamStop, w);
    }
}

// Stops both streamers in any case, but tells the server just while video_streaming is set. A
// second call therefore sends nothing.
void App::stop_video_streaming() {
    video_streamer.stop();
    screen_audio_streamer.stop();
    if (state.video_streaming && net && net->connected) {
        VideoStreamStop stop{state.voice_channel_id};
        BinaryWriter w;
        serialize(w, stop);
        net->send(MessageType::VideoStreamStop, w);
    }
    state.video_streaming = false;
    state.video_session_token = SessionToken{};
}

// Hands the viewers' loss and complete-frame counts to adapted_stream_bitrate, along with the
// configured rate and the server's cap, and applies the answer if it differs from the current
// rate.
void App::adapt_video_bitrate() {
    std::vector<StreamLossSample> samples;
    for (const auto& s : state.quality_samples)
        samples.push_back({s.report.loss_percent, s.report.frames_complete});
    const int current = video_streamer.bitrate();
    uint32_t median = 0;
    const int next = adapted_stream_bitrate(samples, current, config.stream_bitrate_kbps,
                                            static_cast<int>(state.video_bitrate_cap_kbps), &median);
    if (next == current) return;
    // Reductions are logged, increases are applied silently; the median serves this line alone.
    if (next < current)
        std::printf("[AIMD] Median loss %u%% (n=%zu) \xe2\x86\x92 reduce bitrate %d \xe2\x86\x92 %d kbps\n", median,
                    samples.size(), current, next);
    video_streamer.set_target_bitrate(next);
}

// A watcher through the server cannot ask for a key frame (its viewer's requests stay with it),
// but its reports tell of frames that came incomplete; a peer share's watcher asks itself.
void App::keyframe_for_reports() {
    bool wanted = false;
    for (const auto& s : state.quality_samples) {
        // Samples stay in the list between calls, so those already looked at are skipped by time:
        // with the mark at 10, samples of 10 and 20 leave just the second.
        if (s.received_at <= reports_checked_through) continue;
        // wants() stands on the left so that it runs for each new report; the other way round, the
        // first hit would keep the later reports from it.
        wanted = reported_keyframes.wants(s.report.frames_incomplete, s.received_at) || wanted;
    }
    // Takes the last sample as the newest, so the list must be in order of arrival.
    if (!state.quality_samples.empty()) reports_checked_through = state.quality_samples.back().received_at;
    if (!wanted) return;
    std::printf("[App] A viewer reported incomplete frames: the next picture is a key frame\n");
    video_streamer.force_keyframe = true;
}

// Carries out requests that other code leaves as flags or ids in the state. Each is cleared before
// it is acted on, so it runs once. Starting comes first and the two stop checks last, so they see
// what this pass changed.
void App::update_video() {
    if (state.video_start_confirmed) {
        state.video_start_confirmed = false;
        start_video_streaming();
    }
    if (state.rewatch_user_id) {
        const uint32_t id = state.rewatch_user_id;
        // An id of 0 means no request. It is cleared before the connection check, so a request
        // made while offline is dropped, not kept for later.
        state.rewatch_user_id = 0;
        if (net && net->connected) {
            VideoWatchRequest req{id};
            BinaryWriter w;
            serialize(w, req);
            net->send(MessageType::VideoWatchRequest, w);
            std::printf("[App] Sent auto-rewatch request for user %u\n", id);
        }
    }
    if (state.stop_watching_request) {
        const uint32_t id = state.stop_watching_request;
        state.stop_watching_request = 0;
        stop_watching(id);
    }
    if (state.watch_answer.valid) {
        state.watch_answer.valid = false;
        start_watching(state.watch_answer.user_id);
    }
    if (state.keyframe_requested) {
        state.keyframe_requested = false;
        // Without a running streamer the request is dropped, so it does not carry over to the next
        // stream.
        if (video_streamer.running) video_streamer.force_keyframe = true;
    }
    if (state.quality_report_new) {
        state.quality_report_new = false;
        // The bitrate also adapts for a peer share, while key frames drawn from reports are for
        // the stream through the server.
        if (video_streamer.running) adapt_video_bitrate();
        if (video_streamer.running && state.video_streaming && !state.p2p_sharing) keyframe_for_reports();
    }
    const auto now = std::chrono::steady_clock::now();
    // The first pass just starts the clock, so the first report goes out a full interval later.
    if (last_quality_report == std::chrono::steady_clock::time_point{}) last_quality_report = now;
    // One nanosecond under two seconds with a strict comparison, so an elapsed time of exactly two
    // seconds counts.
    if (now - last_quality_report > std::chrono::nanoseconds(1999999999)) {
        last_quality_report = now;
        send_quality_reports();
    }
    if (state.preview_toggle_requested) {
        state.preview_toggle_requested = false;
        video_streamer.toggle_preview();
    }
    // Read after the toggle, so the state shows its effect in the same pass.
    state.preview_running = video_streamer.is_preview_running();
    handle_viewer_replies();
    // The voice session has ended under a running stream.
    if (state.video_streaming && state.voice_channel_id == 0) stop_video_streaming();
    // Catches a streamer still running after the stream was ended elsewhere. A peer share uses the
    // same streamer and keeps it alive. With video_streaming already false, no stop message is
    // sent.
    if (!state.video_streaming && !state.p2p_sharing && video_streamer.running) stop_video_streaming();
}

}  // namespace quarn::client
