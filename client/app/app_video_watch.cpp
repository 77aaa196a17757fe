// Watching streams: a viewer process per watched stream, the stream's datagrams opened on the
// voice client's receive thread and forwarded over loopback, requests for missing fragments,
// loss reports every 2 s, the viewers' replies and exits, and the end of it all.
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "client/app/app.h"
#include "client/av/media_packet.h"
#include "client/av/video_fragments.h"
#include "core/log.h"
#include "platform/program_path.h"

namespace quarn::client {

namespace {

// Opens a stream datagram with the copy of the media keys; the plaintext length or -1.
int decrypt_stream_payload(std::mutex& m, const std::vector<uint8_t>& current, const std::vector<uint8_t>& previous,
                           const uint8_t* datagram, int length, uint8_t* out, size_t capacity) {
    // The keys are copied out under the lock and the datagram is opened after its release, so a
    // key change in set_stream_keys does not wait for decryption on the receive thread.
    uint8_t cur[32], prev[32];
    bool have_prev = false;
    {
        std::lock_guard<std::mutex> lock(m);
        // No current key, or one of another size, drops the datagram before the previous key is
        // looked at.
        if (current.size() != 32) return -1;
        std::memcpy(cur, current.data(), 32);
        if (previous.size() == 32) {
            std::memcpy(prev, previous.data(), 32);
            have_prev = true;
        }
    }
    int32_t n = open_media_datagram(cur, 32, datagram, static_cast<size_t>(length), out, capacity);
    // Datagrams sealed just before a key change can arrive after it, so a failure with the current
    // key is followed by one try with the previous one.
    if (n < 0 && have_prev) n = open_media_datagram(prev, 32, datagram, static_cast<size_t>(length), out, capacity);
    // The stack copies are wiped on success and failure alike; a plain memset of buffers about to
    // go out of scope could be optimised away.
    OPENSSL_cleanse(cur, sizeof cur);
    OPENSSL_cleanse(prev, sizeof prev);
    return n;
}

// A viewer whose stream ended, or whose voice channel the user has left since it opened, is
// closed. A viewer opened from outside the stream's channel stays until its stream ends.
void close_ended_viewers(App& app) {
    // The voice channel the user was in when each viewer was first seen, per App (tests run several).
    static std::map<const App*, std::map<uint32_t, uint32_t>> channel_at_open;
    auto& opened_in = channel_at_open[&app];
    // Ids are gathered first and closed after the lock is released: stop_watching takes
    // viewers_mutex itself, which would deadlock here, and it erases from the map being walked.
    std::vector<uint32_t> ended;
    {
        std::lock_guard<std::mutex> lock(app.viewers_mutex);
        // Entries of viewers that are gone are dropped, so a stream watched again later records
        // the channel of that new viewing.
        for (auto it = opened_in.begin(); it != opened_in.end();)
            it = app.viewers.count(it->first) ? std::next(it) : opened_in.erase(it);
        for (const auto& [id, v] : app.viewers) {
            // emplace leaves an existing entry alone, so the first channel seen sticks: a viewer
            // opened in channel 5 still gives 5 after the user moves to 7.
            const uint32_t here = opened_in.emplace(id, app.state.voice_channel_id).first->second;
            const auto s = app.state.video_streams.find(id);
            // A viewer started for a stream the state never knew has no token: only the user
            // ends it.
            const auto t = app.stream_tokens.find(id);
            const bool had_stream = t != app.stream_tokens.end() && t->second != SessionToken{};
            // With here 5 and the stream in channel 5, a user now in 7, or in none (0), has left
            // it. Peer links and viewers first seen while the user was in no channel are exempt.
            const bool left_its_channel = s != app.state.video_streams.end() && !s->second.peer_link &&
                                          here != 0 && s->second.channel_id == here &&
                                          app.state.voice_channel_id != here;
            if (s == app.state.video_streams.end() ? had_stream : left_its_channel) ended.push_back(id);
        }
        // This leaves opened_in dangling, so nothing below may use it. It also keeps a later App
        // at the same address from inheriting old channels.
        if (app.viewers.empty()) channel_at_open.erase(&app);
    }
    for (uint32_t id : ended) {
        std::printf("[App] The stream of user %u ended here: closing its viewer\n", id);
        app.stop_watching(id);
    }
}

}  // namespace

// Gives the keys to the streams being sent and to the copy that decrypt_stream_payload reads. Each
// holder has its own mutex and the locks are taken one after another, not nested, so there is no
// lock order to keep. Screen audio is handed the current key alone.
void App::set_stream_keys(const std::vector<uint8_t>& current, const std::vector<uint8_t>& previous) {
    if (video_streamer.running) {
        std::lock_guard<std::mutex> lock(video_streamer.key_mutex);
        video_streamer.key = current;
        video_streamer.prev_key = previous;
    }
    if (screen_audio_streamer.active) {
        std::lock_guard<std::mutex> lock(screen_audio_streamer.key_mutex);
        screen_audio_streamer.key = current;
    }
    std::lock_guard<std::mutex> lock(stream_key_mutex);
    stream_key = current;
    stream_prev_key = previous;
}

// Both lambdas capture this, so cleanup_all_video clears them before it lets the viewers go.
void App::ensure_video_callback() {
    voice.set_video_packet_callback([this](const uint8_t* d, int n) { on_video_datagram(d, n); });
    voice.set_screen_audio_packet_callback([this](const uint8_t* d, int n) { on_screen_audio_datagram(d, n); });
}

// Turns a sealed datagram into header plus plaintext for the viewer whose token it carries.
// Requests for fragments of the user's own stream branch off first, still sealed; gaps found in a
// watched stream leave as a request at the end.
void App::on_video_datagram(const uint8_t* d, int length) {
    // Must come first, since byte 26 is read next.
    if (!d || length <= 27) return;
    if (d[26] & kMediaFlagRetransmitRequest) {
        if (video_streamer.running) video_streamer.handle_nack(d, length);
        return;
    }
    if (length == 28) return;
    // The buffer keeps its size between datagrams, so it seldom allocates. It may hold bytes of an
    // earlier, longer datagram past the plaintext; the send length of header plus r leaves them
    // out.
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < static_cast<size_t>(length) + kMediaHeaderSize) buffer.resize(static_cast<size_t>(length) + kMediaHeaderSize);
    std::memcpy(buffer.data(), d, kMediaHeaderSize);
    const int r = decrypt_stream_payload(stream_key_mutex, stream_key, stream_prev_key, d, length,
                                         buffer.data() + kMediaHeaderSize, buffer.size() - kMediaHeaderSize);
    if (r < 0) return;
    VideoFragmentHeader fh;
    // A plaintext under 12 bytes is not read for a fragment header but is still forwarded. fh may
    // be used only when has_fragment is true.
    const bool has_fragment = r >= 12 && read_video_fragment_header(buffer.data() + kMediaHeaderSize, r, fh);
    SessionToken token;
    std::memcpy(token.data(), d, 16);
    std::vector<uint16_t> missing;
    {
        // The lock spans the send and the tracking, because stop_watching could otherwise destroy
        // the viewer while the pointer is in use.
        std::lock_guard<std::mutex> lock(viewers_mutex);
        VideoPlayerProcess* viewer = nullptr;
        for (auto& [id, v] : viewers) {
            auto t = stream_tokens.find(id);
            if (t != stream_tokens.end() && t->second == token) {
                viewer = v.get();
                break;
            }
        }
        if (!viewer) return;
        viewer->reply_socket.send(buffer.data(), static_cast<int>(kMediaHeaderSize) + r, "127.0.0.1", viewer->port);
        if (has_fragment && fh.count != 0) missing = viewer->track_fragment(fh.frame_number, fh.index, fh.count);
    }
    if (missing.empty()) return;
    // missing is filled only after a fragment header was read, so fh is valid here. viewers_mutex
    // is already released, so sending the request does not hold up other users of the map.
    RetransmitRequest req;
    req.requester = voice.own_token;
    req.channel_id = voice.channel_id;
    req.sequence = retransmit_request_counter.fetch_add(1);
    req.streamer = token;
    req.frame_number = fh.frame_number;
    req.indices = std::move(missing);
    const auto datagram = build_retransmit_request(req);
    voice.send_packet(datagram.data(), static_cast<int>(datagram.size()));
}

// Opened like video, but without fragment tracking or retransmit requests: a lost audio datagram
// stays lost.
void App::on_screen_audio_datagram(const uint8_t* d, int length) {
    if (!d || length <= 28) return;
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < static_cast<size_t>(length) + kMediaHeaderSize) buffer.resize(static_cast<size_t>(length) + kMediaHeaderSize);
    std::memcpy(buffer.data(), d, kMediaHeaderSize);
    const int r = decrypt_stream_payload(stream_key_mutex, stream_key, stream_prev_key, d, length,
                                         buffer.data() + kMediaHeaderSize, buffer.size() - kMediaHeaderSize);
    // Failures and empty plaintexts stop here, and the upper bound keeps r within the two length
    // bytes.
    if (r < 1 || r > 65535) return;
    // The viewer reads the Opus packet's length where the sealed length stood.
    buffer[24] = static_cast<uint8_t>(r & 0xFF);
    // Low byte first: r = 300 is written as 44, then 1, since 300 = 1 * 256 + 44.
    buffer[25] = static_cast<uint8_t>(r >> 8);
    SessionToken token;
    std::memcpy(token.data(), d, 16);
    std::lock_guard<std::mutex> lock(viewers_mutex);
    for (auto& [id, v] : viewers) {
        auto t = stream_tokens.find(id);
        if (t != stream_tokens.end() && t->second == token) {
            v->reply_socket.send(buffer.data(), static_cast<int>(kMediaHeaderSize) + r, "127.0.0.1", v->port);
            return;
        }
    }
}

// Needs the stream's dimensions in state.watch_answer. A running viewer is reused; otherwise the
// new one enters the map only once its process has been spawned, so a failed step leaves no
// half-made entry.
void App::start_watching(uint32_t id) {
    const int width = state.watch_answer.width, height = state.watch_answer.height;
    if (width == 0 || height == 0) {
        std::printf("[App] Invalid video dimensions %dx%d for streamer %u\n", width, height, id);
        return;
    }
    ViewerStreamInfo info;
    SessionToken token{};
    if (auto it = state.video_streams.find(id); it != state.video_streams.end()) {
        info = {true, it->second.username, it->second.has_audio, it->second.codec};
        token = it->second.session_token;
    }
    {
        std::unique_lock<std::mutex> lock(viewers_mutex);
        auto it = viewers.find(id);
        if (it != viewers.end() && it->second->process.is_running()) {
            // The stream may have come back with a new token; without this its datagrams would
            // match no viewer and be dropped.
            stream_tokens[id] = token;
            it->second->follow_new_stream();
            lock.unlock();
            state.watched_streams.insert(id);
            ensure_video_callback();
            std::printf("[App] Reusing player subprocess for user %u (updated token)\n", id);
            return;
        }
    }
    // The viewer's port is bound here and its socket handed to the viewer, so opened streams
    // never go to a port that another process took in the meantime; held ports are passed over.
    UDPSocket viewer_socket;
    const bool have_port = viewer_socket.bind_first_free(next_viewer_port, 100);
    auto viewer = std::make_unique<VideoPlayerProcess>();
    viewer->streamer_id = id;
    // Only the client's own socket feeds the viewer, and only the viewer's answers it, from the
    // first datagram on.
    if (!have_port || !pair_viewer_sockets(*viewer, viewer_socket)) {
        std::printf("[App] Failed to create UDP socket for video player\n");
        return;
    }
    const StreamAudioPref* pref = nullptr;
    // Audio preferences are filed by username, so a stream missing from the state gets none.
    if (info.known)
        if (auto p = config.stream_audio.find(info.name); p != config.stream_audio.end()) pref = &p->second;
    // The reply socket must be bound by now, as its port is among the arguments.
    const auto args = viewer_arguments(viewer->port, viewer->reply_socket.get_bound_port(), id, width, height, info, pref);
    const std::string exe = platform::program_path();
    const std::string dir = exe.empty() ? "." : std::filesystem::path(exe).parent_path().string();
    bool started = false;
    // For a client at /opt/x/bin/app this tries /opt/x/bin/jev_video_player, then
    // /opt/x/bin/../player/jev_video_player. A file that is executable but fails to spawn also
    // leads on to the next.
    for (const std::string& path : {dir + "/jev_video_player", dir + "/../player/jev_video_player"}) {
        if (access(path.c_str(), X_OK) != 0) continue;
        if ((started = viewer->process.spawn_handing_over(path, args, viewer_socket.handle()))) break;
    }
    if (!started) {
        std::printf("[App] Failed to spawn video player for user %u\n", id);
        state.toasts.push_back(Toast{"Could not launch video player", state.now(), {1.0f, 0.4f, 0.4f}});
        return;
    }
    std::printf("[App] Spawned video player subprocess for %s (pid=%lu, port=%u)\n",
                log::printable(info.known ? info.name : "User " + std::to_string(id)).c_str(),
                static_cast<unsigned long>(viewer->process.get_pid()), static_cast<unsigned>(viewer->port));
    {
        // Viewer and token go in under one lock, so the receive thread cannot find the viewer
        // without its token. An entry left by an exited viewer is replaced.
        std::lock_guard<std::mutex> lock(viewers_mutex);
        viewers[id] = std::move(viewer);
        stream_tokens[id] = token;
    }
    state.watched_streams.insert(id);
    ensure_video_callback();
}

// Call it without holding viewers_mutex. For an id with no viewer it still removes the token and
// the watched mark and, when connected, tells the server.
void App::stop_watching(uint32_t id) {
    {
        std::lock_guard<std::mutex> lock(viewers_mutex);
        if (auto it = viewers.find(id); it != viewers.end()) {
            std::printf("[App] Terminating video player for user %u (pid=%ld)\n", id,
                        static_cast<long>(it->second->process.get_pid()));
            it->second->process.reset();
            viewers.erase(it);
        }
        stream_tokens.erase(id);
    }
    state.watched_streams.erase(id);
    if (net && net->connected) {
        VideoUnwatch m{id};
        BinaryWriter w;
        serialize(w, m);
        net->send(MessageType::VideoUnwatch, w);
    }
}

// Reports are taken under the lock and sent after it, so network calls do not block the receive
// thread's forwarding.
void App::send_quality_reports() {
    std::vector<VideoQualityReport> reports;
    {
        std::lock_guard<std::mutex> lock(viewers_mutex);
        for (auto& [id, v] : viewers) {
            if (!v->process.is_running()) continue;
            if (auto r = v->take_report()) reports.push_back({id, r->loss_percent, r->incomplete, r->complete, 0});
        }
    }
    // For 3 % loss, 2 incomplete and 58 complete frames the link gets "quality:3:2:58". When
    // p2p_stream_ctl returns true, the server is not told as well.
    for (const auto& r : reports) {
        // A stream over a peer link hears its watcher on the link.
        if (p2p_stream_ctl(r.user_id, "quality:" + std::to_string(r.loss_percent) + ":" +
                                          std::to_string(r.frames_incomplete) + ":" +
                                          std::to_string(r.frames_complete)))
            continue;
        // A report taken while offline is dropped, not queued.
        if (!net || !net->connected) continue;
        BinaryWriter w;
        serialize(w, r);
        net->send(MessageType::VideoQualityReport, w);
    }
}

void App::handle_viewer_replies() {
    std::vector<uint32_t> ended;
    {
        std::lock_guard<std::mutex> lock(viewers_mutex);
        for (auto& [id, v] : viewers) {
            if (v->process.is_running()) {
                const ViewerReply reply = read_viewer_reply(*v, 0);
                if (reply.kind == ViewerReply::Kind::KeyframeRequest) p2p_stream_ctl(id, "keyframe");
                // A key-frame request for a stream through the server has no message to carry
                // it: the next quality report, telling of the incomplete frames, asks instead.
                if (reply.kind == ViewerReply::Kind::AudioSettings) {
                    // A stream that has left the state meanwhile gives no username to file the
                    // settings under, so they are dropped.
                    if (auto s = state.video_streams.find(id); s != state.video_streams.end()) {
                        // Written with the settings when a viewer closes, and at shutdown.
                        config.stream_audio[s->second.username] = reply.audio;
                    }
                }
            } else {
                std::printf("[App] Video player subprocess exited for user %u\n", id);
                // The toast is for a viewer that closed while its stream goes on; if the stream is
                // gone too, the user sees none.
                if (state.video_streams.count(id))
                    state.toasts.push_back(Toast{"Stream viewer closed", state.now(), {0.7f, 0.7f, 0.7f}});
                ended.push_back(id);
            }
        }
    }
    // Waits until the lock is released, because stop_watching takes it again.
    for (uint32_t id : ended) stop_watching(id);
    if (!ended.empty()) config.save_to_file();
    close_ended_viewers(*this);
}

// Unlike stop_watching, this sends no VideoUnwatch; it ends the user's own streams as well and
// empties the stream state in one go.
void App::cleanup_all_video() {
    if (video_streamer.running) video_streamer.stop();
    screen_audio_streamer.stop();
    // The callbacks go first, so later datagrams are not handed to viewers about to end.
    // viewers_mutex covers a handler that is already running.
    voice.set_video_packet_callback(nullptr);
    voice.set_screen_audio_packet_callback(nullptr);
    {
        std::lock_guard<std::mutex> lock(viewers_mutex);
        for (auto& [id, v] : viewers) {
            std::printf("[App] Terminating video player subprocess for user %u (pid=%ld)\n", id,
                        static_cast<long>(v->process.get_pid()));
            v->process.reset();
        }
        viewers.clear();
        stream_tokens.clear();
    }
    state.video_streaming = false;
    state.video_session_token = SessionToken{};
    state.video_streams.clear();
    state.watched_streams.clear();
}

}  // namespace quarn::client
