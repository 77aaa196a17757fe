/*
 * Captures a screen or window, encodes it and sends each frame as sealed fragments, with an
 * optional preview in a separate program. start() sets up capture, encoder and preview and then
 * launches one thread, which carries each picture through scaling, preview, encoding and
 * fragment_and_send(). The last three sent frames stay in a ring, from which handle_nack() answers
 * viewers' requests on its caller's thread. Settings reach the thread through atomics that it
 * picks up once a frame; ring_mutex_, memory_mutex_, preview_mutex_ and key_mutex guard the rest.
 * stop() joins the thread before it frees what the thread uses.
 */
#include "client/av/video_streamer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "client/av/video_fragments.h"
#include "platform/program_path.h"

namespace quarn::client {

namespace {

using Clock = std::chrono::steady_clock;

struct EncoderOption {
    const char* name;
    const char* value;
};

struct EncoderOptions {
    const char* name_part;
    std::vector<EncoderOption> options;
};

// Low-latency settings per encoder family, the first matching part of the name winning.
const std::vector<EncoderOptions>& encoder_option_table() {
    static const std::vector<EncoderOptions> table = {
        {"nvenc", {{"preset", "p3"}, {"tune", "ll"}, {"rc", "cbr"}, {"zerolatency", "1"}, {"delay", "0"}}},
        {"qsv", {{"preset", "veryfast"}, {"look_ahead", "0"}, {"async_depth", "1"}}},
        {"amf", {{"usage", "ultralowlatency"}, {"quality", "speed"}, {"rc", "cbr"}}},
        {"videotoolbox", {{"realtime", "1"}, {"allow_sw", "0"}}},
        {"vaapi", {{"rc_mode", "CBR"}, {"async_depth", "1"}}},
        {"libx264", {{"preset", "ultrafast"}, {"tune", "zerolatency"}}},
    };
    return table;
}

const std::vector<EncoderOption> kVp8Options = {{"deadline", "realtime"}, {"cpu-used", "8"}, {"lag-in-frames", "0"},
                                                 {"error-resilient", "1"}, {"static-thresh", "0"}};
// Used when an H.264 encoder was found but did not open and start() turns to VP8 instead.
const std::vector<EncoderOption> kVp8FallbackOptions = {
    {"deadline", "realtime"}, {"cpu-used", "8"}, {"lag-in-frames", "0"}, {"error-resilient", "1"}};

// Opens nothing; the caller passes the context to avcodec_open2() and frees it. At 500 kb/s and 30
// fps the target is 500000 bit/s, the buffer holds one second of that, the peak is 750000 bit/s
// and a key frame comes at least every 90 frames. `fps` must be at least 1, as it is a denominator
// here.
AVCodecContext* make_context(const AVCodec* codec, int width, int height, int fps, int kbps) {
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    c->width = width;
    c->height = height;
    // One tick is one frame, so the stream thread can use a plain frame counter as the timestamp.
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = static_cast<int64_t>(kbps) * 1000;
    c->rc_buffer_size = kbps * 1000;
    c->rc_max_rate = static_cast<int64_t>(kbps) * 1500;
    // B-frames refer to later pictures, so the encoder would have to hold frames back before it
    // could put them out.
    c->max_b_frames = 0;
    c->thread_count = 2;
    c->gop_size = std::max(1, 3 * fps);
    return c;
}

// avcodec_open2() leaves options the encoder does not know in the dictionary instead of failing,
// so the dictionary is freed on success as well as on error.
int open_with(AVCodecContext* c, const AVCodec* codec, const std::vector<EncoderOption>& options) {
    AVDictionary* dict = nullptr;
    for (const auto& o : options) av_dict_set(&dict, o.name, o.value, 0);
    const int rc = avcodec_open2(c, codec, &dict);
    av_dict_free(&dict);
    return rc;
}

std::string av_error_text(int rc) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return buf;
}

std::string program_dir() {
    const std::string exe = platform::program_path();
    return exe.empty() ? std::string(".") : std::filesystem::path(exe).parent_path().string();
}

void sleep_until(Clock::time_point deadline) {
    if (Clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

}  // namespace

VideoStreamer::VideoStreamer() = default;

// stop() locks preview_mutex_ itself, so the lock is taken here only after it has returned. The
// second close covers the case in which stop() returns early because nothing was started.
VideoStreamer::~VideoStreamer() {
    stop();
    std::lock_guard<std::mutex> lock(preview_mutex_);
    close_preview();
}

// Returns 1 when a hardware H.264 encoder opened and 0 for VP8. The answer is worked out once, by
// the first caller, while others arriving meanwhile wait; hardware that appears later is not
// noticed.
int VideoStreamer::probe_best_encoder() {
    // Debian's FFmpeg lists hardware encoders that only open with the hardware present: the
    // answer is what really opens, so that the codec announced is the codec that runs.
    static const int answer = [] {
        static const char* const kH264Probes[] = {"h264_nvenc", "h264_videotoolbox", "h264_qsv", "h264_amf",
                                                  "h264_vaapi"};
        // The log level belongs to the whole process, so it is put back after the failed opens
        // have been kept quiet.
        const int saved_level = av_log_get_level();
        av_log_set_level(AV_LOG_QUIET);
        int found = 0;
        for (const char* name : kH264Probes) {
            const AVCodec* codec = avcodec_find_encoder_by_name(name);
            if (!codec) continue;
            AVCodecContext* c = make_context(codec, 256, 144, 15, 500);
            const bool opened = c && avcodec_open2(c, codec, nullptr) >= 0;
            avcodec_free_context(&c);
            if (opened) {
                std::printf("[VideoStreamer] probe: %s available\n", name);
                found = 1;
                break;
            }
        }
        av_log_set_level(saved_level);
        if (!found) std::printf("[VideoStreamer] probe: no H.264 hw encoder, using VP8 software\n");
        return found;
    }();
    return answer;
}

// The socket is borrowed: stop() forgets its number but does not close it, so the caller must keep
// it open while streaming. The codec asked for is a wish; the one that really opened ends up in
// `codec_`. Call it from a thread other than the stream's own, because a running stream is stopped
// and joined first.
bool VideoStreamer::start(uint64_t socket, const sockaddr_in& server, const SessionToken& token, uint32_t channel_id,
                          const platform::CaptureTarget& target, int width, int height, int fps, int kbps,
                          VideoCodec codec) {
    if (running.load()) stop();
    socket_ = static_cast<int>(socket);
    server_ = server;
    token_ = token;
    channel_id_ = channel_id;
    sequence_ = 0;
    frame_number_ = 0;
    width_ = width;
    height_ = height;
    // At least 1, because the frame period and the encoder's time base divide by it.
    fps_ = std::max(1, fps);
    bitrate_ = kbps;
    {
        // handle_nack() compares this token under the same mutex and may run on another thread.
        std::lock_guard<std::mutex> lock(ring_mutex_);
        ring_token_ = token;
    }

    capture_ = platform::ScreenCapture::create(target);
    if (!capture_) {
        std::fprintf(stderr, "[VideoStreamer] Failed to create screen capture\n");
        return false;
    }
    if (!capture_->init()) {
        std::fprintf(stderr, "[VideoStreamer] Failed to initialize screen capture\n");
        capture_.reset();
        return false;
    }

    const AVCodec* encoder = nullptr;
    if (codec == VideoCodec::H264) {
        static const char* const kH264Probes[] = {"h264_nvenc", "h264_videotoolbox", "h264_qsv",
                                                  "h264_amf",   "h264_vaapi",        "libx264"};
        // Takes the first encoder the library knows by name. Whether it works on this machine
        // shows only when it is opened below, and a failure there leads to VP8, not to the next
        // name.
        for (const char* name : kH264Probes)
            if ((encoder = avcodec_find_encoder_by_name(name))) break;
        if (!encoder) {
            std::fprintf(stderr, "[VideoStreamer] H.264 requested but no encoder available, falling back to VP8\n");
            codec = VideoCodec::VP8;
        }
    } else {
        codec = VideoCodec::VP8;
    }
    if (codec == VideoCodec::VP8) {
        encoder = avcodec_find_encoder(AV_CODEC_ID_VP8);
        if (!encoder) {
            std::fprintf(stderr, "[VideoStreamer] No video encoder available\n");
            capture_.reset();
            return false;
        }
    }
    std::printf("[VideoStreamer] using encoder: %s\n", encoder->name);

    kbps = std::min(kbps, 50000);
    ctx_ = make_context(encoder, width_, height_, fps_, kbps);
    // The VP8 settings stand unless a row matches the encoder's name: "h264_vaapi" contains
    // "vaapi" and gets that row.
    const std::vector<EncoderOption>* options = &kVp8Options;
    for (const auto& row : encoder_option_table())
        if (std::strstr(encoder->name, row.name_part)) {
            options = &row.options;
            break;
        }
    int rc = ctx_ ? open_with(ctx_, encoder, *options) : AVERROR(ENOMEM);
    if (rc < 0) {
        std::fprintf(stderr, "[VideoStreamer] Failed to open %s encoder: %s\n", encoder->name, av_error_text(rc).c_str());
        // Frees the context and sets the pointer to null, so the retry starts from a fresh one and
        // the cleanup below may free it again without harm.
        avcodec_free_context(&ctx_);
        bool reopened = false;
        if (codec == VideoCodec::H264) {
            std::fprintf(stderr, "[VideoStreamer] retrying with VP8 software fallback\n");
            codec = VideoCodec::VP8;
            const AVCodec* vp8 = avcodec_find_encoder(AV_CODEC_ID_VP8);
            if (vp8) {
                ctx_ = make_context(vp8, width_, height_, fps_, kbps);
                rc = ctx_ ? open_with(ctx_, vp8, kVp8FallbackOptions) : AVERROR(ENOMEM);
                if (rc >= 0)
                    reopened = true;
                else
                    std::fprintf(stderr, "[VideoStreamer] Failed to open %s encoder: %s\n", vp8->name,
                                 av_error_text(rc).c_str());
            }
        }
        if (!reopened) {
            avcodec_free_context(&ctx_);
            capture_->shutdown();
            capture_.reset();
            return false;
        }
    }
    codec_ = codec;

    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!picture_ || !packet_) {
        free_encoder();
        capture_.reset();
        return false;
    }
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = width_;
    picture_->height = height_;
    if (av_frame_get_buffer(picture_, 0) < 0) {
        free_encoder();
        capture_.reset();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(preview_mutex_);
        // Started before the thread, so the first frame can already reach it. Its failure is only
        // logged, and the stream runs without a preview.
        spawn_preview();
    }
    // Must be set before the thread exists, since the loop ends as soon as it reads false.
    running = true;
    thread_ = std::thread([this] { stream_thread_func(); });
    return true;
}

// Only for use while the stream thread is not running, as that thread works with all of these
// without a lock. The FFmpeg calls accept null, so it also serves a start() that failed halfway.
void VideoStreamer::free_encoder() {
    sws_freeContext(capture_scaler_);
    capture_scaler_ = nullptr;
    sws_freeContext(preview_scaler_);
    preview_scaler_ = nullptr;
    scaler_in_width_ = scaler_in_height_ = 0;
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&ctx_);
}

// The join comes before any freeing and before preview_mutex_ is taken: the thread locks that
// mutex for each captured frame, so joining while holding it could wait for ever. For the same
// reason it must not be called from the stream thread, for example from inside packet_sink. A
// second call returns at once.
void VideoStreamer::stop() {
    if (!running.load() && !thread_.joinable()) return;
    running = false;
    if (thread_.joinable()) thread_.join();
    free_encoder();
    if (capture_) {
        capture_->shutdown();
        capture_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(preview_mutex_);
        if (preview_.is_running())
            std::printf("[VideoStreamer] Terminating preview subprocess (pid=%lu)\n",
                        static_cast<unsigned long>(preview_.get_pid()));
        close_preview();
    }
    socket_ = -1;
    std::printf("[VideoStreamer] Stopped\n");
}

// Only leaves the value for the stream thread, which alone touches the encoder; of several calls
// within one frame the last counts. Without a cap, 50 becomes 100; a cap of 2000 turns 5000 into
// 2000, and a cap below 100 wins over the minimum. The stored value stays above 0, which stands
// for no change.
void VideoStreamer::set_target_bitrate(int kbps) {
    kbps = std::max(kbps, 100);
    const int cap = bitrate_cap.load();
    if (cap > 0 && cap < kbps) kbps = cap;
    bitrate_ = kbps;
    pending_bitrate_ = kbps;
}

// A set packet_sink replaces the socket altogether. Both the stream thread and the caller of
// handle_nack() come through here, so a sink has to cope with calls from either. A negative result
// means the packet was not sent.
int VideoStreamer::send_packet(const uint8_t* data, int length) {
    if (packet_sink) return packet_sink(data, length) ? length : -1;
    if (socket_ < 0) return -1;
    return static_cast<int>(::sendto(socket_, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&server_), sizeof server_));
}

void VideoStreamer::stream_thread_func() {
    const auto period = std::chrono::microseconds(1000000 / fps_);
    auto deadline = Clock::now() + period;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> preview_pixels;
    int64_t submitted = 0;
    unsigned captured = 0, encoded = 0;
    auto stats_at = Clock::now();
    while (running.load()) {
        // The body is a lambda so that a return gives up this frame only; the statistics and the
        // wait for the next deadline below still run, and a failing capture does not spin.
        [&] {
            int cw = 0, ch = 0;
            if (!capture_->capture_frame(pixels, cw, ch)) return;
            ++captured;
            // A captured window can change its size at any time, while the encoder's size is
            // fixed, so the scaler is rebuilt for the new input. If that fails, the remembered
            // size is 0 and the next frame tries again.
            if (cw != scaler_in_width_ || ch != scaler_in_height_ || !capture_scaler_) {
                sws_freeContext(capture_scaler_);
                capture_scaler_ = sws_getContext(cw, ch, AV_PIX_FMT_BGRA, width_, height_, AV_PIX_FMT_YUV420P,
                                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
                scaler_in_width_ = capture_scaler_ ? cw : 0;
                scaler_in_height_ = capture_scaler_ ? ch : 0;
                if (!capture_scaler_) return;
            }
            // The encoder may still hold a reference to the previous picture's buffers; writing
            // into them would change a frame it has yet to encode.
            if (av_frame_make_writable(picture_) < 0) return;
            const uint8_t* src[1] = {pixels.data()};
            const int src_stride[1] = {cw * 4};
            sws_scale(capture_scaler_, src, src_stride, 0, ch, picture_->data, picture_->linesize);
            picture_->pts = submitted;

            {
                std::lock_guard<std::mutex> lock(preview_mutex_);
                if (preview_.get_pid() > 0 && preview_.is_running() && preview_socket_.is_valid()) {
                    // The preview is made from the scaled picture, so it shows the stream's size
                    // and proportions, not the raw capture. The scaler is kept between frames
                    // because both sizes stay the same until stop().
                    if (!preview_scaler_)
                        preview_scaler_ = sws_getContext(width_, height_, AV_PIX_FMT_YUV420P, width_, height_,
                                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                    if (preview_scaler_) {
                        preview_pixels.assign(static_cast<size_t>(width_) * height_ * 4, 0);
                        uint8_t* dst[1] = {preview_pixels.data()};
                        const int dst_stride[1] = {width_ * 4};
                        sws_scale(preview_scaler_, picture_->data, picture_->linesize, 0, height_, dst, dst_stride);
                        fragment_and_send_preview(preview_pixels.data(), preview_pixels.size());
                    }
                }
            }

            // Reading and clearing in one step means that a value set at this moment is either
            // used now or kept for the next frame, not lost.
            const int pending = pending_bitrate_.exchange(0);
            if (pending > 0) {
                ctx_->bit_rate = static_cast<int64_t>(pending) * 1000;
                ctx_->rc_buffer_size = pending * 1000;
                ctx_->rc_max_rate = static_cast<int64_t>(pending) * 1500;
            }
            if (force_keyframe.exchange(false)) {
                picture_->pict_type = AV_PICTURE_TYPE_I;
                std::printf("[VideoStreamer] Forcing keyframe (requested)\n");
            } else {
                // The same picture object is used again each time, so the type has to be reset, or
                // one request would make all later frames key frames.
                picture_->pict_type = AV_PICTURE_TYPE_NONE;
            }
            const int rc = avcodec_send_frame(ctx_, picture_);
            // Counted even when the encoder refused the frame, so that no timestamp is used twice.
            ++submitted;
            if (rc < 0) return;
            // One frame in need not mean one packet out, so the encoder is emptied until it has
            // nothing more to give.
            while (avcodec_receive_packet(ctx_, packet_) == 0) {
                ++encoded;
                fragment_and_send(packet_->data, static_cast<size_t>(packet_->size));
                av_packet_unref(packet_);
            }
        }();
        if (Clock::now() - stats_at >= std::chrono::seconds(5)) {
            std::printf("[VideoStreamer] Stats: captured=%u encoded=%u\n", captured, encoded);
            captured = encoded = 0;
            stats_at = Clock::now();
        }
        sleep_until(deadline);
        // The deadline moves by a fixed period, not from the current time, so small delays do not
        // add up. After a slow frame the wait is skipped until the loop has caught up.
        deadline += period;
    }
}

// Runs on the stream thread, the only one that advances the ring, the frame number and the
// sequence. Without a key nothing is sent and the frame number stays as it is.
void VideoStreamer::fragment_and_send(const uint8_t* frame, size_t size) {
    if (!frame || size == 0) return;
    // Copied once, so the whole frame is sealed with one key even if it is changed meanwhile, and
    // the mutex is not held through the pauses between bursts.
    std::vector<uint8_t> key_copy;
    {
        std::lock_guard<std::mutex> lock(key_mutex);
        if (key.empty()) return;
        key_copy = key;
    }
    const uint32_t n = video_fragment_count(size);
    if (n > 0xFFFF) return;  // more than a fragment count can say
    const uint32_t frame_number = frame_number_;
    size_t slot = 0;
    {
        std::lock_guard<std::mutex> lock(ring_mutex_);
        slot = ring_position_ % 3;
        ring_[slot].frame_number = frame_number;
        // The slot gets its full number of empty fragments at once, overwriting the frame sent
        // three earlier. An empty entry means not sealed yet, and handle_nack() passes over it.
        ring_[slot].fragments.assign(n, {});
    }
    const int pause_us = video_fragment_pause_us(size, fps_);
    uint8_t plain[kVideoFragmentHeader + kVideoFragmentData];
    uint8_t datagram[kVideoDatagramMax];
    uint32_t failed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t plain_len = build_video_fragment(frame, size, frame_number, i, plain);
        VoicePacketHeader h;
        h.session_token = token_;
        h.channel_id = channel_id_;
        h.sequence = sequence_++;
        h.flags = kMediaFlagVideo;
        if (key_copy.size() == 32) {
            const size_t len =
                seal_media_datagram(key_copy.data(), key_copy.size(), h, plain, plain_len, datagram, sizeof datagram);
            if (len > 0) {
                {
                    std::lock_guard<std::mutex> lock(ring_mutex_);
                    // Stored before sending, so a request can be answered as soon as it arrives,
                    // and a fragment whose send failed can still be asked for. The lock is taken
                    // per fragment so that requests are served while a long frame is on its way.
                    ring_[slot].fragments[i].assign(datagram, datagram + len);
                }
                int sent = send_packet(datagram, static_cast<int>(len));
                // A full send buffer gets one more try after a short wait. errno says something
                // only about the socket, so a refusing packet_sink is not tried again.
                if (sent < 0 && !packet_sink && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    sent = send_packet(datagram, static_cast<int>(len));
                }
                if (sent < 0) {
                    ++failed;
                    // Of 10 fragments, 3 failures give 30 and sending goes on; the fourth gives
                    // 40. The rest of the frame is then given up, and the next picture is forced
                    // to be a key frame that can be decoded without this one.
                    if (failed * 100 / n > 30) {
                        std::fprintf(stderr,
                                     "[VideoStreamer] Dropped >30%% of frame %u (%u/%u fragments failed), forcing "
                                     "keyframe\n",
                                     frame_number, failed, n);
                        force_keyframe = true;
                        break;
                    }
                }
            }
        }
        // No pause follows the last fragment: 16 fragments pause once, after the eighth, which
        // matches the count in video_fragment_pause_us().
        if (pause_us > 0 && i % 8 == 7 && i < n - 1) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    }
    {
        std::lock_guard<std::mutex> lock(ring_mutex_);
        ++ring_position_;
    }
    ++frame_number_;
}

void VideoStreamer::handle_nack(const uint8_t* datagram, int length) { handle_nack(datagram, length, Clock::now()); }

// Picks the wanted fragments under the locks, as copies, and sends them after both are released,
// so a slow send does not hold up the stream thread. The stored datagrams go out exactly as first
// sealed, with their old sequence numbers. ring_mutex_ is taken before memory_mutex_; other code
// that needs both must keep that order.
void VideoStreamer::handle_nack(const uint8_t* datagram, int length, Clock::time_point now) {
    RetransmitRequest req;
    if (length < 0 || !parse_retransmit_request(datagram, static_cast<size_t>(length), req)) return;
    std::vector<std::vector<uint8_t>> resend;
    {
        std::lock_guard<std::mutex> ring_lock(ring_mutex_);
        std::lock_guard<std::mutex> memory_lock(memory_mutex_);
        // Another stream's frame numbers say nothing about ours.
        if (req.streamer != ring_token_) return;
        // Entries older than 200 ms are dropped on each request that names this stream, which
        // keeps the memory small. They are well past the 50 ms for which a repeat is held back.
        for (auto it = resend_memory_.begin(); it != resend_memory_.end();)
            it = now - it->second > std::chrono::milliseconds(200) ? resend_memory_.erase(it) : std::next(it);
        const SentFrame* frame = nullptr;
        for (const auto& slot : ring_)
            if (slot.frame_number == req.frame_number && !slot.fragments.empty()) {
                frame = &slot;
                break;
            }
        if (!frame) return;
        for (uint16_t index : req.indices) {
            if (index >= frame->fragments.size() || frame->fragments[index].empty()) continue;
            // An index is below 65536, so each pair has its own key: frame 7, index 3 gives
            // 458755.
            const uint64_t memory_key = static_cast<uint64_t>(req.frame_number) * 65536 + index;
            const auto seen = resend_memory_.find(memory_key);
            // One resend serves several viewers that miss the same fragment: a request 30 ms after
            // it is ignored, one after 50 ms is answered again. An index listed twice in one
            // request is also sent only once.
            if (seen != resend_memory_.end() && now - seen->second < std::chrono::milliseconds(50)) continue;
            resend_memory_[memory_key] = now;
            resend.push_back(frame->fragments[index]);
        }
    }
    for (const auto& d : resend) send_packet(d.data(), static_cast<int>(d.size()));
}

// Pictures go out uncompressed: 1280 x 720 at 4 bytes a pixel is 3686400 bytes, or 2634 fragments.
// The caller holds preview_mutex_. Send results are ignored, so a lost fragment costs the preview
// something but not the stream.
void VideoStreamer::fragment_and_send_preview(const uint8_t* picture, size_t size) {
    const uint32_t n = video_fragment_count(size);
    if (n > 0xFFFF) return;
    uint8_t datagram[kMediaHeaderSize + kVideoFragmentHeader + kVideoFragmentData];
    for (uint32_t i = 0; i < n; ++i) {
        const size_t len = build_preview_datagram(preview_sequence_++, picture, size, preview_frame_number_, i, datagram);
        preview_socket_.send(datagram, static_cast<int>(len), "127.0.0.1", preview_port_);
        if (size > 44800 && i % 16 == 15) std::this_thread::yield();
    }
    ++preview_frame_number_;
}

void VideoStreamer::close_preview() {
    preview_.reset();
    preview_socket_.reset();
}

// The caller must hold preview_mutex_, which also guards the static port number. An earlier
// preview is closed first, so at most one runs per streamer.
void VideoStreamer::spawn_preview() {
    static uint16_t next_preview_port = 50100;
    close_preview();
    // The preview's port is bound here and its socket handed to the preview program, so the
    // pictures never go to a port that another process took in the meantime; held ports are
    // passed over.
    UDPSocket port_socket;
    const bool have_port = port_socket.bind_first_free(next_preview_port, 100);
    preview_port_ = port_socket.get_bound_port();
    preview_sequence_ = 0;
    preview_frame_number_ = 0;
    // The order matters: preview_socket_ has to be bound before its port number can be given to
    // connect().
    if (!have_port || !preview_socket_.bind(0) || !port_socket.connect("127.0.0.1", preview_socket_.get_bound_port())) {
        preview_socket_.reset();
        std::fprintf(stderr, "[VideoStreamer] Failed to create preview socket (non-fatal)\n");
        return;
    }
    const std::vector<std::string> args = {"--port",   std::to_string(preview_port_),
                                           "--parent-port", std::to_string(preview_socket_.get_bound_port()),
                                           "--width",  std::to_string(width_),
                                           "--height", std::to_string(height_),
                                           "--title",  "Stream Preview"};
    const std::string dir = program_dir();
    // Looks next to the program first, then in a sibling directory. If the first candidate cannot
    // be started, the second is still tried with the same socket.
    for (const std::string& path : {dir + "/jev_stream_preview", dir + "/../preview/jev_stream_preview"}) {
        // Only a program that is there is started, so a missing one costs no error lines.
        if (access(path.c_str(), X_OK) != 0) continue;
        if (preview_.spawn_handing_over(path, args, port_socket.handle())) {
            std::printf("[VideoStreamer] Preview started (pid=%lu, port=%u)\n",
                        static_cast<unsigned long>(preview_.get_pid()), static_cast<unsigned>(preview_port_));
            return;
        }
    }
    std::fprintf(stderr, "[VideoStreamer] Preview spawn failed (non-fatal)\n");
}

// A new preview is started only while streaming; when the user has closed its window, the next
// call opens it again. The stream thread checks for the preview at each frame, so nothing needs to
// be told to it.
void VideoStreamer::toggle_preview() {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    if (preview_.get_pid() > 0 && preview_.is_running()) {
        std::printf("[VideoStreamer] Terminating preview subprocess\n");
        close_preview();
    } else if (running.load()) {
        spawn_preview();
    }
}

bool VideoStreamer::is_preview_running() {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    return preview_.get_pid() > 0 && preview_.is_running();
}

}  // namespace quarn::client
