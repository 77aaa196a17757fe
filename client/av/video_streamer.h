// The own screen stream: pictures from a ScreenCapture at a fixed rate, scaled, encoded with
// FFmpeg (VP8 in real time, or H.264 where an encoder really opens), cut into sealed
// fragments and sent to the server's voice port or to a packet sink (a peer link). The
// datagrams of the last three frames are kept to answer retransmission requests, and a local
// preview program, when present, is fed the pictures as the encoder receives them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <netinet/in.h>

#include "client/av/media_packet.h"
#include "core/subprocess.h"
#include "core/udp_socket.h"
#include "platform/x11_capture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace quarn::client {

class VideoStreamer {
public:
    VideoStreamer();
    ~VideoStreamer();
    VideoStreamer(const VideoStreamer&) = delete;
    VideoStreamer& operator=(const VideoStreamer&) = delete;

    // 1 when an H.264 hardware encoder opens a small test context here, else 0 (VP8 in
    // software). Asked once per process; the answer is kept.
    static int probe_best_encoder();

    bool start(uint64_t socket, const sockaddr_in& server, const SessionToken& token, uint32_t channel_id,
               const platform::CaptureTarget& target, int width, int height, int fps, int kbps, VideoCodec codec);
    void stop();
    // Any thread. Below 100 becomes 100; a non-zero cap bounds it.
    void set_target_bitrate(int kbps);
    // To the packet sink when one is set (length, or -1 when it refuses), else to the server.
    int send_packet(const uint8_t* data, int length);
    // A retransmission request from a viewer; only one naming this stream's token is answered.
    void handle_nack(const uint8_t* datagram, int length);
    void handle_nack(const uint8_t* datagram, int length, std::chrono::steady_clock::time_point now);

    void toggle_preview();
    bool is_preview_running();

    // The codec the running (or last) stream opened.
    VideoCodec codec() const { return codec_; }
    int bitrate() const { return bitrate_.load(); }

    std::atomic<bool> running{false};
    std::atomic<bool> force_keyframe{false};
    std::function<bool(const uint8_t*, int)> packet_sink;
    std::atomic<int> bitrate_cap{0};
    std::mutex key_mutex;
    std::vector<uint8_t> key;
    std::vector<uint8_t> prev_key;

    // The stream thread's step for one encoded frame; public for the tests of its pacing.
    void fragment_and_send(const uint8_t* frame, size_t size);

private:
    struct SentFrame {
        uint32_t frame_number = 0;
        std::vector<std::vector<uint8_t>> fragments;
    };

    void stream_thread_func();
    void fragment_and_send_preview(const uint8_t* picture, size_t size);
    void spawn_preview();
    void close_preview();
    void free_encoder();

    std::thread thread_;
    int socket_ = -1;
    sockaddr_in server_{};
    SessionToken token_{};
    uint32_t channel_id_ = 0;
    uint32_t sequence_ = 0;
    uint32_t frame_number_ = 0;
    std::unique_ptr<platform::ScreenCapture> capture_;
    int width_ = 1280, height_ = 720, fps_ = 15;
    std::atomic<int> bitrate_{1500};
    std::atomic<int> pending_bitrate_{0};
    VideoCodec codec_ = VideoCodec::VP8;

    std::mutex ring_mutex_;
    std::array<SentFrame, 3> ring_;
    uint64_t ring_position_ = 0;
    SessionToken ring_token_{};  // the token of the frames in the ring
    std::mutex memory_mutex_;
    std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> resend_memory_;

    // The preview process and socket are used by the stream thread and replaced by
    // toggle_preview on the main thread.
    std::mutex preview_mutex_;
    Subprocess preview_;
    UDPSocket preview_socket_;
    uint16_t preview_port_ = 0;
    uint32_t preview_sequence_ = 0;
    uint32_t preview_frame_number_ = 0;

    AVCodecContext* ctx_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* capture_scaler_ = nullptr;
    SwsContext* preview_scaler_ = nullptr;
    int scaler_in_width_ = 0, scaler_in_height_ = 0;
};

}  // namespace quarn::client
