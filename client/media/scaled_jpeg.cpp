// A JPEG far larger than drawn decoded at a half, a quarter or an eighth of its size by
// FFmpeg's decoder (the scaling happens in its inverse transform, so the full picture never
// exists), then box-filtered the rest of the way.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <stb_image.h>

#include "client/media/image_decoder.h"

namespace quarn::client {

namespace {

// The decoder's inverse transform scales by 1 / 2^lowres, up to an eighth.
constexpr int kMaxLowres = 3;
constexpr uint8_t kMarker = 0xFF, kStartOfImage = 0xD8, kEndOfImage = 0xD9;

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// A whole JPEG ends with its end-of-image marker; one cut short is left to the whole decode,
// which refuses it (FFmpeg would show its missing part grey).
bool ends_whole(const uint8_t* d, size_t n) {
    while (n > 2 && d[n - 1] == 0) --n;  // some writers pad after the marker
    return n >= 4 && d[0] == kMarker && d[1] == kStartOfImage && d[n - 2] == kMarker && d[n - 1] == kEndOfImage;
}

// The decoder's full-range formats as the plain ones with their range (the scaler warns of the
// former).
AVPixelFormat plain_format(AVPixelFormat f, bool* full_range) {
    *full_range = true;
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: *full_range = false; return f;
    }
}

}  // namespace

uint8_t* load_jpeg_scaled(const uint8_t* d, size_t n, int max_side, int* width, int* height, int* source_width,
                          int* source_height) {
    if (!d || n > 2147483647u - AV_INPUT_BUFFER_PADDING_SIZE || max_side <= 0 || !ends_whole(d, n)) return nullptr;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(d, static_cast<int>(n), &w, &h, &comp) || w <= 0 || h <= 0) return nullptr;
    const int longer = std::max(w, h);
    int lowres = 0;
    while (lowres < kMaxLowres && ((longer + (2 << lowres) - 1) >> (lowres + 1)) >= max_side) ++lowres;
    if (lowres == 0) return nullptr;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
    if (!ctx) return nullptr;
    ctx->lowres = std::min<int>(lowres, codec->max_lowres);
    ctx->thread_count = 1;
    ctx->err_recognition = AV_EF_EXPLODE;
    if (ctx->lowres == 0 || avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    // The decoder reads a little past the end of its input: the bytes go into a padded copy.
    std::vector<uint8_t> padded(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), d, n);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return nullptr;
    packet->data = padded.data();
    packet->size = static_cast<int>(n);
    if (avcodec_send_packet(ctx.get(), packet.get()) < 0) return nullptr;
    avcodec_send_packet(ctx.get(), nullptr);
    if (avcodec_receive_frame(ctx.get(), frame.get()) < 0 || frame->decode_error_flags != 0) return nullptr;
    std::vector<uint8_t>().swap(padded);
    const int fw = frame->width, fh = frame->height;
    if (fw <= 0 || fh <= 0) return nullptr;

    // To RGBA at the decoded size; the box filter does the rest, as for every other picture.
    bool full_range = false;
    const AVPixelFormat format = plain_format(static_cast<AVPixelFormat>(frame->format), &full_range);
    std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(fw, fh, format, fw, fh, AV_PIX_FMT_RGBA,
                                                            SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                                            nullptr, nullptr));
    if (!sws) return nullptr;
    if (full_range) {
        // JPEG's YCbCr spans 0-255 (JFIF), with BT.601's matrix.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(sws.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    std::unique_ptr<uint8_t, AsyncImageDecoder::Pixels> rgba(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(fw) * fh * 4)));
    if (!rgba) return nullptr;
    uint8_t* planes[4] = {rgba.get(), nullptr, nullptr, nullptr};
    int strides[4] = {fw * 4, 0, 0, 0};
    if (sws_scale(sws.get(), frame->data, frame->linesize, 0, fh, planes, strides) != fh) return nullptr;
    frame.reset();
    int nw = fw, nh = fh;
    scaled_size(w, h, max_side, &nw, &nh);
    uint8_t* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(nw) * nh * 4));
    if (!out) return nullptr;
    shrink_rgba_into(rgba.get(), fw, fh, out, nw, nh);
    *width = nw;
    *height = nh;
    *source_width = w;
    *source_height = h;
    return out;
}

}  // namespace quarn::client
