/*
 * Builds the voice engine up, tears it down and carries settings between the threads. start()
 * opens the socket, wake-up event, encoder and devices in turn, then launches the capture and
 * receive threads; stop() ends the threads before it frees what they use. In between, other
 * threads hand work over through atomics or small mutex-guarded slots: the wanted bitrate, the
 * direct sender, packet callbacks and the queue of injected datagrams. The speakers have a cycle
 * of their own, closing after a quiet spell and reopening on a short-lived thread when sound
 * arrives.
 */
#include "client/av/voice_client.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "client/av/audio_clock.h"
#include "client/av/media_packet.h"
#include "client/av/noise_suppressor.h"
#include "client/av/voice_effects.h"

namespace quarn::client {

namespace {

// The device rings only smooth out the sound system's own pieces: three frames each way. The
// receive queues hold the sound that waits for the speakers. The devices run in pieces smaller
// than a frame (the capture thread puts its frames together from several): a piece is sound
// that waits in the sound server before anyone sees it.
constexpr uint32_t kCaptureRingBytes = 3 * 960 * 2;
// A stereo sample frame is 4 bytes, so this is 11,520 bytes or 60 ms at 48 kHz; the mono capture
// ring holds the same time in half the bytes.
constexpr uint32_t kPlaybackRingBytes = 3 * 960 * 4;

}  // namespace

// Each counter is cleared on its own, not as one snapshot, so start() calls this before the
// threads that count exist.
void VoiceClient::Totals::reset() {
    for (auto* a : {&sent, &gated, &muted, &send_errors, &cycles, &padded, &capture_trimmed, &received, &decoded, &late, &full, &concealed,
                    &clears, &restarts, &playback_closes, &playback_reopens, &capture_closes, &capture_reopens,
                    &max_cycle_ns, &dtx_held, &quiet_coded, &zero_skipped, &silent_gaps})
        a->store(0);
    max_queue.store(0);
    for (auto& b : cycle_work_hist) b.store(0);
}

VoiceClient::VoiceClient() = default;

// stop() comes first: the capture thread uses the effect chain through a raw pointer, so the chain
// may only go once that thread is joined.
VoiceClient::~VoiceClient() {
    stop();
    effects.reset();
    std::lock_guard<std::mutex> lk(injection_mutex);
    injected.clear();
}

// Runs from stop() and from the failing steps of start(), so it must cope with a half-built
// engine. The socket, event and suppressor are put back to their empty values, which keeps a
// second call from freeing them twice.
void VoiceClient::release_resources() {
    capture_device.close();
    playback_device.close();
    if (socket != kInvalidSocket) {
        ::close(socket);
        socket = kInvalidSocket;
    }
    encoder.destroy();
    {
        // inject_packet() writes to this descriptor under the same mutex. Closed without it, the
        // number could be reused by another file just before such a write.
        std::lock_guard<std::mutex> lk(injection_mutex);
        if (wake_fd_ >= 0) ::close(wake_fd_);
        wake_fd_ = -1;
    }
    if (noise_suppressor) {
        noise_suppressor_destroy(noise_suppressor);
        noise_suppressor = nullptr;
    }
    local_port_ = 0;
}

// running turns true only once everything is open. A failure before that must clean up with
// release_resources(), as stop() returns at once while running is false.
bool VoiceClient::start(const std::string& host, uint16_t port, SessionToken token, uint32_t channel,
                        const std::string& capture_name, const std::string& playback_name) {
    if (running.load()) stop();
    own_token = token;
    channel_id = channel;
    next_sequence = 0;
    {
        std::lock_guard<std::mutex> lk(injection_mutex);
        injected.clear();
    }
    direct_sent = 0;
    injected_count = 0;
    totals.reset();
    first_audio_logged_ = false;
    capture_slack_cycles_ = 0;
    // One frame is the starting ceiling: read_frame() lowers it to the least that waited beyond a
    // frame, over 25 deadlines.
    capture_slack_min_ = 960;

    // An empty host means peer links only: no address is resolved and no registration sent, though
    // the socket is still made.
    direct_only = host.empty();
    server_addr = sockaddr_in{};
    if (!direct_only && !resolve_host(host, port, server_addr)) {
        std::fprintf(stderr, "[Voice] Failed to resolve host: %s\n", host.c_str());
        return false;
    }
    socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket == kInvalidSocket) {
        std::fprintf(stderr, "[Voice] Failed to create UDP socket: %d\n", errno);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel choose; getsockname() below reads back what it chose.
    local.sin_port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "[Voice] Failed to bind UDP socket: %d\n", errno);
        release_resources();
        return false;
    }
    // The kernel caps these at rmem_max and wmem_max; whatever is granted is used.
    int rcv = 0x100000, snd = 0x80000;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
    // The capture thread sends from its 20 ms cycle, so a full socket buffer must cost one frame
    // (EAGAIN) and not block the thread.
    set_nonblocking(socket);
    {
        std::lock_guard<std::mutex> lk(injection_mutex);
        wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0) {
            std::fprintf(stderr, "[Voice] Failed to create wake-up event: %d\n", errno);
        }
    }
    // Tested after the lock is released, because release_resources() takes the injection mutex
    // itself and would deadlock inside it.
    if (wake_fd_ < 0) {
        release_resources();
        return false;
    }

    if (!encoder.init(48000, 1, OpusEncoderWrapper::kApplicationVoip)) {
        std::fprintf(stderr, "[Voice] Failed to init Opus encoder\n");
        release_resources();
        return false;
    }
    encoder.set_bitrate(64000);
    encoder_effort.start(encoder);
    // Must equal the rate just given to the encoder: the capture thread takes this as the current
    // rate and calls the encoder only when the value changes.
    bitrate_wanted_ = 64000;
    // Not fatal: with a null suppressor the capture thread passes the sound on unsuppressed.
    noise_suppressor = noise_suppressor_create();
    if (!noise_suppressor) std::fprintf(stderr, "[Voice] Warning: Failed to init RNNoise\n");

    capture_device.set_queue_limit(kCaptureRingBytes);
    playback_device.set_queue_limit(kPlaybackRingBytes);
    if (!capture_device.open(AudioDevice::Capture, 48000, 1, kCaptureSamples, capture_name.empty() ? nullptr : capture_name.c_str())) {
        std::fprintf(stderr, "[Voice] Failed to open capture device\n");
        release_resources();
        return false;
    }
    playback_name_ = playback_name;
    capture_name_ = capture_name;
    receive_mix.clear();
    if (!open_playback()) {
        std::fprintf(stderr, "[Voice] Failed to open playback device\n");
        release_resources();
        return false;
    }
    playback_open_ = true;
    // The idle time counts from now; left at an old value, the speakers could close at the first
    // idle check.
    last_voice_ns_ = audio_clock_ns();
    reopen_tried_ns_ = 0;
    sockaddr_in bound{};
    socklen_t blen = sizeof bound;
    getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &blen);
    local_port_ = ntohs(bound.sin_port);
    std::printf("[Voice] Local UDP port: %u\n", local_port_);
    // Set before the threads start, as the capture loop ends as soon as it reads false.
    running = true;

    if (!direct_only) {
        const std::vector<uint8_t> reg = make_registration_datagram(own_token, channel_id);
        ::sendto(socket, reg.data(), reg.size(), 0, reinterpret_cast<const sockaddr*>(&server_addr), sizeof server_addr);
        std::printf("[Voice] Sent endpoint registration packet\n");
    }
    capture_thread = std::thread([this] { capture_thread_func(); });
    recv_thread = std::thread([this] { recv_thread_func(); });
    std::printf("[Voice] Started: channel=%u -> %s:%u\n", channel_id, host.c_str(), port);
    std::fflush(stdout);
    return true;
}

// Used by start() and by the opener thread. The source's sample count covers both channels, so 960
// samples ask the mix for 480 stereo frames.
bool VoiceClient::open_playback() {
    if (!playback_device.open(AudioDevice::Playback, 48000, 2, kPlaybackSamples,
                              playback_name_.empty() ? nullptr : playback_name_.c_str()))
        return false;
    playback_device.set_playback_source([this](int16_t* out, int samples) { receive_mix.mix_into(out, samples / 2); });
    return true;
}

// The queues keep what arrives while the device opens and drain back to their target once it
// plays. A failed open is tried again at most once a second, the sound meanwhile held by the
// queues up to their cap.
void VoiceClient::ensure_playback() {
    last_voice_ns_ = audio_clock_ns();
    if (playback_open_.load() || playback_opening_.load()) return;
    // Zero means no recent attempt, so the first sound after an idle close opens the speakers at
    // once. After a try at 10.0 s, calls up to 11.0 s return here.
    if (reopen_tried_ns_ != 0 && last_voice_ns_ - reopen_tried_ns_ < 1'000'000'000) return;
    // An opener that has finished is still joinable, and assigning a new thread over a joinable
    // one ends the program.
    join_playback_opener();
    reopen_tried_ns_ = last_voice_ns_;
    // Raised before the thread exists, so the next voice frame can't start a second opener.
    playback_opening_ = true;
    playback_opener_ = std::thread([this] {
        const bool ok = open_playback();
        if (ok) totals.playback_reopens.fetch_add(1, std::memory_order_relaxed);
        else if (!playback_failure_logged_) std::fprintf(stderr, "[Voice] Failed to open playback device\n");
        playback_failure_logged_ = !ok;
        // The result is stored before the opening flag drops. The other way round,
        // ensure_playback() could find both flags false and open a device that is already open.
        playback_open_ = ok;
        playback_opening_ = false;
    });
}

void VoiceClient::join_playback_opener() {
    if (playback_opener_.joinable()) playback_opener_.join();
}

// With the default 5000 ms, a last voice frame at 20 s closes the speakers at the first call from
// 25 s on. An opener at work puts this off.
void VoiceClient::close_idle_playback(int64_t now_ns) {
    const int idle_ms = playback_idle_ms.load();
    if (idle_ms <= 0 || !playback_open_.load() || playback_opening_.load() ||
        now_ns - last_voice_ns_ < int64_t{idle_ms} * 1'000'000)
        return;
    join_playback_opener();
    playback_device.close();
    playback_open_ = false;
    reopen_tried_ns_ = 0;
    // What a queue still holds is stale by now, and its timing is from an earlier stream.
    receive_mix.clear_sound();
    totals.playback_closes.fetch_add(1, std::memory_order_relaxed);
}

// Must not be called on the capture or receive thread, which would then join itself. A second call
// does nothing.
void VoiceClient::stop() {
    if (!running.load()) return;
    running = false;
    // After running is cleared, so that the receive thread, once woken, finds it false.
    wake_receiver();
    if (capture_thread.joinable()) capture_thread.join();
    if (recv_thread.joinable()) recv_thread.join();
    // Only after the receive thread has ended, as that thread is the one that starts openers.
    join_playback_opener();
    playback_open_ = false;
    release_resources();
    receive_mix.clear();
    {
        std::lock_guard<std::mutex> lk(remote_users_mutex);
        remote_users.clear();
    }
    {
        std::lock_guard<std::mutex> lk(gains_mutex);
        user_volumes.clear();
    }
    {
        std::lock_guard<std::mutex> lk(video_callback_mutex);
        // Both packet callbacks are dropped here, also when start() restarts a running engine, so
        // they have to be set again; the direct sender stays.
        video_callback = nullptr;
    }
    {
        std::lock_guard<std::mutex> lk(screen_audio_callback_mutex);
        screen_audio_callback = nullptr;
    }
    next_sequence = 0;
    speaking = false;
    level = 0.0f;
    rms = 0.0f;
    std::printf("[Voice] Stopped\n");
    std::fflush(stdout);
}

void VoiceClient::set_muted(bool on) {
    if (!on && deafened.load()) deafened = false;
    muted = on;
}

void VoiceClient::set_deafened(bool on) {
    // Without this, deafening twice would save the mute that deafening itself set, and undeafening
    // would leave the user muted.
    if (on == deafened.load()) return;
    if (on) {
        muted_before_deafen_ = muted.load();
        muted = true;
        deafened = true;
    } else {
        deafened = false;
        muted = muted_before_deafen_;
    }
}

// Only leaves the number; the capture thread applies it before the next frame it encodes. While
// stopped it is ignored, as start() sets 64000 anyway.
void VoiceClient::set_bitrate(int bits_per_second) {
    if (running.load() && bits_per_second > 0) bitrate_wanted_ = bits_per_second;
}

VoiceEffectChain* VoiceClient::get_effects() {
    if (!effects) {
        effects = std::make_unique<VoiceEffectChain>();
        // Published only when fully built, and not replaced afterwards, so the capture thread can
        // use the pointer without a lock.
        effects_live.store(effects.get());
    }
    return effects.get();
}

// Senders run under this mutex, so once this returns the old one is no longer being called. For
// the same reason a sender must not call back into this method or send_packet().
void VoiceClient::set_direct_send(std::function<bool(const uint8_t*, int)> sender) {
    std::function<bool(const uint8_t*, int)> old;
    {
        std::lock_guard<std::mutex> lk(direct_send_mutex);
        old.swap(direct_sender);
        direct_sender = std::move(sender);
    }
    // The previous sender is destroyed outside the lock: its captures may be heavy.
}

void VoiceClient::send_packet(const uint8_t* data, int len) {
    if (!data || len <= 0) return;
    {
        std::lock_guard<std::mutex> lk(direct_send_mutex);
        // A sender that returns true has taken the packet and the server gets no copy, unlike
        // voice frames, some of which go both ways.
        if (direct_sender && direct_sender(data, len)) return;
    }
    if (direct_only || socket == kInvalidSocket) return;
    ::sendto(socket, data, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&server_addr),
             sizeof server_addr);
}

void VoiceClient::set_video_packet_callback(std::function<void(const uint8_t*, int)> cb) {
    std::lock_guard<std::mutex> lk(video_callback_mutex);
    video_callback = std::move(cb);
}

void VoiceClient::set_screen_audio_packet_callback(std::function<void(const uint8_t*, int)> cb) {
    std::lock_guard<std::mutex> lk(screen_audio_callback_mutex);
    screen_audio_callback = std::move(cb);
}

void VoiceClient::inject_packet(const uint8_t* data, size_t len) {
    if (!running.load() || !data || len < kMediaHeaderSize || len > kMediaDatagramMax) return;
    std::lock_guard<std::mutex> lk(injection_mutex);
    // With 256 waiting, the next one pushes out the oldest, which bounds the memory if the receive
    // thread falls behind.
    if (injected.size() >= 256) injected.pop_front();
    injected.emplace_back(data, data + len);
    ++injected_count;
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }
}

void VoiceClient::wake_receiver() {
    std::lock_guard<std::mutex> lk(injection_mutex);
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

// Zero means the queue is empty; it can't be a datagram, as inject_packet() refuses those shorter
// than a header. One longer than cap is cut and its rest lost.
int VoiceClient::take_injected(uint8_t* buf, size_t cap) {
    std::lock_guard<std::mutex> lk(injection_mutex);
    if (injected.empty()) return 0;
    const std::vector<uint8_t>& d = injected.front();
    const size_t n = std::min(d.size(), cap);
    std::memcpy(buf, d.data(), n);
    injected.pop_front();
    return static_cast<int>(n);
}

void VoiceClient::set_user_volumes(const TokenMap<float>& volumes) {
    std::lock_guard<std::mutex> lk(gains_mutex);
    user_volumes = volumes;
}

void VoiceClient::set_user_pans(const TokenMap<float>& pans) {
    std::lock_guard<std::mutex> lk(gains_mutex);
    user_pans = pans;
}

// A user not heard for 300 ms is absent from the result, not listed at zero.
TokenMap<float> VoiceClient::get_remote_audio_levels() const {
    TokenMap<float> out;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lk(remote_users_mutex);
    for (const auto& [token, user] : remote_users)
        if (now - user->last_heard <= std::chrono::milliseconds(300)) out[token] = user->level.load();
    return out;
}

// Goes by the last frame louder than silence, so someone whose silence frames still arrive drops
// out after window_ms. The own token is left out.
TokenSet VoiceClient::get_speaking_session_tokens(int window_ms) const {
    TokenSet out;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lk(remote_users_mutex);
    for (const auto& [token, user] : remote_users)
        if (token != own_token && now - user->last_spoke <= std::chrono::milliseconds(window_ms)) out.insert(token);
    return out;
}

}  // namespace quarn::client
