// The receive thread: routes every media datagram, and for voice keeps one decoder per speaker,
// drops stale frames, conceals short losses, places each speaker in the stereo field and hands
// the sound to the speaker's receive queue, which the playback device mixes.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "client/av/audio_clock.h"
#include "client/av/media_packet.h"
#include "client/av/voice_client.h"

namespace quarn::client {

namespace {

constexpr int kFrame = 960;
constexpr uint32_t kQueueFull = VoiceReceiveQueue::kCap * 4;  // 200 ms of 48 kHz stereo, in bytes
// Opus's DTX frames are one byte (two at most, with padding).
constexpr int kDtxBytes = 2;
// A sequence this far below the last one is a sender that started over under the same token.
constexpr uint32_t kRestartDistance = 1000;

struct RecvCounters {
    unsigned received = 0, decoded = 0, late = 0, full = 0, plc = 0, clears = 0, silent_gaps = 0;
};

thread_local RecvCounters tl_counters;
thread_local int64_t tl_last_report = 0;
thread_local uint64_t tl_drains_reported = 0;

inline int16_t clamp16(float v) {
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(v);
}

}  // namespace

void VoiceClient::recv_thread_func() {
    std::printf("[Voice] Receive thread started\n");
    pthread_setname_np(pthread_self(), "voice-receive");
    raise_audio_thread_priority();
    uint8_t buf[kMediaDatagramMax];
    uint8_t plain[4096];
    int16_t mono[kFrame];
    int16_t stereo[kFrame * 2];
    tl_counters = {};
    tl_last_report = audio_clock_ns();
    tl_drains_reported = 0;
    int wake_fd;
    {
        std::lock_guard<std::mutex> lk(injection_mutex);
        wake_fd = wake_fd_;  // closed only after this thread is joined
    }

    while (running.load()) {
        int n = take_injected(buf, sizeof buf);
        if (n > 0) {
            if (n < static_cast<int>(kMediaHeaderSize)) continue;
        } else {
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            const ssize_t r = ::recvfrom(socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (r < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // Nothing waits: sleep until a datagram comes, a peer link hands one in, or
                    // stop. The timeout only bounds a wake-up that was somehow missed.
                    pollfd fds[2] = {{socket, POLLIN, 0}, {wake_fd, POLLIN, 0}};
                    if (::poll(fds, 2, 500) > 0 && (fds[1].revents & POLLIN)) {
                        uint64_t count;
                        (void)!::read(wake_fd, &count, sizeof count);
                    }
                    close_idle_playback(audio_clock_ns());
                } else if (errno != ECONNREFUSED && errno != EINTR) {
                    std::fprintf(stderr, "[Voice] recvfrom error: %d\n", errno);
                }
                continue;
            }
            if (r < static_cast<ssize_t>(kMediaHeaderSize)) continue;
            if (from.sin_addr.s_addr != server_addr.sin_addr.s_addr || from.sin_port != server_addr.sin_port) continue;
            n = static_cast<int>(r);
        }
        if (deafened.load()) continue;
        VoicePacketHeader h;
        read_media_header(buf, static_cast<size_t>(n), h);
        switch (classify_media_flags(h.flags)) {
            case MediaKind::Video: {
                std::lock_guard<std::mutex> lk(video_callback_mutex);
                if (video_callback) video_callback(buf, n);
                continue;
            }
            case MediaKind::ScreenAudio: {
                std::lock_guard<std::mutex> lk(screen_audio_callback_mutex);
                if (screen_audio_callback) screen_audio_callback(buf, n);
                continue;
            }
            case MediaKind::Voice:
                break;
        }
        handle_voice(buf, n, plain, mono, stereo);
    }
    std::printf("[Voice] Receive thread stopped\n");
    std::fflush(stdout);
}

void VoiceClient::handle_voice(const uint8_t* data, int len, uint8_t* plain, int16_t* mono, int16_t* stereo) {
    VoicePacketHeader h;
    read_media_header(data, static_cast<size_t>(len), h);
    if (h.session_token == own_token) return;
    if (h.sealed_length == 0 || h.sealed_length > len - static_cast<int>(kMediaHeaderSize)) return;
    int opus_len;
    {
        std::lock_guard<std::mutex> lk(key_mutex);
        if (key.size() != 32) return;
        opus_len = open_media_datagram(key.data(), key.size(), data, static_cast<size_t>(len), plain, 4096);
        if (opus_len <= 0 && prev_key.size() == 32)
            opus_len = open_media_datagram(prev_key.data(), prev_key.size(), data, static_cast<size_t>(len), plain, 4096);
    }
    if (opus_len <= 0) return;
    RecvCounters& c = tl_counters;
    ++c.received;
    totals.received.fetch_add(1, std::memory_order_relaxed);
    if (!first_audio_logged_) {
        first_audio_logged_ = true;
        std::printf("[Voice] First audio packet received! opus_len=%d seq=%u\n", opus_len, h.sequence);
        std::fflush(stdout);
    }
    const int64_t now_ns = audio_clock_ns();
    if (now_ns - tl_last_report > 4'999'999'999) {
        size_t remotes;
        {
            std::lock_guard<std::mutex> lk(remote_users_mutex);
            remotes = remote_users.size();
        }
        // A clear is now a cut that brought a queue back to its target.
        const uint64_t drains = receive_mix.totals().drains;
        c.clears = static_cast<unsigned>(drains - tl_drains_reported);
        tl_drains_reported = drains;
        totals.clears.store(drains, std::memory_order_relaxed);
        std::printf("[Voice] Recv: recv=%u dec=%u late=%u full=%u plc=%u silent_gaps=%u clears=%u queue=%.0fms remotes=%zu\n",
                    c.received, c.decoded, c.late, c.full, c.plc, c.silent_gaps, c.clears,
                    receive_mix.queued_bytes() / 192000.0 * 1000.0, remotes);
        std::fflush(stdout);
        {
            const auto cutoff = Clock::now() - std::chrono::seconds(30);
            std::lock_guard<std::mutex> lk(remote_users_mutex);
            for (auto it = remote_users.begin(); it != remote_users.end();) {
                if (it->second->last_heard < cutoff) {
                    receive_mix.erase(it->first);
                    it = remote_users.erase(it);
                } else {
                    ++it;
                }
            }
        }
        c = {};
        tl_last_report = now_ns;
    }

    std::lock_guard<std::mutex> lk(remote_users_mutex);
    auto& slot = remote_users[h.session_token];
    if (!slot) slot = std::make_unique<RemoteUser>();
    RemoteUser& u = *slot;
    u.last_heard = Clock::now();
    const uint32_t seq = h.sequence;
    // A sender back under its old token starts counting again: a fresh decoder, heard at once.
    // Small steps back stay late frames.
    if (u.has_decoder && u.last_seq != 0 && seq < u.last_seq && u.last_seq - seq > kRestartDistance) {
        u.decoder.destroy();
        u.has_decoder = false;
        u.last_seq = 0;
        u.paused = false;
        totals.restarts.fetch_add(1, std::memory_order_relaxed);
    }
    if (!u.has_decoder) {
        if (!u.decoder.init(48000, 1)) {
            std::fprintf(stderr, "[Voice] Failed to init decoder for remote user\n");
            remote_users.erase(h.session_token);
            return;
        }
        u.has_decoder = true;
    }
    if (u.last_seq != 0 && seq <= u.last_seq) {
        ++c.late;
        totals.late.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The speaker's own queue stands for the playback queue: the device mixes the speakers.
    uint32_t q = 0;
    receive_mix.with_queue(h.session_token, [&](VoiceReceiveQueue& rq) {
        rq.note_arrival(seq, now_ns);
        q = static_cast<uint32_t>(rq.depth()) * 4;
    });
    const bool dtx = opus_len <= kDtxBytes;
    const bool follows = u.last_seq != 0 && seq == u.last_seq + 1;
    // Sound to play wants the speakers open; silence does not keep them so, nor open them.
    const bool speakers_on = playback_open_.load() || playback_opening_.load();
    if (u.last_seq != 0) {
        const uint32_t gap = seq - u.last_seq;
        if (gap >= 2 && gap <= 999 && u.paused) {
            ++c.silent_gaps;
            totals.silent_gaps.fetch_add(1, std::memory_order_relaxed);
        } else if (gap >= 2 && gap <= 999 && speakers_on) {
            const int conceal = static_cast<int>(std::min<uint32_t>(3, gap - 1));
            for (int i = 0; i < conceal; ++i) {
                if (static_cast<uint32_t>(receive_mix.snapshot(h.session_token).depth) * 4 >= kQueueFull) break;
                int got = -1;
                if (i == conceal - 1) got = u.decoder.decode_fec(plain, opus_len, mono, kFrame);
                if (got <= 0) got = u.decoder.decode_plc(mono, kFrame);
                if (got <= 0) continue;
                play_frame(h.session_token, mono, got, stereo);
                ++c.plc;
                totals.concealed.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    // A frame of sound that came after a gap in DTX may be Opus's comfort-noise refresh: the
    // pause ends with the second frame of sound in a row.
    const bool was_paused = u.paused;
    if (dtx) u.paused = true;
    else if (follows) u.paused = false;
    u.last_seq = seq;
    if (q >= kQueueFull) {
        u.decoder.decode(plain, opus_len, mono, kFrame);
        ++c.full;
        totals.full.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    int got = u.decoder.decode(plain, opus_len, mono, kFrame);
    if (got <= 0) got = u.decoder.decode_plc(mono, kFrame);
    if (got <= 0) return;
    ++c.decoded;
    totals.decoded.fetch_add(1, std::memory_order_relaxed);
    double sum = 0.0;
    for (int i = 0; i < got; ++i) {
        const double v = mono[i] / 32768.0;
        sum += v * v;
    }
    u.level = static_cast<float>(std::sqrt(sum / got));
    if (!dtx && u.level >= kSpeakingRms) {
        const auto heard = Clock::now();
        const bool starts = heard - u.last_spoke > std::chrono::milliseconds(300);
        u.last_spoke = heard;
        if (starts && on_speaking_change) on_speaking_change();
    }
    // Sound: a frame of a stream that is not in DTX, or loud enough to end the pause (the first
    // words). It opens the speakers and keeps them open; DTX and comfort-noise refreshes do not.
    if (!dtx && (follows || !was_paused || u.level >= kSpeakingRms)) {
        ensure_playback();
        // A queue that ran dry in the silence (or never played) starts with this frame.
        receive_mix.with_queue(h.session_token, [](VoiceReceiveQueue& rq) { rq.lead_in(); });
    } else if (!speakers_on || (was_paused && !follows)) {
        // Silence with the speakers closed, or a refresh within a pause: the quiet that plays
        // already, rather than a frame left in a queue that is not playing, where it would
        // hold the first words back.
        return;
    }
    play_frame(h.session_token, mono, got, stereo);
}

// Called with the remote users mutex held; takes the gains mutex inside it.
void VoiceClient::play_frame(const SessionToken& token, const int16_t* m, int n, int16_t* stereo) {
    const float master = output_volume.load();
    float volume = 1.0f, pan = 0.0f;
    {
        std::lock_guard<std::mutex> lk(gains_mutex);
        if (auto it = user_volumes.find(token); it != user_volumes.end()) volume = it->second;
        if (auto it = user_pans.find(token); it != user_pans.end()) pan = std::clamp(it->second, -1.0f, 1.0f);
    }
    const float gain = volume * master;
    const float angle = (pan + 1.0f) * static_cast<float>(M_PI / 4.0);
    const float left = gain * std::cos(angle), right = gain * std::sin(angle);
    for (int i = 0; i < n; ++i) {
        stereo[2 * i] = clamp16(m[i] * left);
        stereo[2 * i + 1] = clamp16(m[i] * right);
    }
    uint32_t q = 0;
    receive_mix.with_queue(token, [&](VoiceReceiveQueue& rq) {
        rq.push(stereo, n);
        q = static_cast<uint32_t>(rq.depth()) * 4;
    });
    uint32_t seen = totals.max_queue.load(std::memory_order_relaxed);
    while (q > seen && !totals.max_queue.compare_exchange_weak(seen, q)) {
    }
}

}  // namespace quarn::client
