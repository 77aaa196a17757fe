// Screen sharing in a one-to-one DM call whose voice goes over a peer link: the normal video
// and screen-sound streamers with their packet sinks on the peer voice path, the stream
// announced and ended on "ctl", and the watcher's key-frame and quality texts back to the
// sharer's encoder. Main thread; the sinks run on the streamers' threads.
#include <algorithm>
#include <cstdio>

#include "client/app/app.h"
#include "core/crypto.h"

namespace quarn::client {

namespace {

bool is_peer_stream(const AppState& state, uint32_t user) {
    auto it = state.video_streams.find(user);
    return it != state.video_streams.end() && it->second.peer_link;
}

}  // namespace

bool App::p2p_share_begin(uint32_t user) {
    auto key = state.dm_conversation_keys.find(state.dm_call.conversation_id);
    if (key == state.dm_conversation_keys.end() || key->second.size() != 32) {
        state.toast_error("Can't share: no key for this conversation yet");
        return false;
    }
    ensure_video_callback();
    // Set while the streamers are stopped: nothing reads the sinks meanwhile.
    P2pVoicePath* path = p2p_voice.get();
    auto sink = [path](const uint8_t* d, int n) { return n > 0 && path->send(d, static_cast<size_t>(n)); };
    video_streamer.packet_sink = sink;
    screen_audio_streamer.packet_sink = sink;
    const SessionToken token = crypto::generate_session_token();
    const int width = std::clamp(config.stream_width, 1, 7680), height = std::clamp(config.stream_height, 1, 7680);
    const auto probed = static_cast<VideoCodec>(VideoStreamer::probe_best_encoder());
    if (!video_streamer.start(static_cast<uint64_t>(voice.socket), voice.server_addr, token, voice.channel_id,
                              state.screen_share_target, width, height, config.stream_fps, config.stream_bitrate_kbps,
                              probed)) {
        video_streamer.packet_sink = nullptr;
        screen_audio_streamer.packet_sink = nullptr;
        state.toast_error("Screen capture failed. Try a different source.");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(video_streamer.key_mutex);
        video_streamer.key = key->second;
        video_streamer.prev_key.clear();
    }
    {
        std::lock_guard<std::mutex> lock(screen_audio_streamer.key_mutex);
        screen_audio_streamer.key = key->second;
    }
    const platform::WindowHandle window = state.screen_share_target.kind == 2 ? state.screen_share_target.window : 0;
    P2pVoicePath::Stream stream;
    std::copy(token.begin(), token.end(), stream.token.begin());
    stream.width = static_cast<uint16_t>(width);
    stream.height = static_cast<uint16_t>(height);
    // The codec the encoder really opened, which may differ from the probe's answer.
    stream.codec = static_cast<uint8_t>(video_streamer.codec());
    stream.has_audio = screen_audio_streamer.start(static_cast<uint64_t>(voice.socket), voice.server_addr, token,
                                                   voice.channel_id, window);
    state.p2p_sharing = true;
    p2p_share_peer = user;
    state.video_session_token = token;
    p2p_links->send_text(user, "ctl", P2pVoicePath::stream_on_text(stream));
    std::printf("[P2P] Sharing the screen with user %u directly\n", user);
    return true;
}

void App::p2p_share_end(const char* reason) {
    video_streamer.stop();
    screen_audio_streamer.stop();
    // The voice client calls the video callback under its lock: taking it once lets a resend
    // that began before the stop finish before its sink goes away.
    ensure_video_callback();
    video_streamer.packet_sink = nullptr;
    screen_audio_streamer.packet_sink = nullptr;
    if (p2p_links && p2p_share_peer != 0) p2p_links->send_text(p2p_share_peer, "ctl", "stream-off");
    state.p2p_sharing = false;
    state.video_session_token = SessionToken{};
    p2p_share_peer = 0;
    if (reason) state.toast_error(reason);
}

bool App::p2p_stream_ctl(uint32_t user, const std::string& text) {
    if (!is_peer_stream(state, user)) return false;
    if (p2p_links) p2p_links->send_text(user, "ctl", text);
    return true;
}

void App::p2p_stream_message(uint32_t user, const std::string& text) {
    P2pVoicePath::Stream stream;
    if (text.rfind("stream-on:", 0) == 0) {
        const auto& wanted = p2p_voice ? p2p_voice->wanted_users() : std::vector<uint32_t>{};
        if (user == 0 || wanted.size() != 1 || wanted[0] != user || !P2pVoicePath::parse_stream_on(text, &stream))
            return;
        AppState::VideoStream& entry = state.video_streams[user];
        entry = AppState::VideoStream{};
        entry.user_id = user;
        entry.username = p2p_user_name(user);
        std::copy(stream.token.begin(), stream.token.end(), entry.session_token.begin());
        entry.width = stream.width;
        entry.height = stream.height;
        entry.has_audio = stream.has_audio;
        entry.codec = stream.codec;
        entry.volume = 1.0f;
        entry.peer_link = true;
        if (state.watched_streams.count(user)) {
            // The share step later in this frame opens the viewer on the new stream.
            stop_watching(user);
            state.p2p_watch_request = user;
        } else {
            state.toast_ok(entry.username + " is sharing their screen");
        }
        return;
    }
    if (text == "stream-off") {
        if (!is_peer_stream(state, user)) return;
        if (state.watched_streams.count(user)) stop_watching(user);
        state.video_streams.erase(user);
        return;
    }
    if (!state.p2p_sharing || user == 0 || user != p2p_share_peer) return;
    if (text == "keyframe") {
        video_streamer.force_keyframe.exchange(true);
        return;
    }
    unsigned loss = 0, incomplete = 0, complete = 0;
    if (text.size() >= 8 && text.rfind("quality:", 0) == 0 &&
        std::sscanf(text.c_str() + 8, "%u:%u:%u", &loss, &incomplete, &complete) == 3) {
        state.add_quality_report(VideoQualityReport{state.own_user_id, static_cast<uint8_t>(std::min(loss, 100u)),
                                                    static_cast<uint16_t>(incomplete & 0xFFFF),
                                                    static_cast<uint16_t>(complete & 0xFFFF), 0});
    }
}

void App::update_p2p_share(uint32_t partner) {
    const bool direct = state.p2p_call_direct;
    bool check_running = true;
    // 1. The picker chose a source during the call.
    if (state.p2p_share_request) {
        state.p2p_share_request = false;
        if (direct && partner != 0 && !state.p2p_sharing) {
            p2p_share_begin(partner);
        } else if (direct && partner != 0) {
            // Already sharing: the share moves to the newly chosen source, announced afresh.
            video_streamer.stop();
            screen_audio_streamer.stop();
            if (!p2p_share_begin(partner)) p2p_share_end(nullptr);
        } else if (partner == 0 && state.p2p_call_others > 1) {
            state.toast_error("Screen sharing in a call works with one other person");
            if (state.p2p_sharing) p2p_share_end(nullptr);
            check_running = false;
        } else {
            state.toast_error("Screen sharing in a call needs a direct connection");
        }
    }
    // 2. Keep or stop the running share.
    if (check_running && state.p2p_sharing) {
        if (state.p2p_share_stop_request || partner == 0 || partner != p2p_share_peer)
            p2p_share_end(nullptr);
        else if (!direct)
            p2p_share_end("Screen sharing stopped: the direct connection was lost");
        else if (!video_streamer.running)
            p2p_share_end("Screen sharing stopped");
    }
    // 3. Watching.
    state.p2p_share_stop_request = false;
    if (const uint32_t w = state.p2p_watch_request; w != 0) {
        state.p2p_watch_request = 0;
        if (auto it = state.video_streams.find(w); it != state.video_streams.end() && it->second.peer_link) {
            state.watch_answer.width = it->second.width;
            state.watch_answer.height = it->second.height;
            start_watching(w);
            p2p_links->send_text(w, "ctl", "keyframe");
        }
    }
    // 4. Peer streams last only while their user is the direct call partner.
    std::vector<uint32_t> stale;
    for (const auto& [user, s] : state.video_streams)
        if (s.peer_link && (user != partner || !direct)) stale.push_back(user);
    for (uint32_t user : stale) {
        if (state.watched_streams.count(user)) stop_watching(user);
        state.video_streams.erase(user);
    }
}

}  // namespace quarn::client
