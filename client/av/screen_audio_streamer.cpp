/*
 * Runs one worker thread that captures sound, encodes it in 20 ms blocks, seals each block and
 * sends it on. start stores the destination under start_mutex_ and then sets active; the worker
 * polls that flag, builds a fresh capture for each run and sends until active or quit_ changes.
 * stop clears the flag and the socket but leaves the thread idle for the next start. The capture
 * and encoder belong to the worker while it lives, and the destructor touches them after joining
 * it. key is shared with the owner under key_mutex.
 */
#include "client/av/screen_audio_streamer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "client/av/media_packet.h"

namespace quarn::client {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kBlockFrames = 960;  // 20 ms at 48 kHz
constexpr int kChannels = 2;
}  // namespace

ScreenAudioStreamer::ScreenAudioStreamer() = default;

ScreenAudioStreamer::~ScreenAudioStreamer() {
    // quit_ ends the worker's outer loop and clearing active ends its idle or sending state. The
    // join has to come before the cleanup, because the worker uses the encoder and capture without
    // a lock.
    quit_ = true;
    active = false;
    if (worker_.joinable()) worker_.join();
    encoder_.destroy();
    capture_.reset();
}

bool ScreenAudioStreamer::start(uint64_t socket, const sockaddr_in& server, const SessionToken& token,
                                uint32_t channel_id, platform::WindowHandle window) {
    {
        // A start while blocks are still being sent waits for the worker's current step.
        std::lock_guard<std::mutex> lock(start_mutex_);
        socket_ = static_cast<int>(socket);
        server_ = server;
        token_ = token;
        channel_id_ = channel_id;
        sequence_ = 0;
        window_ = window;
    }
    // Later starts find the thread still joinable and reuse it.
    if (!worker_.joinable()) {
        quit_ = false;
        worker_ = std::thread([this] { worker_thread_func(); });
    }
    // Set last, so the worker, on seeing it, finds the socket, token and window already stored.
    active = true;
    std::printf("[ScreenAudio] Screen audio streamer started\n");
    return true;
}

void ScreenAudioStreamer::stop() {
    active = false;
    // The voice client closes the socket once this returns: a block being sent finishes first
    // (it holds the lock), and none goes out on that descriptor after.
    std::lock_guard<std::mutex> lock(start_mutex_);
    // A block that was encoded before the stop then finds -1 and skips sendto.
    socket_ = -1;
}

void ScreenAudioStreamer::send_block(const int16_t* pcm) {
    uint8_t packet[4000];
    const int n = encoder_.encode(pcm, kBlockFrames, packet, sizeof packet);
    if (n <= 0) return;
    // Held until the block has gone out, which is what stop waits for. key_mutex is taken inside
    // it; taking the two in the opposite order elsewhere could deadlock.
    std::lock_guard<std::mutex> start_lock(start_mutex_);
    VoicePacketHeader h;
    h.session_token = token_;
    h.channel_id = channel_id_;
    h.sequence = sequence_++;
    h.flags = kMediaFlagScreenAudio;
    uint8_t datagram[kMediaHeaderSize + 4000];
    size_t len = 0;
    {
        // Sealing happens under the lock so that the key can't be replaced while it is read.
        // Without a 32-byte key the block is dropped.
        std::lock_guard<std::mutex> lock(key_mutex);
        if (key.size() != 32) return;
        len = seal_media_datagram(key.data(), key.size(), h, packet, static_cast<size_t>(n), datagram, sizeof datagram);
    }
    if (len == 0) return;
    // A sink takes precedence: when one is set, the socket is not used.
    if (packet_sink)
        packet_sink(datagram, static_cast<int>(len));
    else if (socket_ >= 0)
        ::sendto(socket_, datagram, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
    ++blocks_sent;
}

void ScreenAudioStreamer::worker_thread_func() {
    // Samples are interleaved, so a block holds 960 x 2 = 1920 values.
    std::vector<int16_t> block(static_cast<size_t>(kBlockFrames) * kChannels);
    while (true) {
        if (quit_) {
            if (capture_) capture_->shutdown();
            capture_.reset();
            encoder_.destroy();
            encoder_ready_ = false;
            std::printf("[ScreenAudio] Worker thread exited\n");
            return;
        }
        if (!active) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        bool ok = false;
        capture_ = make_capture ? make_capture() : nullptr;
        platform::WindowHandle window = 0;
        {
            std::lock_guard<std::mutex> lock(start_mutex_);
            window = window_;
        }
        if (!capture_) {
            std::fprintf(stderr, "[ScreenAudio] Platform does not support screen audio capture\n");
        } else if (!capture_->init(window, 48000, kChannels)) {
            std::fprintf(stderr, "[ScreenAudio] Failed to initialize audio capture\n");
        } else if (!encoder_ready_ && !encoder_.init(48000, kChannels, OpusEncoderWrapper::kApplicationAudio)) {
            std::fprintf(stderr, "[ScreenAudio] Failed to init Opus encoder\n");
        } else {
            if (!encoder_ready_) {
                // At 128 kb/s a 20 ms block comes to about 320 bytes, far below the 4000-byte
                // packet buffer.
                encoder_.set_bitrate(128000);
                encoder_ready_ = true;
            }
            ok = true;
        }
        if (ok) {
            std::printf("[ScreenAudio] Capture initialized on worker thread\n");
            // What was buffered before the stream began is not sent.
            while (capture_->read_samples(block.data(), kBlockFrames) > 0) {
            }
            // Deadlines advance by a fixed 20 ms instead of being counted from now, so delays
            // don't add up. If a pass takes 3 ms, the next sleep is about 17 ms; after a late pass
            // the sleep is skipped until the loop has caught up.
            auto deadline = Clock::now();
            auto stats_at = Clock::now();
            uint32_t sent_before = blocks_sent, silent_before = blocks_silent;
            while (active && !quit_) {
                deadline += std::chrono::milliseconds(20);
                if (Clock::now() < deadline) std::this_thread::sleep_until(deadline);
                const int got = capture_->read_samples(block.data(), kBlockFrames);
                // A short read is padded with silence, which also clears what the last block left
                // behind: 400 frames fill 800 values and the other 1120 become 0. A negative
                // result counts as no frames.
                std::fill(block.begin() + static_cast<std::ptrdiff_t>(std::max(got, 0)) * kChannels, block.end(),
                          int16_t{0});
                // Only exact zeros count as silence. Such a block uses no sequence number, so the
                // receiver sees no gap in the numbering.
                if (std::all_of(block.begin(), block.end(), [](int16_t v) { return v == 0; })) {
                    ++blocks_silent;
                } else {
                    send_block(block.data());
                }
                if (Clock::now() - stats_at >= std::chrono::seconds(5)) {
                    std::printf("[ScreenAudio] sent=%u silent=%u\n", blocks_sent - sent_before,
                                blocks_silent - silent_before);
                    sent_before = blocks_sent;
                    silent_before = blocks_silent;
                    stats_at = Clock::now();
                }
            }
            capture_->shutdown();
            capture_.reset();
            std::printf("[ScreenAudio] Capture stopped\n");
            continue;
        }
        if (capture_) capture_->shutdown();
        capture_.reset();
        if (active && !quit_) {
            std::fprintf(stderr, "[ScreenAudio] Init failed, retrying in %d ms\n", 3000);
            // 30 steps of 100 ms make up the 3 s, so a stop or a shutdown is noticed within about
            // one step.
            for (int i = 0; i < 30 && active && !quit_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace quarn::client
