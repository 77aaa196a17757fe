// The player on FFmpeg: demuxing from memory, one decode thread, pictures converted to RGBA
// and queued for the main thread, sound resampled to 48 kHz stereo S16 into a ring that SDL's
// callback drains. Without a sound device or resampler the wall clock drives the picture.
#include "client/media/media_player.h"

#include <SDL.h>
#include <stb_image_write.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "client/media/image_decoder.h"
#include "client/media/texture_manager.h"

namespace quarn::client {

namespace {

constexpr int kAvioBuffer = 32768;
// Counts single samples of both channels: 384000 / (48000 * 2) is 4 seconds of sound.
constexpr size_t kRingSamples = 384000;
constexpr size_t kMaxQueuedFrames = 30;
// A 1920x1080 picture takes 8,294,400 bytes as RGBA, so 16 of them fit under this limit; at
// 640x360 the limit of 30 pictures is reached first.
constexpr size_t kMaxQueuedBytes = 128u << 20;  // large pictures fill memory long before 30 of them

// A view of the caller's bytes, not a copy: they must stay valid as long as the container is open.
struct MemoryReader {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    int64_t pos = 0;
};

// Reports the end as AVERROR_EOF, not as 0 bytes. With size 100000 and pos 98304, a request for
// 32768 yields the last 1696.
int avio_read(void* opaque, uint8_t* buf, int n) {
    auto* r = static_cast<MemoryReader*>(opaque);
    if (r->pos >= static_cast<int64_t>(r->size)) return AVERROR_EOF;
    const int take = static_cast<int>(std::min<int64_t>(n, static_cast<int64_t>(r->size) - r->pos));
    std::memcpy(buf, r->data + r->pos, static_cast<size_t>(take));
    r->pos += take;
    return take;
}

int64_t avio_seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    // The force flag may be combined with the mode and would spoil the comparisons below, so it is
    // masked off first.
    whence &= ~AVSEEK_FORCE;
    // FFmpeg asks for the total length this way; the position must not move.
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(r->size);
    int64_t target = 0;
    if (whence == SEEK_SET) target = offset;
    else if (whence == SEEK_CUR) target = r->pos + offset;
    else if (whence == SEEK_END) target = static_cast<int64_t>(r->size) + offset;
    else return AVERROR(EINVAL);
    // A target equal to the size is allowed, and the next read then reports the end. A refused
    // seek leaves pos as it was.
    if (target < 0 || target > static_cast<int64_t>(r->size)) return AVERROR(EINVAL);
    r->pos = target;
    return target;
}

bool within_pixel_budget(int w, int h) {
    // The product is taken in 64 bits, since 50000 * 50000 already overflows an int.
    return w > 0 && h > 0 && static_cast<int64_t>(w) * h <= max_image_pixels();
}

// A container opened over bytes in memory, released as a whole.
struct Input {
    // FFmpeg keeps the address of this member, so an Input must not be moved or copied once
    // opened.
    MemoryReader reader;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;

    // A false return may leave avio or format allocated; close() or the destructor releases what
    // is there.
    bool open(const uint8_t* data, uint64_t size, bool log) {
        reader = {data, size, 0};
        auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBuffer));
        if (!buffer) return false;
        avio = avio_alloc_context(buffer, kAvioBuffer, 0, &reader, avio_read, nullptr, avio_seek);
        if (!avio) {
            // The context takes over the buffer only when its creation succeeds; on failure it
            // still has to be freed here.
            av_free(buffer);
            return false;
        }
        format = avformat_alloc_context();
        if (!format) return false;
        // Set before avformat_open_input, so that the container is read through the callbacks and
        // no file name is needed.
        format->pb = avio;
        int err = avformat_open_input(&format, nullptr, nullptr, nullptr);
        if (err < 0) {
            if (log) std::fprintf(stderr, "[MediaPlayer] avformat_open_input failed: %d\n", err);
            format = nullptr;  // freed by the failed open
            return false;
        }
        err = avformat_find_stream_info(format, nullptr);
        if (err < 0) {
            if (log) std::fprintf(stderr, "[MediaPlayer] avformat_find_stream_info failed: %d\n", err);
            return false;
        }
        return true;
    }
    void close() {
        // The format goes first because it still refers to avio, and closing it does not free an
        // I/O context supplied by the caller.
        if (format) avformat_close_input(&format);
        if (avio) {
            // Freed through the context, because FFmpeg may have replaced the buffer allocated in
            // open().
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }
    ~Input() { close(); }
};

// Returns an opened context that the caller must free, or null when there is no decoder or it
// won't open.
AVCodecContext* open_decoder(AVStream* s) {
    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    if (avcodec_parameters_to_context(c, s->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

// The first picture of the first video stream, whole; false when there is none or it is over
// the pixel budget.
bool first_picture(const uint8_t* data, uint64_t size, AVFrame* out, AVCodecContext** codec_out) {
    // The container is closed on return, while the decoder is handed out through codec_out for the
    // caller to free, even when no picture came out.
    Input in;
    if (!in.open(data, size, false)) return false;
    int vs = -1;
    for (unsigned i = 0; i < in.format->nb_streams; ++i)
        if (in.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            vs = static_cast<int>(i);
            break;
        }
    if (vs < 0) return false;
    // The size declared by the container is checked before a decoder is opened; the decoded
    // picture is checked again below, as its size can differ.
    if (!within_pixel_budget(in.format->streams[vs]->codecpar->width, in.format->streams[vs]->codecpar->height)) return false;
    AVCodecContext* c = open_decoder(in.format->streams[vs]);
    if (!c) return false;
    AVPacket* pkt = av_packet_alloc();
    bool got = false;
    while (!got && pkt && av_read_frame(in.format, pkt) >= 0) {
        if (pkt->stream_index == vs && avcodec_send_packet(c, pkt) >= 0) got = avcodec_receive_frame(c, out) >= 0;
        av_packet_unref(pkt);
    }
    if (!got && pkt) {  // pictures the decoder still holds
        // A null packet starts draining. Decoders that delay their output may have returned
        // nothing yet for a very short file.
        avcodec_send_packet(c, nullptr);
        got = avcodec_receive_frame(c, out) >= 0;
    }
    av_packet_free(&pkt);
    if (got && !within_pixel_budget(out->width, out->height)) got = false;
    *codec_out = c;
    return got;
}

}  // namespace

// Three threads meet here: the caller's, decode_thread and SDL's audio thread. The picture queue
// is guarded by frame_mutex, the ring is coordinated by its atomic counters, and the FFmpeg
// contexts belong to the decode thread while it demuxes, so it is joined before they are freed.
struct MediaPlayer::Impl {
    struct VideoFrame {
        std::vector<uint8_t> rgba;
        int32_t width = 0;
        int32_t height = 0;
        // In seconds, on the same scale as get_position().
        double pts = 0;
    };

    Input input;
    AVCodecContext* video_codec = nullptr;
    AVCodecContext* audio_codec = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    int video_stream = -1;
    int audio_stream = -1;
    TextureManager* texture_manager = nullptr;
    // Texture handle of the picture on show; 0 means none yet.
    uint64_t current_frame = 0;
    int32_t width = 0, height = 0;
    std::deque<VideoFrame> frame_queue;
    // Sum of the rgba sizes in frame_queue; whoever adds or removes a picture must adjust it under
    // the same lock.
    size_t queued_bytes = 0;
    std::mutex frame_mutex;
    std::vector<int16_t> audio_ring;
    // Both counters keep growing and are reduced modulo kRingSamples only on access; their
    // difference is the fill. Write 384010 and read 383000 mean 1010 samples waiting and slot 10
    // as the next to be written.
    std::atomic<uint64_t> ring_write{0};
    std::atomic<uint64_t> ring_read{0};
    std::atomic<double> audio_clock{0};
    // Counts sample pairs, one per moment of time, unlike the ring counters, which count left and
    // right separately.
    std::atomic<uint64_t> samples_played{0};
    SDL_AudioDeviceID audio_device = 0;
    int32_t sample_rate = 48000;
    int32_t channels = 2;
    std::thread decode_thread;
    std::atomic<bool> running{false};
    std::atomic<int64_t> start_ns{0};  // steady clock origin of playback without sound
    std::atomic<double> paused_position{0};
    double duration = 0;
    std::atomic<double> seek_target{-1};
    std::atomic<bool> seek_pending{false};
    std::atomic<float> volume{1.0f};
    std::atomic<int32_t> state{playback::kClosed};

    static int64_t steady_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // Moving start_ns back by t seconds makes this read t, which is how seeking and resuming set
    // the position.
    double wall_seconds() const { return static_cast<double>(steady_ns() - start_ns.load()) / 1e9; }
    // The sound drives the clock only while it reaches a device.
    bool sound_clock() const { return audio_stream >= 0 && swr && audio_device != 0; }

    // The decode thread must have been joined. The stream indexes return to -1, so has_audio() and
    // has_video() turn false.
    void free_contexts() {
        swr_free(&swr);
        // This call takes the pointer by value and can't clear it, unlike the other free functions
        // here, hence the assignment after it.
        sws_freeContext(sws);
        sws = nullptr;
        avcodec_free_context(&audio_codec);
        avcodec_free_context(&video_codec);
        input.close();
        video_stream = audio_stream = -1;
        width = height = 0;
        duration = 0;
    }

    void clear_queue() {
        std::lock_guard<std::mutex> g(frame_mutex);
        frame_queue.clear();
        queued_bytes = 0;
    }

    // Waits while the queue is full; false when playback stopped meanwhile.
    bool wait_for_room(size_t bytes) {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(frame_mutex);
                // An empty queue takes a picture of whatever size; otherwise one larger than
                // kMaxQueuedBytes would wait forever. The lock is released before the sleep so
                // that update() can make room.
                if (frame_queue.size() < kMaxQueuedFrames && (frame_queue.empty() || queued_bytes + bytes <= kMaxQueuedBytes))
                    return true;
            }
            if (!running) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void push_picture(AVFrame* f) {
        if (!within_pixel_budget(f->width, f->height)) return;  // a hostile size change mid-stream
        // Another size or format mid-stream gets a converter of its own.
        sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) return;
        VideoFrame v;
        v.width = f->width;
        v.height = f->height;
        const size_t bytes = static_cast<size_t>(f->width) * f->height * 4;
        // The room found here is still there at the push, because only the decode thread adds
        // pictures. The conversion runs outside the lock and does not hold up update().
        if (!wait_for_room(bytes)) return;
        v.rgba.resize(bytes);
        uint8_t* dst[4] = {v.rgba.data(), nullptr, nullptr, nullptr};
        int stride[4] = {f->width * 4, 0, 0, 0};
        sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
        const AVRational tb = input.format->streams[video_stream]->time_base;
        // Stream ticks become seconds: pts 180000 with a time base of 1/90000 is 2.0. A picture
        // without a timestamp counts as 0 and is due at once.
        v.pts = f->pts == AV_NOPTS_VALUE ? 0 : static_cast<double>(f->pts) * tb.num / tb.den;
        std::lock_guard<std::mutex> g(frame_mutex);
        queued_bytes += bytes;
        frame_queue.push_back(std::move(v));
    }

    void push_sound(AVFrame* f) {
        if (audio_device == 0) return;  // nothing would drain the ring
        // An upper bound per channel, including samples the resampler still holds; swr_convert
        // returns the real count. 1024 samples at 44100 Hz become about 1115 at 48000 Hz.
        const int n = swr_get_out_samples(swr, f->nb_samples);
        if (n <= 0) return;
        std::vector<int16_t> buf(static_cast<size_t>(n) * channels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buf.data())};
        const int k = swr_convert(swr, out, n, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (k <= 0) return;
        const size_t s = static_cast<size_t>(k) * channels;
        // Waits until the callback has drained enough. Testing running lets stop() join the thread
        // even when the ring stays full.
        while (running && kRingSamples - (ring_write.load() - ring_read.load()) < s)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!running) return;
        const uint64_t w = ring_write.load();
        for (size_t i = 0; i < s; ++i) audio_ring[(w + i) % kRingSamples] = buf[i];
        // Published after the samples are in place, since the callback reads up to this counter.
        ring_write.store(w + s);
    }

    // Body of the decode thread: it applies seeks, demuxes and feeds both queues until the data
    // ends or running is cleared, then waits for what is queued to be played.
    void decode_loop() {
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (running && pkt && frame) {
            // Nothing is read while paused, and a seek requested meanwhile is carried out after
            // play().
            if (state == playback::kPaused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (seek_pending) {
                const double t = seek_target.load();
                // With stream -1 the time is in microseconds: 12.5 s is passed as 12500000. The
                // backward flag picks a key frame at or before the target, from which decoding can
                // begin.
                av_seek_frame(input.format, -1, static_cast<int64_t>(t * 1000000), AVSEEK_FLAG_BACKWARD);
                // The decoders still hold data from the old position, which would otherwise come
                // out after the jump.
                if (video_codec) avcodec_flush_buffers(video_codec);
                if (audio_codec) avcodec_flush_buffers(audio_codec);
                clear_queue();
                ring_write = 0;
                ring_read = 0;
                // Both clocks are set to the target so that get_position() goes on from there: at
                // 12.5 s this is 600000 sample pairs.
                samples_played = static_cast<uint64_t>(sample_rate * t);
                audio_clock = t;
                paused_position = t;
                start_ns = steady_ns() - static_cast<int64_t>(t * 1e9);
                seek_pending = false;
            }
            if (av_read_frame(input.format, pkt) < 0) break;
            if (pkt->stream_index == video_stream && video_codec) {
                // One packet can yield no frame or several, so frames are taken until the decoder
                // has no more.
                if (avcodec_send_packet(video_codec, pkt) >= 0)
                    while (running && avcodec_receive_frame(video_codec, frame) >= 0) push_picture(frame);
            } else if (pkt->stream_index == audio_stream && audio_codec && swr) {
                if (avcodec_send_packet(audio_codec, pkt) >= 0)
                    while (running && avcodec_receive_frame(audio_codec, frame) >= 0) push_sound(frame);
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        av_frame_free(&frame);
        // The file ended: let the last picture and sound play out.
        while (running) {
            bool empty;
            {
                std::lock_guard<std::mutex> g(frame_mutex);
                empty = frame_queue.empty();
            }
            // Sound is finished once the callback has emptied the ring; without a sound clock
            // there is nothing to wait for.
            const bool sound_done = !sound_clock() || ring_read.load() >= ring_write.load();
            // Matters for a file with sound alone and no working output: nothing is queued then,
            // so the wall clock has to reach the duration.
            const bool time_done = sound_clock() || video_stream >= 0 || wall_seconds() >= duration;
            if (empty && sound_done && time_done) {
                // The thread ends itself but can't join itself; the next play() or stop() does
                // that.
                state = playback::kStopped;
                running = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Runs on SDL's audio thread. It takes what the ring holds, fills the rest with silence and
    // advances the clock by the real samples alone, so the picture waits when sound runs short.
    // 4096 samples taken are 2048 pairs, or about 0.043 s.
    static void audio_callback(void* user, Uint8* stream, int bytes) {
        auto* p = static_cast<Impl*>(user);
        auto* out = reinterpret_cast<int16_t*>(stream);
        const size_t n = static_cast<size_t>(bytes) / 2;
        const uint64_t w = p->ring_write.load(), r = p->ring_read.load();
        // A seek resets the two counters one after the other, so w can briefly be below r, and the
        // unsigned difference would then be huge.
        const size_t available = w > r ? static_cast<size_t>(w - r) : 0;
        const size_t take = std::min(n, available);
        const float vol = p->volume.load();
        for (size_t i = 0; i < take; ++i) {
            int32_t v = p->audio_ring[(r + i) % kRingSamples];
            if (vol != 1.0f) v = std::clamp(static_cast<int32_t>(static_cast<float>(v) * vol), -32768, 32767);
            out[i] = static_cast<int16_t>(v);
        }
        std::fill(out + take, out + n, int16_t{0});
        p->ring_read.store(r + take);
        p->samples_played += take / static_cast<size_t>(p->channels);
        p->audio_clock = static_cast<double>(p->samples_played.load()) / p->sample_rate;
    }
};

MediaPlayer::MediaPlayer() : impl_(new Impl) {}
MediaPlayer::~MediaPlayer() {
    // Joins the decode thread and closes the sound device, both of which use the Impl deleted
    // next.
    close();
    delete impl_;
}

// The bytes are not copied and must stay valid until close(). Success leaves the player stopped,
// with play() to start it; a failure leaves it closed with its contexts freed.
bool MediaPlayer::open_from_memory(const uint8_t* data, uint64_t size, TextureManager* textures) {
    close();
    Impl& p = *impl_;
    p.texture_manager = textures;
    if (!p.input.open(data, size, true)) {
        p.free_contexts();
        return false;
    }
    AVFormatContext* fmt = p.input.format;
    // FFmpeg gives microseconds here. An unknown length stays 0.
    if (fmt->duration != AV_NOPTS_VALUE) p.duration = static_cast<double>(fmt->duration) / 1000000.0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVMediaType t = fmt->streams[i]->codecpar->codec_type;
        // The first stream of each kind is used and further ones are ignored.
        if (t == AVMEDIA_TYPE_VIDEO && p.video_stream < 0) p.video_stream = static_cast<int>(i);
        if (t == AVMEDIA_TYPE_AUDIO && p.audio_stream < 0) p.audio_stream = static_cast<int>(i);
    }
    if (p.video_stream < 0 && p.audio_stream < 0) {
        std::fprintf(stderr, "[MediaPlayer] No video or audio stream found\n");
        p.free_contexts();
        return false;
    }
    if (p.video_stream >= 0) {
        p.video_codec = open_decoder(fmt->streams[p.video_stream]);
        // A video stream that can't be decoded fails the whole open, whereas undecodable sound is
        // merely dropped further down.
        if (!p.video_codec) {
            p.free_contexts();
            return false;
        }
        if (!within_pixel_budget(p.video_codec->width, p.video_codec->height)) {
            std::fprintf(stderr, "[Image] Rejected %dx%d video (over pixel budget; see Settings > Chat & Media)\n",
                         p.video_codec->width, p.video_codec->height);
            p.free_contexts();
            return false;
        }
        p.width = p.video_codec->width;
        p.height = p.video_codec->height;
        // A null result is no failure yet, because push_picture asks for a converter again with
        // each picture.
        p.sws = sws_getContext(p.width, p.height, p.video_codec->pix_fmt, p.width, p.height, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
    }
    if (p.audio_stream >= 0) {
        p.audio_codec = open_decoder(fmt->streams[p.audio_stream]);
        if (!p.audio_codec) {
            // From here on the file counts as silent: has_audio() is false and the wall clock
            // drives playback.
            p.audio_stream = -1;
        } else {
            AVChannelLayout in_layout;
            if (p.audio_codec->ch_layout.nb_channels > 0) av_channel_layout_copy(&in_layout, &p.audio_codec->ch_layout);
            else av_channel_layout_default(&in_layout, 2);
            AVChannelLayout stereo;
            av_channel_layout_default(&stereo, 2);
            p.swr = swr_alloc();
            if (p.swr) {
                av_opt_set_chlayout(p.swr, "in_chlayout", &in_layout, 0);
                av_opt_set_int(p.swr, "in_sample_rate", p.audio_codec->sample_rate, 0);
                av_opt_set_sample_fmt(p.swr, "in_sample_fmt", p.audio_codec->sample_fmt, 0);
                av_opt_set_chlayout(p.swr, "out_chlayout", &stereo, 0);
                // This rate and the stereo S16 layout must match sample_rate, channels and the
                // device opened in play(), or pitch and clock would be off.
                av_opt_set_int(p.swr, "out_sample_rate", 48000, 0);
                av_opt_set_sample_fmt(p.swr, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
                // Freeing also nulls swr, which makes sound_clock() false and has decode_loop skip
                // the sound packets.
                if (swr_init(p.swr) < 0) swr_free(&p.swr);
            }
            av_channel_layout_uninit(&in_layout);
            av_channel_layout_uninit(&stereo);
        }
    }
    p.audio_ring.assign(kRingSamples, 0);
    p.ring_write = p.ring_read = 0;
    p.state = playback::kStopped;
    if (p.video_stream < 0) std::printf("[MediaPlayer] Opened audio-only, duration=%.1fs\n", p.duration);
    else
        std::printf("[MediaPlayer] Opened video %dx%d, duration=%.1fs, audio=%s\n", p.width, p.height, p.duration,
                    p.audio_codec ? "yes" : "no");
    return true;
}

// Resumes from a pause, or starts from the beginning when stopped; in other states it does
// nothing.
void MediaPlayer::play() {
    Impl& p = *impl_;
    if (p.state == playback::kPaused) {
        // Puts the origin back by the time already played, so the pause is not counted. It has to
        // happen before the state changes, as get_position() then reads the wall clock.
        if (!p.sound_clock()) p.start_ns = Impl::steady_ns() - static_cast<int64_t>(p.paused_position.load() * 1e9);
        p.state = playback::kPlaying;
        if (p.audio_device) SDL_PauseAudioDevice(p.audio_device, 0);
        return;
    }
    if (p.state != playback::kStopped || !p.input.format) return;
    std::fill(p.audio_ring.begin(), p.audio_ring.end(), int16_t{0});
    p.ring_write = p.ring_read = 0;
    p.audio_clock = 0;
    p.samples_played = 0;
    p.paused_position = 0;
    p.clear_queue();
    // The contexts survive stop(), so a replay must rewind the container and flush the decoders
    // itself.
    av_seek_frame(p.input.format, -1, 0, AVSEEK_FLAG_BACKWARD);
    if (p.video_codec) avcodec_flush_buffers(p.video_codec);
    if (p.audio_codec) avcodec_flush_buffers(p.audio_codec);
    // The device is opened on first need and kept through pauses until stop() closes it.
    if (p.audio_codec && p.swr && p.audio_device == 0) {
        if (SDL_WasInit(SDL_INIT_AUDIO) == 0) SDL_InitSubSystem(SDL_INIT_AUDIO);
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = 2048;
        want.callback = &Impl::audio_callback;
        want.userdata = &p;
        SDL_AudioSpec have{};
        // Allowing no changes makes SDL convert if the hardware differs, so the callback can rely
        // on the format asked for. The device starts out paused.
        p.audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        // Playback goes on without sound: a zero device makes push_sound drop its frames and hands
        // the clock to the wall time.
        if (p.audio_device == 0) std::fprintf(stderr, "[MediaPlayer] SDL_OpenAudioDevice failed: %s\n", SDL_GetError());
    }
    // A thread that reached the end by itself is still joinable. It must be gone before running is
    // set, or its last store of false could stop the new one.
    if (p.decode_thread.joinable()) p.decode_thread.join();
    p.state = playback::kPlaying;
    p.running = true;
    p.start_ns = Impl::steady_ns();
    p.decode_thread = std::thread([&p] { p.decode_loop(); });
    if (p.audio_device) {
        // A tenth of a second, 48000 * 2 / 10 = 9600 samples, is buffered before sound starts. The
        // caller is held for roughly 200 ms at most (40 * 5), less if decoding ends early.
        const uint64_t enough = static_cast<uint64_t>(p.sample_rate) * p.channels / 10;
        for (int i = 0; i < 40 && p.ring_write.load() < enough && p.running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SDL_PauseAudioDevice(p.audio_device, 0);
    }
}

void MediaPlayer::pause() {
    Impl& p = *impl_;
    if (p.state != playback::kPlaying) return;
    p.state = playback::kPaused;
    if (p.audio_device) SDL_PauseAudioDevice(p.audio_device, 1);
    // The sound clock halts along with the device, but the wall clock runs on, so its position has
    // to be remembered.
    if (!p.sound_clock()) p.paused_position = p.wall_seconds();
}

void MediaPlayer::toggle_pause() {
    if (impl_->state == playback::kPlaying) pause();
    else if (impl_->state == playback::kPaused) play();
}

// Clearing running ends the waits in the decode thread, so the join can return. The contexts and
// the last texture are kept, which allows play() to start again.
void MediaPlayer::stop() {
    Impl& p = *impl_;
    if (p.state == playback::kClosed) return;
    p.running = false;
    if (p.decode_thread.joinable()) p.decode_thread.join();
    if (p.audio_device) {
        SDL_PauseAudioDevice(p.audio_device, 1);
        SDL_CloseAudioDevice(p.audio_device);
        p.audio_device = 0;
    }
    p.clear_queue();
    p.state = playback::kStopped;
}

// Stopping comes first, so that no thread is using the contexts when they are freed. Also run by
// open_from_memory and the destructor, on a player that may already be closed.
void MediaPlayer::close() {
    Impl& p = *impl_;
    stop();
    if (p.texture_manager && p.current_frame) p.texture_manager->destroy(p.current_frame);
    p.current_frame = 0;
    p.free_contexts();
    p.state = playback::kClosed;
}

// Puts the newest due picture into the texture; meant for the thread that owns the textures, once
// per drawn frame.
void MediaPlayer::update() {
    Impl& p = *impl_;
    if (p.state != playback::kPlaying && p.state != playback::kPaused) return;
    const double clock = get_position();
    std::lock_guard<std::mutex> g(p.frame_mutex);
    // Skips a picture when its successor is due too. At clock 1.01 with 0.92, 0.96, 1.00 and 1.04
    // queued, the first two are dropped and 1.00 is shown.
    while (p.frame_queue.size() > 1 && p.frame_queue[1].pts <= clock) {
        p.queued_bytes -= p.frame_queue.front().rgba.size();
        p.frame_queue.pop_front();
    }
    // Nothing is due yet, so the previous texture stays on show.
    if (p.frame_queue.empty() || p.frame_queue.front().pts > clock) return;
    Impl::VideoFrame& f = p.frame_queue.front();
    if (p.texture_manager) {
        if (p.current_frame == 0) {
            p.current_frame = p.texture_manager->create(f.rgba.data(), f.width, f.height);
        } else if (!p.texture_manager->update(p.current_frame, f.rgba.data(), f.width, f.height)) {
            // When the texture can't take the picture it is replaced, so the handle can change and
            // should be read anew through get_current_frame().
            p.texture_manager->destroy(p.current_frame);
            p.current_frame = p.texture_manager->create(f.rgba.data(), f.width, f.height);
        }
        p.width = f.width;
        p.height = f.height;
    }
    // The size is subtracted before the pop, because f refers to the front element and dies with
    // it.
    p.queued_bytes -= f.rgba.size();
    p.frame_queue.pop_front();
}

void MediaPlayer::seek(double seconds) {
    Impl& p = *impl_;
    if (p.state == playback::kClosed || !p.input.format) return;
    // The target is stored before the flag, so the decode thread finds it when it sees the
    // request. The jump itself happens in decode_loop; with an unknown duration the range shrinks
    // to 0.
    p.seek_target = std::clamp(seconds, 0.0, std::max(0.0, p.duration));
    p.seek_pending = true;
}

void MediaPlayer::set_volume(float gain) { impl_->volume = std::clamp(gain, 0.0f, 1.0f); }
float MediaPlayer::get_volume() const { return impl_->volume; }
int32_t MediaPlayer::get_state() const { return impl_->state; }
uint64_t MediaPlayer::get_current_frame() const { return impl_->current_frame; }
int32_t MediaPlayer::get_width() const { return impl_->width; }
int32_t MediaPlayer::get_height() const { return impl_->height; }
double MediaPlayer::get_duration() const { return impl_->duration; }

double MediaPlayer::get_position() const {
    const Impl& p = *impl_;
    // The sound clock comes first whenever a device is open, which keeps the picture in step with
    // what is heard.
    if (p.sound_clock()) return p.audio_clock;
    if (p.state == playback::kPaused) return p.paused_position;
    if (p.state == playback::kPlaying) return p.wall_seconds();
    return 0;
}

bool MediaPlayer::has_audio() const { return impl_->audio_stream >= 0; }
bool MediaPlayer::has_video() const { return impl_->video_stream >= 0; }

// Works without an open player. The outputs are written only once a picture has been decoded and a
// converter made.
bool MediaPlayer::extract_thumbnail_rgba(const uint8_t* data, uint64_t size, std::vector<uint8_t>& rgba, int32_t& width,
                                         int32_t& height) {
    AVFrame* f = av_frame_alloc();
    AVCodecContext* c = nullptr;
    bool ok = f && first_picture(data, size, f, &c);
    if (ok) {
        SwsContext* s = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                       AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        ok = s != nullptr;
        if (ok) {
            width = f->width;
            height = f->height;
            rgba.resize(static_cast<size_t>(width) * height * 4);
            uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
            int stride[4] = {width * 4, 0, 0, 0};
            sws_scale(s, f->data, f->linesize, 0, f->height, dst, stride);
            sws_freeContext(s);
        }
    }
    // Reached on failure too: first_picture may have handed out a decoder without a picture, and a
    // null one is accepted.
    avcodec_free_context(&c);
    av_frame_free(&f);
    return ok;
}

uint64_t MediaPlayer::extract_thumbnail(const uint8_t* data, uint64_t size, TextureManager* textures, int32_t& width,
                                        int32_t& height) {
    if (!textures) return 0;
    std::vector<uint8_t> rgba;
    // 0 stands for no thumbnail, the same value that means no texture elsewhere in the player.
    if (!extract_thumbnail_rgba(data, size, rgba, width, height)) return 0;
    return textures->create(rgba.data(), width, height);
}

// Returns the finished JPEG, or an empty vector when no picture could be decoded or converted.
std::vector<uint8_t> MediaPlayer::extract_thumbnail_jpeg(const uint8_t* data, uint64_t size, int32_t max_width,
                                                         int32_t quality) {
    std::vector<uint8_t> out;
    AVFrame* f = av_frame_alloc();
    AVCodecContext* c = nullptr;
    if (f && first_picture(data, size, f, &c)) {
        int ow = f->width, oh = f->height;
        // Shrinks but never enlarges, and keeps the proportions: 1920x1080 with a limit of 320
        // becomes 320x180. The height is held at 1 or more for very flat pictures, and a limit of
        // 0 or less keeps the full size.
        if (max_width > 0 && ow > max_width) {
            oh = std::max(1, static_cast<int>(static_cast<int64_t>(f->height) * max_width / f->width));
            ow = max_width;
        }
        SwsContext* s = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), ow, oh, AV_PIX_FMT_RGB24,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (s) {
            std::vector<uint8_t> rgb(static_cast<size_t>(ow) * oh * 3);
            uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
            int stride[4] = {ow * 3, 0, 0, 0};
            sws_scale(s, f->data, f->linesize, 0, f->height, dst, stride);
            sws_freeContext(s);
            // The encoder delivers its output in pieces, so the callback appends each one to out.
            stbi_write_jpg_to_func(
                [](void* ctx, void* d, int n) {
                    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
                    v->insert(v->end(), static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + n);
                },
                &out, ow, oh, 3, rgb.data(), quality);
        }
    }
    avcodec_free_context(&c);
    av_frame_free(&f);
    return out;
}

}  // namespace quarn::client
