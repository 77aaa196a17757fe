// The stream viewer's video engine: rebuilds encoded frames from forwarded fragments, decodes
// them on a thread of its own, draws the newest picture in its window and plays the stream's
// sound.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client/av/audio_device.h"
#include "client/av/media_packet.h"
#include "core/opus_codec.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace quarn::player {

using client::VideoCodec;

class VideoReceiver {
public:
    using Clock = std::chrono::steady_clock;
    using OverlayCallback = std::function<void(SDL_Renderer*, int, int)>;

    static constexpr int kRingSize = 6;
    static constexpr size_t kFragmentHeaderEnd = 40;
    static constexpr int kMaxFragmentData = 1400;
    static constexpr int kMaxFragmentCount = 1000;
    static constexpr size_t kMaxFrameBytes = 10485760;
    static constexpr int kPartialMaxAgeMs = 250;
    // Making room for a new partial frame: beyond this many, or beyond kCrowdedCount holding
    // more than kCrowdedBytes, the oldest go until kCrowdedCount remain.
    static constexpr size_t kMaxPartialFrames = 59;
    static constexpr size_t kCrowdedCount = 30;
    static constexpr uint64_t kCrowdedBytes = 52428799;
    // Frame numbers compare with wrap-around. A run of frames older than the last completed one,
    // this many in a row or lasting this long, means the numbering moved (a sender restart, or
    // one far-ahead datagram): the stream's numbering is then followed again.
    static constexpr int kOlderRunFrames = 24;
    static constexpr int kOlderRunMs = 1000;
    static constexpr int64_t kMaxDecodedPixels = 4096 * 4096;
    // Screen sound: 48 kHz stereo, 20 ms packets.
    static constexpr int kSoundRate = 48000;
    static constexpr int kSoundChannels = 2;
    static constexpr int kSoundFrame = 960;
    // Sound queued beyond about 200 ms is dropped from its oldest end, so a burst of packets
    // costs sound, not lasting delay.
    static constexpr uint32_t kMaxQueuedSoundBytes = kSoundRate / 5 * kSoundChannels * 2;

    struct PartialFrame {
        uint16_t expected = 0;
        uint16_t received = 0;
        std::vector<uint8_t> data;  // expected x 1400 bytes, fragment i at i x 1400
        std::vector<bool> have;
        std::vector<uint16_t> lengths;
        Clock::time_point started;
    };

    VideoReceiver();
    ~VideoReceiver();
    VideoReceiver(const VideoReceiver&) = delete;
    VideoReceiver& operator=(const VideoReceiver&) = delete;

    bool init_for_udp(int width, int height, VideoCodec codec);
    bool start(uint32_t user_id, const std::string& name, int width, int height, SDL_Window* parent,
               VideoCodec codec);

    void handle_fragment(const uint8_t* data, int length);
    void enable_audio(bool on);
    void handle_screen_audio(const uint8_t* data, int length);

    void render();
    void update();
    void mark_stream_ended();

    void stop_decode_and_codecs();
    void destroy_sdl_resources();
    void stop();

    // ---- state, shared with the program's loop as described at each member
    std::atomic<bool> running{false};
    std::atomic<bool> stream_ended{false};
    std::atomic<bool> cleanup_done{false};
    uint32_t user_id = 0;
    int width = 0;
    int height = 0;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t window_id = 0;

    std::mutex partial_mutex;
    std::unordered_map<uint32_t, PartialFrame> partial_frames;
    uint32_t last_completed_frame = 0;
    bool numbering_known = false;  // false until a frame completes, and after a resync
    int older_run = 0;             // distinct older frames seen in a row
    uint32_t older_run_last = 0;
    Clock::time_point older_run_started{};
    uint64_t numbering_resyncs = 0;

    std::mutex ring_mutex;
    std::condition_variable ring_cv;
    std::array<std::vector<uint8_t>, kRingSize> ring;
    std::array<Clock::time_point, kRingSize> ring_completed{};  // when each frame's last fragment came
    int ring_head = 0;
    int ring_tail = 0;
    int ring_count = 0;

    std::thread decode_thread;

    std::mutex frame_mutex;
    std::vector<uint8_t> front_pixels;
    Clock::time_point front_completed{};
    std::atomic<bool> new_frame{false};

    const AVCodec* decoder = nullptr;
    AVCodecContext* codec_context = nullptr;
    AVFrame* decoded_picture = nullptr;
    AVFrame* latest_picture = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> back_pixels;
    Clock::time_point back_completed{};
    VideoCodec codec = VideoCodec::VP8;

    OverlayCallback overlay_callback;

    bool crop_enabled = false;
    int crop_x = 0;
    int crop_y = 0;
    int crop_w = 0;
    int crop_h = 0;

    bool sound_enabled = false;
    client::AudioDevice sound_device;
    OpusDecoderWrapper sound_decoder;
    std::atomic<float> playback_gain{1.0f};
    uint32_t last_sound_sequence = 0;

    uint64_t partial_bytes = 0;
    int decode_error_count = 0;
    std::atomic<bool> keyframe_request{false};

    // Measurement for the benchmark only: when set, each presented picture logs how long after
    // its frame's last fragment it reached the screen, and frames lost between reassembly and
    // the screen are counted.
    bool log_timings = false;
    std::atomic<uint64_t> frames_overwritten{0};  // dropped from a full ring
    std::atomic<uint64_t> frames_superseded{0};   // decoded but never shown (a later one was)
    uint64_t frames_completed = 0;
    uint64_t fragments_taken = 0;  // fragments that passed the checks

private:
    bool set_up(const char* title, int window_w, int window_h, VideoCodec codec);
    bool open_decoder(VideoCodec codec);
    void free_codec();
    void decode_loop();
    void draw_ended_overlay();
    void apply_gain(int16_t* samples, int count) const;
};

}  // namespace quarn::player
