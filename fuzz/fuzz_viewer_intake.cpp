// The stream viewer's intake: hostile datagrams routed as the viewer's loop routes them, through
// fragment reassembly and screen-sound decoding into the real decode thread and the renderer,
// on SDL's dummy video and audio drivers. The first byte picks VP8 or H.264; the rest is
// datagrams, each a u16 length and its bytes.
#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "client/av/media_packet.h"
#include "core/opus_codec.h"
#include "fuzz/fuzz_seeds.h"
#include "player/video_receiver.h"

using quarn::player::VideoReceiver;

namespace {

// Slot 0 takes VP8 and slot 1 H.264. Both are made once in LLVMFuzzerInitialize and reused for
// every input, so whatever state a receiver keeps carries over from one input to the next.
VideoReceiver* receivers[2];

// Low byte first, the order the input loop below also reads: 300 (0x012C) is stored as 2C 01. The
// vector must already reach past `at + 1`, since nothing here grows it.
void put_u16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------- seeds

// Frames of one solid colour after another; the first is a keyframe.
std::vector<std::vector<uint8_t>> encode(const char* name, const std::vector<int>& lumas) {
    // Stays empty when the encoder is not built into libavcodec or will not open; write_seeds then
    // skips that codec.
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 64;
    ctx->height = 48;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 30};
    ctx->framerate = AVRational{30, 1};
    // Far longer than the three frames a seed holds, so the interval never forces a second
    // keyframe and the later frames can depend on the first.
    ctx->gop_size = 1000;
    ctx->max_b_frames = 0;
    ctx->bit_rate = 200000;
    if (std::strcmp(name, "libx264") == 0) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    } else {
        av_opt_set(ctx->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(ctx->priv_data, "lag-in-frames", 0, 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = ctx->width;
    f->height = ctx->height;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    // Takes packets until the encoder wants more input or has ended. The bytes are copied out
    // before the unref, which may free them.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    int64_t pts = 0;
    for (int luma : lumas) {
        // The encoder may still hold a reference to the buffer of the frame sent before; this
        // gives `f` its own buffer in that case, so the new colour does not overwrite it.
        av_frame_make_writable(f);
        for (int plane = 0; plane < 3; ++plane) {
            // In 4:2:0 the two chroma planes have half the rows: 24 for a height of 48. They are
            // filled with 128, the neutral value, so only the grey level changes between frames.
            const int rows = plane ? ctx->height / 2 : ctx->height;
            for (int row = 0; row < rows; ++row)
                std::memset(f->data[plane] + row * f->linesize[plane], plane ? 128 : luma, f->linesize[plane]);
        }
        f->pts = pts++;
        avcodec_send_frame(ctx, f);
        drain();
    }
    // A null frame tells the encoder that the input has ended, so the drain after it also gets any
    // packets held back.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}

void add_datagram(std::vector<uint8_t>& input, const std::vector<uint8_t>& d) {
    // The length goes in as 16 bits, low byte first, so a datagram must stay below 65536 bytes for
    // the reader to find the next one.
    input.push_back(static_cast<uint8_t>(d.size()));
    input.push_back(static_cast<uint8_t>(d.size() >> 8));
    input.insert(input.end(), d.begin(), d.end());
}

// Each frame cut into fragments of `piece` bytes, as the client forwards them.
void add_frames(std::vector<uint8_t>& input, const std::vector<std::vector<uint8_t>>& frames, size_t piece) {
    uint32_t number = 1;
    for (const auto& frame : frames) {
        // Rounds up: a frame of 700 bytes in pieces of 300 gives (700 + 299) / 300 = 3 fragments,
        // the last of 100 bytes. An empty frame gives none.
        const uint16_t count = static_cast<uint16_t>((frame.size() + piece - 1) / piece);
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = i * piece, n = std::min(piece, frame.size() - at);
            // A 40-byte header, then the piece. The frame number, the same in all fragments of a
            // frame, stands at 20 and 28, the fragment's index at 32, the count at 34 and the
            // piece's length at 36; bytes not set here stay zero.
            std::vector<uint8_t> d(40 + n, 0);
            put_u32(d, 20, number);
            d[26] = quarn::client::kMediaFlagVideo;
            put_u32(d, 28, number);
            put_u16(d, 32, i);
            put_u16(d, 34, count);
            put_u16(d, 36, static_cast<uint16_t>(n));
            std::memcpy(d.data() + 40, frame.data() + at, n);
            add_datagram(input, d);
        }
        ++number;
    }
}

void add_sound(std::vector<uint8_t>& input) {
    quarn::OpusEncoderWrapper enc;
    if (!enc.init(48000, 2, quarn::OpusEncoderWrapper::kApplicationAudio)) return;
    // 960 samples for each of two interleaved channels, which is 20 ms at 48000 Hz.
    std::vector<int16_t> pcm(960 * 2);
    for (uint32_t seq = 1; seq <= 3; ++seq) {
        // The subtraction is unsigned and wraps below 2000; the cast to 16 bits turns it back into
        // a negative sample. For seq 1, i = 1 gives 37 - 2000 = -1963, and all samples lie in
        // -2000..1999.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37 * seq) % 4000 - 2000);
        uint8_t packet[1500];
        const int n = enc.encode(pcm.data(), 960, packet, sizeof packet);
        if (n <= 0) return;
        // Sound has a shorter header than video fragments: the Opus packet starts at 28, with its
        // length at 24.
        std::vector<uint8_t> d(28 + n, 0);
        put_u32(d, 20, seq == 3 ? 6 : seq);  // a gap before the last one
        put_u16(d, 24, static_cast<uint16_t>(n));
        d[26] = quarn::client::kMediaFlagScreenAudio;
        std::memcpy(d.data() + 28, packet, n);
        add_datagram(input, d);
    }
}

void write_seeds() {
    if (!fuzzseed::folder()) return;
    const struct {
        const char* name;
        const char* encoder;
        // Must match the index into `receivers`, because the input's first byte selects the
        // decoder.
        uint8_t codec_byte;
    } codecs[] = {{"vp8", "libvpx", 0}, {"h264", "libx264", 1}};
    for (const auto& c : codecs) {
        const auto frames = encode(c.encoder, {40, 120, 200});
        if (frames.empty()) continue;
        std::vector<uint8_t> input = {c.codec_byte};
        add_frames(input, frames, 300);
        add_sound(input);
        fuzzseed::write(c.name, input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Set before SDL_Init, which reads them when it picks its drivers; the last argument replaces
    // values already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    av_log_set_level(AV_LOG_QUIET);
    write_seeds();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) std::abort();
    // Same order as the codec bytes in write_seeds. The 64x48 passed below is also the size the
    // seeds are encoded at.
    const quarn::client::VideoCodec codecs[2] = {quarn::client::VideoCodec::VP8, quarn::client::VideoCodec::H264};
    for (int i = 0; i < 2; ++i) {
        receivers[i] = new VideoReceiver();
        if (!receivers[i]->init_for_udp(64, 48, codecs[i])) std::abort();
        receivers[i]->enable_audio(true);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Only the lowest bit counts, so every first byte selects a valid receiver.
    VideoReceiver& r = *receivers[data[0] & 1];
    size_t pos = 1;
    std::vector<uint8_t> d;
    while (pos + 2 <= size) {
        // A length larger than what is left is cut to it: 500 with 100 bytes remaining gives 100,
        // so a damaged length still delivers the tail.
        const size_t length = std::min<size_t>(data[pos] | data[pos + 1] << 8, size - pos - 2);
        pos += 2;
        // A copy of its own, so that a read past the datagram is caught.
        d.assign(data + pos, data + pos + length);
        pos += length;
        // Has to come before the flags at offset 26 are read.
        if (d.size() < quarn::client::kMediaHeaderSize) continue;
        if (quarn::client::classify_media_flags(d[26]) == quarn::client::MediaKind::ScreenAudio)
            r.handle_screen_audio(d.data(), static_cast<int>(d.size()));
        else
            r.handle_fragment(d.data(), static_cast<int>(d.size()));
    }
    // Let the decode thread take what reassembly completed, then draw as the loop would.
    for (int i = 0; i < 200; ++i) {
        {
            // The lock lives in this inner block so that it is released before the sleep and the
            // decode thread can take it. After 200 rounds the wait is given up and rendering goes
            // ahead anyway.
            std::lock_guard<std::mutex> lock(r.ring_mutex);
            if (r.ring_count == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.render();
    // The receiver outlives this input, so a request raised by it must not be seen by the next.
    r.keyframe_request = false;
    return 0;
}
