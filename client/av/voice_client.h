// The voice engine: one UDP socket, the microphone and speakers, an Opus encoder, noise
// suppression, one decoder per remote speaker and two threads (capture and receive). It runs
// with a server, without one (peer links only) or both: peer-link carriers plug in through the
// direct sender and the injection queue.
//
// Members are public: App writes the settings atomics and the keys (under key_mutex) directly.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/av/audio_device.h"
#include "client/av/voice_encoder_effort.h"
#include "client/av/voice_receive_queue.h"
#include "core/binary_io.h"
#include "core/opus_codec.h"
#include "core/sockets.h"

namespace quarn::client {

class VoiceEffectChain;
struct NoiseSuppressor;

struct SessionTokenHash {
    size_t operator()(const SessionToken& t) const noexcept {
        uint64_t a, b;
        std::memcpy(&a, t.data(), 8);
        std::memcpy(&b, t.data() + 8, 8);
        return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};

template <class V>
using TokenMap = std::unordered_map<SessionToken, V, SessionTokenHash>;
using TokenSet = std::unordered_set<SessionToken, SessionTokenHash>;

class VoiceClient {
public:
    using Clock = std::chrono::steady_clock;

    struct RemoteUser {
        OpusDecoderWrapper decoder;
        bool has_decoder = false;
        uint32_t last_seq = 0;  // 0: none yet
        Clock::time_point last_heard{};
        // The last frame louder than silence: a silence (DTX) frame keeps a speaker heard, not speaking.
        Clock::time_point last_spoke{};
        std::atomic<float> level{0.0f};
        // The sender is in DTX: a DTX frame came, and since then no two frames of sound in a
        // row. A gap now is silence, not loss.
        bool paused = false;
    };

    // Running totals of the receive and capture threads since start, for tests and the bench;
    // the log lines keep their own 5-second counters.
    struct Totals {
        std::atomic<uint64_t> sent{0}, gated{0}, muted{0}, send_errors{0}, cycles{0}, padded{0};
        // Opus DTX frames numbered and not sent: silence the listener takes from the gap.
        std::atomic<uint64_t> dtx_held{0};
        // Frames the encoder coded at its quiet (cheapest) complexity.
        std::atomic<uint64_t> quiet_coded{0};
        // Frames of digital zero in DTX that were not encoded (the DTX frame stands in).
        std::atomic<uint64_t> zero_skipped{0};
        // Gaps after a DTX frame that the receiver took as silence, not loss.
        std::atomic<uint64_t> silent_gaps{0};
        // Microphone samples cut from the capture ring because they only added delay.
        std::atomic<uint64_t> capture_trimmed{0};
        std::atomic<uint64_t> received{0}, decoded{0}, late{0}, full{0}, concealed{0}, clears{0}, restarts{0};
        // The speakers closed after a quiet spell, and opened again for the next voice frame.
        std::atomic<uint64_t> playback_closes{0}, playback_reopens{0};
        // The microphone closed while muted, and opened again on unmuting.
        std::atomic<uint64_t> capture_closes{0}, capture_reopens{0};
        std::atomic<uint32_t> max_queue{0};
        // The capture cycle's own work (not its sleep, nor the wait for the rest of a frame): the
        // largest seen, and how many cycles took each tenth of a millisecond (the last bucket
        // holds everything from 51.1 ms up).
        std::atomic<uint64_t> max_cycle_ns{0};
        std::atomic<uint32_t> cycle_work_hist[512]{};
        void reset();
    };

    // The devices' buffers, in sample frames: 20 ms for the microphone, 10 ms for the speakers,
    // which wake their sound thread at that rate even when nobody speaks.
    static constexpr int kCaptureSamples = 960;
    static constexpr int kPlaybackSamples = 480;
    // With no frame of sound for this long (DTX silence does not count) the speakers close, as
    // SDL's sound thread costs about 2 % of a core even when it only plays silence; the next
    // frame of sound opens them again.
    static constexpr int kDefaultPlaybackIdleMs = 5000;
    // Muted this long, the microphone closes too (its sound thread costs about 1 % of a core);
    // unmuting opens it again before the next frame.
    static constexpr int kDefaultCaptureIdleMs = 2000;

    VoiceClient();
    ~VoiceClient();
    VoiceClient(const VoiceClient&) = delete;
    VoiceClient& operator=(const VoiceClient&) = delete;

    bool start(const std::string& host, uint16_t port, SessionToken token, uint32_t channel_id,
               const std::string& capture_device, const std::string& playback_device);
    void stop();
    bool is_running() const { return running.load(); }
    // Main thread. Deafening mutes the microphone too, and undeafening gives back the mute from
    // before; unmuting while deafened undeafens, as a deafened microphone stays closed.
    void set_muted(bool on);
    void set_deafened(bool on);
    // Capture thread.
    void set_speaking(bool on) {
        if (speaking.exchange(on) != on && on_speaking_change) on_speaking_change();
    }
    // The microphone's frames go out now: what the talk state on screen says.
    bool sends_voice() const {
        return !muted.load() && !deafened.load() && !talk_key_up.load() && (!vad_gate.load() || speaking.load());
    }

    void set_bitrate(int bits_per_second);
    // The bitrate the encoder runs at (or is about to), in bit/s.
    int bitrate() const { return bitrate_wanted_.load(); }
    VoiceEffectChain* get_effects();
    void set_direct_send(std::function<bool(const uint8_t*, int)> sender);
    void send_packet(const uint8_t* data, int len);
    void set_video_packet_callback(std::function<void(const uint8_t*, int)> cb);
    void set_screen_audio_packet_callback(std::function<void(const uint8_t*, int)> cb);
    void inject_packet(const uint8_t* data, size_t len);
    int take_injected(uint8_t* buf, size_t cap);
    void set_user_volumes(const TokenMap<float>& volumes);
    void set_user_pans(const TokenMap<float>& pans);
    TokenMap<float> get_remote_audio_levels() const;
    TokenSet get_speaking_session_tokens(int window_ms) const;
    // The bound local UDP port while running, 0 otherwise.
    uint16_t local_port() const { return local_port_; }

    std::atomic<bool> running{false};
    bool direct_only = false;
    // The user's own mute and deafen, as the screens show them and the server hears them; the
    // capture thread sends nothing while either is set. Change them with set_muted and
    // set_deafened, which keep the two together.
    std::atomic<bool> muted{false};
    std::atomic<bool> deafened{false};
    // Push-to-talk with no voice key held: frames are dropped as while muted, but the user is
    // not muted.
    std::atomic<bool> talk_key_up{false};
    std::atomic<bool> speaking{false};
    // A frame quieter than this (-50 dBFS, where the meters read nothing) is not speech.
    static constexpr float kSpeakingRms = 0.00316f;
    // Called on a voice thread when the own speaking starts or stops, or a remote speaker starts,
    // so that the window need not poll while nobody speaks. Set it before start.
    std::function<void()> on_speaking_change;
    std::atomic<float> level{0.0f};
    std::atomic<float> rms{0.0f};
    std::atomic<float> gate_threshold{0.0f};
    std::atomic<bool> noise_suppression{false};
    std::atomic<bool> vad_gate{false};
    std::atomic<float> vad_threshold{0.5f};
    std::atomic<float> vad_probability{0.0f};
    std::atomic<float> input_gain{1.0f};
    std::atomic<float> output_volume{1.0f};
    // How long the speakers stay open without a voice frame; 0 keeps them open.
    std::atomic<int> playback_idle_ms{kDefaultPlaybackIdleMs};
    // How long the microphone stays open while muted; 0 keeps it open.
    std::atomic<int> capture_idle_ms{kDefaultCaptureIdleMs};

    mutable std::mutex gains_mutex;
    TokenMap<float> user_volumes;
    TokenMap<float> user_pans;

    SocketHandle socket = kInvalidSocket;
    sockaddr_in server_addr{};
    SessionToken own_token{};
    uint32_t channel_id = 0;
    std::atomic<uint32_t> next_sequence{0};  // the capture thread counts; others read
    AudioDevice capture_device;
    AudioDevice playback_device;
    OpusEncoderWrapper encoder;
    // The capture thread's: the encoder's complexity frame by frame.
    VoiceEncoderEffort encoder_effort;
    // Each remote speaker's decoded sound, which the playback device mixes as it plays.
    VoiceReceiveMix receive_mix;

    mutable std::mutex remote_users_mutex;
    TokenMap<std::unique_ptr<RemoteUser>> remote_users;

    std::mutex video_callback_mutex;
    std::function<void(const uint8_t*, int)> video_callback;
    std::mutex screen_audio_callback_mutex;
    std::function<void(const uint8_t*, int)> screen_audio_callback;

    std::mutex key_mutex;
    std::vector<uint8_t> key;
    std::vector<uint8_t> prev_key;

    std::mutex direct_send_mutex;
    std::function<bool(const uint8_t*, int)> direct_sender;

    std::mutex injection_mutex;
    std::deque<std::vector<uint8_t>> injected;

    std::atomic<uint64_t> direct_sent{0};
    std::atomic<uint64_t> injected_count{0};

    NoiseSuppressor* noise_suppressor = nullptr;
    std::unique_ptr<VoiceEffectChain> effects;
    // The chain as the capture thread sees it: set once, by get_effects on the main thread.
    std::atomic<VoiceEffectChain*> effects_live{nullptr};

    std::thread capture_thread;
    std::thread recv_thread;

    Totals totals;

    void capture_thread_func();
    void recv_thread_func();

private:
    // One received voice datagram, from the socket or a peer link.
    void handle_voice(const uint8_t* data, int len, uint8_t* plain, int16_t* mono, int16_t* stereo);
    // Places a mono frame in the stereo field for this speaker and queues it.
    void play_frame(const SessionToken& token, const int16_t* mono, int n, int16_t* stereo);
    void release_resources();
    // The capture thread's next frame from the capture ring, as fresh as it can be.
    int read_frame(int16_t* frame, int64_t& waited_ns);

    // Receive thread: the speakers open again for sound to play (on a thread of their own, so
    // that arrivals keep their timing meanwhile), or close after a quiet spell.
    void ensure_playback();
    void close_idle_playback(int64_t now_ns);
    bool open_playback();
    void join_playback_opener();

    // Wakes the receive thread from its wait on the socket: an injected datagram, or stop.
    void wake_receiver();

    uint16_t local_port_ = 0;
    bool muted_before_deafen_ = false;
    std::string playback_name_, capture_name_;
    // Receive thread: the last voice frame for the speakers, and the start of the last failed
    // reopen. The opener alone touches the playback device while it runs.
    int64_t last_voice_ns_ = 0;
    int64_t reopen_tried_ns_ = 0;
    std::thread playback_opener_;
    std::atomic<bool> playback_opening_{false};
    std::atomic<bool> playback_open_{false};
    bool playback_failure_logged_ = false;  // the openers' own, one at a time
    // An eventfd, guarded by the injection mutex; -1 while stopped.
    int wake_fd_ = -1;
    bool first_audio_logged_ = false;
    // The capture thread's look at what waits beyond the frame at each deadline.
    int capture_slack_cycles_ = 0, capture_slack_min_ = 960;
    // The encoder belongs to the capture thread: other threads leave the bitrate here.
    std::atomic<int> bitrate_wanted_{0};
};

}  // namespace quarn::client
