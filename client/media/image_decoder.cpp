/*
 * Decides whether a picture may be decoded and turns it into RGBA pixels, shrunk if asked, on one
 * worker thread. submit() queues a request; worker() passes it to run(), which finds the bytes,
 * hashes them if asked and calls decode(); the result waits in done for take_done(). decode()
 * checks image_within_limits() before any decoder, because decoders allocate by the sizes the file
 * states. lock guards queue, done, in_work and stopping, while the two settings are atomics, so
 * they can change while the worker runs.
 */
#include "client/media/image_decoder.h"

#include <stb_image.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "client/media/gif_frames.h"
#include "core/crypto.h"
#include "platform/user_files.h"

namespace quarn::client {

namespace {

std::atomic<int64_t> g_max_image_pixels{50000000};
std::atomic<bool> g_safe_image_formats{false};

constexpr uint64_t kMaxDecodedBytes = 268435456;  // 256 MiB

bool gif_signature(const uint8_t* d) {
    return std::memcmp(d, "GIF8", 4) == 0 && (d[4] == '7' || d[4] == '9') && d[5] == 'a';
}

bool jpeg_start(const uint8_t* d) { return d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

// Skips data sub-blocks from p; false when the data ends before their terminator.
bool skip_sub_blocks(const uint8_t* d, size_t n, size_t& p) {
    // p enters on a length byte and leaves just past the zero length: the bytes 02 AA BB 00 move
    // it by four.
    for (;;) {
        if (p >= n) return false;
        const size_t len = d[p++];
        if (len == 0) return true;
        if (n - p < len) return false;
        p += len;
    }
}

}  // namespace

void set_max_image_megapixels(int megapixels) {
    g_max_image_pixels.store(static_cast<int64_t>(std::clamp(megapixels, 8, 64)) * 1000000);
}
int64_t max_image_pixels() { return g_max_image_pixels.load(); }
void set_safe_image_formats(bool on) { g_safe_image_formats.store(on); }
bool safe_image_formats() { return g_safe_image_formats.load(); }

// The length tests come first so that a signature is compared only when enough bytes exist: three
// for JPEG, six for GIF, eight for PNG.
bool is_safe_image_format(const uint8_t* d, size_t n) {
    if (!d || n < 3) return false;
    if (n < 6) return jpeg_start(d);
    if (n < 8) return jpeg_start(d) || gif_signature(d);
    static const uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return std::memcmp(d, png, 8) == 0 || jpeg_start(d) || gif_signature(d);
}

// Walks the blocks without decompressing them. Data that is no GIF, or that ends in the global
// colour table or right after an extension's first byte, gives -1; data that ends elsewhere gives
// the frames met so far.
int gif_frame_count(const uint8_t* d, size_t n) {
    if (!d || n < 13 || std::memcmp(d, "GIF", 3) != 0) return -1;
    size_t p = 13;
    const uint8_t flags = d[10];
    if (flags & 0x80) {
        const size_t table = 3u * (1u << ((flags & 7) + 1));
        if (n - 13 < table) return -1;
        p += table;
    }
    int count = 0;
    while (p < n) {
        const uint8_t block = d[p];
        if (block == 0x21) {
            if (p + 1 >= n) return -1;
            p += 2;
            if (!skip_sub_blocks(d, n, p)) return count;
        } else if (block == 0x2C) {
            if (n - p < 10) return count;
            const uint8_t packed = d[p + 9];
            size_t q = p + 10;
            if (packed & 0x80) {
                const size_t table = 3u * (1u << ((packed & 7) + 1));
                if (n - q < table) return count;
                q += table;
            }
            if (q >= n) return count;
            // Counted before its data is walked, so a last frame that is cut short is included, as
            // decode_gif_frames() keeps such a frame.
            ++count;
            p = q + 1;  // LZW code size
            if (!skip_sub_blocks(d, n, p)) return count;
        } else {
            return count;
        }
    }
    return count;
}

// Judges a picture by its header and blocks, before its pixels are allocated. One frame's pixels
// are held against the setting, then the bytes of all frames against kMaxDecodedBytes, counted at
// full size even where decoding will shrink them. A GIF of 50 frames at 1000x1500 passes the
// default first test with 1,500,000 pixels, but its 75,000,000 pixels in all need 300,000,000
// bytes, so it is refused.
bool image_within_limits(const uint8_t* data, size_t length) {
    if (!data || length == 0 || length > 2147483647u) return false;
    if (g_safe_image_formats.load() && !is_safe_image_format(data, length)) {
        std::fprintf(stderr, "[Image] Not decoded: not PNG, JPEG or GIF (Settings > Privacy & Safety)\n");
        return false;
    }
    const int len = static_cast<int>(length);
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &comp) || w <= 0 || h <= 0) return false;
    int64_t pixels = static_cast<int64_t>(w) * h;
    if (pixels > g_max_image_pixels.load()) {
        std::fprintf(stderr, "[Image] Rejected %dx%d image (over pixel budget; see Settings > Chat & Media)\n", w, h);
        return false;
    }
    int frames = 1;
    if (length >= 3 && std::memcmp(data, "GIF", 3) == 0) {
        const int count = gif_frame_count(data, length);
        if (count < 0) return false;
        if (count > 1000) {
            std::fprintf(stderr, "[Image] Rejected GIF with %d frames\n", count);
            return false;
        }
        if (count >= 1) {
            // Cannot overflow: at most 64,000,000 pixels times 1000 frames get this far.
            pixels *= count;
            frames = count;
        }
    }
    // The decoder works at the file's own depth before it converts: floats for HDR, 16-bit
    // channels for 16-bit files, each for four channels.
    uint64_t per_pixel = 4;
    if (stbi_is_hdr_from_memory(data, len)) per_pixel = 16;
    else if (stbi_is_16_bit_from_memory(data, len)) per_pixel = 8;
    if (static_cast<uint64_t>(pixels) * per_pixel <= kMaxDecodedBytes) return true;
    std::fprintf(stderr, "[Image] Rejected %dx%d x%d frames (over memory budget)\n", w, h, frames);
    return false;
}

// The longer side scaled to m, the other in proportion (at least one pixel).
void scaled_size(int w, int h, int m, int* nw, int* nh) {
    // 4000x3000 with m 500 scales by 0.125 to 500x375. 4000x3 would round down to no rows at all
    // and is given one.
    const double scale = static_cast<double>(m) / std::max(w, h);
    *nw = std::max(1, static_cast<int>(w * scale));
    *nh = std::max(1, static_cast<int>(h * scale));
}

// Box filter: each output pixel is the mean of the source pixels it covers.
void shrink_rgba_into(const uint8_t* src, int w, int h, uint8_t* out, int nw, int nh) {
    for (int y = 0; y < nh; ++y) {
        // Integer division makes neighbouring bands meet without gap or overlap when shrinking: 10
        // rows into 4 give 0-1, 2-4, 5-6 and 7-9. Taking at least y0 + 1 keeps the divisor below
        // above zero.
        const int64_t y0 = static_cast<int64_t>(y) * h / nh;
        const int64_t y1 = std::max<int64_t>(y0 + 1, static_cast<int64_t>(y + 1) * h / nh);
        for (int x = 0; x < nw; ++x) {
            const int64_t x0 = static_cast<int64_t>(x) * w / nw;
            const int64_t x1 = std::max<int64_t>(x0 + 1, static_cast<int64_t>(x + 1) * w / nw);
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int64_t sy = y0; sy < y1; ++sy) {
                const uint8_t* row = src + (static_cast<size_t>(sy) * w + x0) * 4;
                for (int64_t sx = x0; sx < x1; ++sx, row += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += row[c];
            }
            const uint64_t count = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
            uint8_t* dst = out + (static_cast<size_t>(y) * nw + x) * 4;
            for (int c = 0; c < 4; ++c) dst[c] = static_cast<uint8_t>(sum[c] / count);
        }
    }
}

uint8_t* downscale_rgba(const uint8_t* src, int w, int h, int m, int* ow, int* oh) {
    return downscale_frames(src, w, h, 1, m, ow, oh);
}

// Null also means that nothing needs shrinking, so the caller goes on with the source it has; ow
// and oh are set only on success. The result comes from malloc and is the caller's to free.
uint8_t* downscale_frames(const uint8_t* src, int w, int h, int count, int m, int* ow, int* oh) {
    if (!src || w <= 0 || h <= 0 || count <= 0 || m <= 0 || m >= std::max(w, h)) return nullptr;
    int nw = 0, nh = 0;
    scaled_size(w, h, m, &nw, &nh);
    const size_t in_frame = static_cast<size_t>(w) * h * 4, out_frame = static_cast<size_t>(nw) * nh * 4;
    auto* out = static_cast<uint8_t*>(std::malloc(out_frame * static_cast<size_t>(count)));
    if (!out) return nullptr;
    for (int i = 0; i < count; ++i)
        shrink_rgba_into(src + in_frame * static_cast<size_t>(i), w, h, out + out_frame * static_cast<size_t>(i), nw, nh);
    *ow = nw;
    *oh = nh;
    return out;
}

// The limits come before stb allocates anything. When they refuse the data no output is written,
// so test the pointer before reading the sizes.
uint8_t* load_image_from_memory(const uint8_t* data, int length, int* width, int* height, int* channels, int desired) {
    if (length <= 0 || !image_within_limits(data, static_cast<size_t>(length))) return nullptr;
    return stbi_load_from_memory(data, length, width, height, channels, desired);
}

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr uint8_t kPngColorGray = 0, kPngColorRgb = 2, kPngColorPalette = 3, kPngColorGrayAlpha = 4, kPngColorRgba = 6;
constexpr uint8_t kPngFilterNone = 0, kPngFilterSub = 1, kPngFilterUp = 2, kPngFilterAverage = 3, kPngFilterPaeth = 4;

// Picks the neighbour nearest to a + b - c, preferring a, then b, on a tie. With left 10, above 20
// and above-left 12 the estimate is 18, so 20 is taken.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One PNG's rows as they inflate: unfiltered against the row before, made RGBA and summed into
// the box of output pixels each falls in.
class PngRows {
public:
    // Must succeed before the other calls, as it sets the row layout and allocates the output; nw
    // and nh must not exceed w and h. Colour types 1 and 5 do not exist and have zero channels in
    // the table, and depths under 8 go with gray and palette only.
    bool start(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, int nw, int nh) {
        static const int channels_of[] = {1, 0, 3, 1, 2, 0, 4};
        if (color > kPngColorRgba || channels_of[color] == 0) return false;
        const bool depth_ok = depth == 8 || depth == 16 || (depth < 8 && (depth == 1 || depth == 2 || depth == 4) &&
                                                             (color == kPngColorGray || color == kPngColorPalette));
        if (!depth_ok || (color == kPngColorPalette && depth == 16)) return false;
        width_ = w, height_ = h, depth_ = depth, color_ = color, nw_ = nw, nh_ = nh;
        channels_ = channels_of[color];
        const uint64_t bits = uint64_t{w} * static_cast<uint64_t>(channels_) * depth;
        // Rows end on a whole byte: five 1-bit gray pixels take one. Filters reach back by whole
        // bytes too, so bpp_ is at least 1.
        stride_ = static_cast<size_t>((bits + 7) / 8);
        bpp_ = std::max<size_t>(1, static_cast<size_t>(channels_) * depth / 8);
        row_.assign(stride_ + 1, 0);
        prev_.assign(stride_, 0);
        rgba_.assign(static_cast<size_t>(w) * 4, 0);
        sums_.assign(static_cast<size_t>(nw) * 4, 0);
        out_.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(nw) * nh * 4)));
        column_box_.resize(w);
        for (int ox = 0; ox < nw; ++ox) {
            const uint32_t x0 = static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(ox)} * w / nw);
            const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(ox) + 1} * w / nw));
            for (uint32_t x = x0; x < x1 && x < w; ++x) column_box_[x] = ox;
            box_width_.push_back(x1 - x0);
        }
        return out_ != nullptr;
    }
    // Sets alpha to 255, so the transparency has to come after the palette, which is the order the
    // PNG format asks for.
    void set_palette(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n / 3 && i < 256; ++i) palette_[i] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2], 255};
    }
    // Needs color_ from start(): with a palette the bytes are alphas by index, otherwise they are
    // the one 16-bit gray or RGB value that counts as transparent. That value stays at the file's
    // depth, because to_rgba() compares samples before to8() narrows them.
    void set_transparency(const uint8_t* p, size_t n) {
        if (color_ == kPngColorPalette) {
            for (size_t i = 0; i < n && i < 256; ++i) palette_[i][3] = p[i];
        } else if ((color_ == kPngColorGray && n >= 2) || (color_ == kPngColorRgb && n >= 6)) {
            for (size_t c = 0; c < n / 2 && c < 3; ++c) key_[c] = (p[c * 2] << 8) | p[c * 2 + 1];
            has_key_ = true;
        }
    }
    // Takes inflated bytes; false on a bad filter byte.
    bool feed(const uint8_t* p, size_t n) {
        while (n > 0) {
            if (y_ >= height_) return true;  // bytes past the last row are ignored, as decoders do
            const size_t take = std::min(n, row_.size() - filled_);
            std::memcpy(row_.data() + filled_, p, take);
            filled_ += take, p += take, n -= take;
            if (filled_ < row_.size()) return true;
            filled_ = 0;
            if (!finish_row()) return false;
        }
        return true;
    }
    bool complete() const { return y_ >= height_; }
    uint8_t* take() { return out_.release(); }

private:
    // Undoes the filter in place from left to right, so a is already a restored byte when it is
    // used. prev_ takes the row before it is made RGBA, since the next row's filter works on the
    // file's own bytes.
    bool finish_row() {
        const uint8_t filter = row_[0];
        uint8_t* cur = row_.data() + 1;
        for (size_t i = 0; i < stride_; ++i) {
            const int a = i >= bpp_ ? cur[i - bpp_] : 0, b = prev_[i], c = i >= bpp_ ? prev_[i - bpp_] : 0;
            switch (filter) {
            case kPngFilterNone: break;
            case kPngFilterSub: cur[i] = static_cast<uint8_t>(cur[i] + a); break;
            case kPngFilterUp: cur[i] = static_cast<uint8_t>(cur[i] + b); break;
            case kPngFilterAverage: cur[i] = static_cast<uint8_t>(cur[i] + (a + b) / 2); break;
            case kPngFilterPaeth: cur[i] = static_cast<uint8_t>(cur[i] + paeth(a, b, c)); break;
            default: return false;
            }
        }
        std::memcpy(prev_.data(), cur, stride_);
        to_rgba(cur);
        for (uint32_t x = 0; x < width_; ++x)
            for (int c = 0; c < 4; ++c) sums_[static_cast<size_t>(column_box_[x]) * 4 + c] += rgba_[size_t{x} * 4 + c];
        // The output row is done at the last source row of its band.
        const uint32_t band_end = std::max(band_start_ + 1, static_cast<uint32_t>(uint64_t{oy_ + 1} * height_ / nh_));
        ++y_;
        if (y_ >= band_end || y_ >= height_) {
            uint8_t* dst = out_.get() + static_cast<size_t>(oy_) * nw_ * 4;
            for (int ox = 0; ox < nw_; ++ox) {
                const uint64_t count = uint64_t{box_width_[ox]} * (y_ - band_start_);
                for (int c = 0; c < 4; ++c) dst[ox * 4 + c] = static_cast<uint8_t>(sums_[ox * 4 + c] / count);
            }
            std::fill(sums_.begin(), sums_.end(), 0);
            ++oy_;
            band_start_ = y_;
            if (oy_ >= static_cast<uint32_t>(nh_)) y_ = height_;
        }
        return true;
    }
    // Samples under 8 bits are packed from the high bit down: at depth 2, sample 5 starts at bit
    // 10, so it is byte 1 shifted right by 4.
    int sample(const uint8_t* row, uint32_t index) const {
        if (depth_ == 16) return (row[index * 2] << 8) | row[index * 2 + 1];
        if (depth_ == 8) return row[index];
        const uint32_t bit = index * depth_;
        return (row[bit / 8] >> (8 - depth_ - bit % 8)) & ((1 << depth_) - 1);
    }
    // Stretches small depths so that their largest value becomes 255: at depth 2, a 2 gives 170.
    // 16-bit values keep their high byte.
    uint8_t to8(int v) const {
        if (depth_ == 16) return static_cast<uint8_t>(v >> 8);
        if (depth_ == 8) return static_cast<uint8_t>(v);
        return static_cast<uint8_t>(v * 255 / ((1 << depth_) - 1));
    }
    void to_rgba(const uint8_t* row) {
        for (uint32_t x = 0; x < width_; ++x) {
            uint8_t* px = rgba_.data() + size_t{x} * 4;
            const uint32_t i = x * static_cast<uint32_t>(channels_);
            switch (color_) {
            case kPngColorPalette: {
                const auto& entry = palette_[sample(row, x) & 0xFF];
                std::memcpy(px, entry.data(), 4);
                break;
            }
            case kPngColorGray:
            case kPngColorGrayAlpha: {
                const int g = sample(row, i);
                px[0] = px[1] = px[2] = to8(g);
                px[3] = color_ == kPngColorGrayAlpha ? to8(sample(row, i + 1)) : has_key_ && g == key_[0] ? 0 : 255;
                break;
            }
            default: {
                const int r = sample(row, i), g = sample(row, i + 1), b = sample(row, i + 2);
                px[0] = to8(r), px[1] = to8(g), px[2] = to8(b);
                px[3] = color_ == kPngColorRgba ? to8(sample(row, i + 3))
                        : has_key_ && r == key_[0] && g == key_[1] && b == key_[2] ? 0 : 255;
            }
            }
        }
    }

    uint32_t width_ = 0, height_ = 0;
    uint8_t depth_ = 8, color_ = 0;
    int channels_ = 0, nw_ = 0, nh_ = 0;
    size_t stride_ = 0, bpp_ = 1, filled_ = 0;
    // y_ counts the source rows done, oy_ the output rows done, and band_start_ is the source row
    // where the current band began.
    uint32_t y_ = 0, oy_ = 0, band_start_ = 0;
    std::vector<uint8_t> row_, prev_, rgba_;
    std::vector<uint64_t> sums_;
    std::vector<int> column_box_;
    std::vector<uint32_t> box_width_;
    std::array<std::array<uint8_t, 4>, 256> palette_{};
    int key_[3] = {-1, -1, -1};
    bool has_key_ = false;
    std::unique_ptr<uint8_t, AsyncImageDecoder::Pixels> out_;
};

}  // namespace

// Inflates and shrinks row by row, so only a few source rows and the small result are held. Null
// covers a picture that needs no shrinking or is interlaced as well as a damaged one, and decode()
// then turns to stb. The pixel budget is not looked at here, so image_within_limits() has to come
// first. The sizes are written only on success.
uint8_t* load_png_scaled(const uint8_t* d, size_t n, int max_side, int* width, int* height, int* source_width,
                         int* source_height) {
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (!d || n < 33 || max_side <= 0 || std::memcmp(d, signature, 8) != 0) return nullptr;
    if (be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return nullptr;
    const uint32_t w = be32(d + 16), h = be32(d + 20);
    const uint8_t depth = d[24], color = d[25], interlace = d[28];
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || interlace != 0 || d[26] != 0 || d[27] != 0) return nullptr;
    if (std::max(w, h) <= static_cast<uint32_t>(max_side)) return nullptr;
    const double scale = static_cast<double>(max_side) / std::max(w, h);
    const int nw = std::max(1, static_cast<int>(w * scale)), nh = std::max(1, static_cast<int>(h * scale));
    PngRows rows;
    if (!rows.start(w, h, depth, color, nw, nh)) return nullptr;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return nullptr;
    uint8_t chunk_out[65536];
    bool ok = true, ended = false;
    size_t p = 8;
    while (ok && !ended && n - p >= 12) {
        const uint32_t len = be32(d + p);
        // Written as a subtraction, which cannot wrap because the loop condition holds n - p at 12
        // or more.
        if (len > n - p - 12) {
            ok = false;
            break;
        }
        const uint8_t* type = d + p + 4;
        const uint8_t* body = d + p + 8;
        if (std::memcmp(type, "PLTE", 4) == 0) {
            rows.set_palette(body, len);
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            rows.set_transparency(body, len);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The IDAT chunks carry one zlib stream between them, so z is kept from chunk to chunk
            // and only its input is renewed.
            z.next_in = const_cast<Bytef*>(body);
            z.avail_in = len;
            // Until this chunk is used up and zlib holds nothing more to give.
            while (ok && !rows.complete()) {
                z.next_out = chunk_out;
                z.avail_out = sizeof chunk_out;
                const int rc = inflate(&z, Z_NO_FLUSH);
                // Z_BUF_ERROR only says that no progress was possible, as when the input ran out
                // just as the output buffer filled; the next IDAT carries on from there.
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ok = false;
                if (ok && !rows.feed(chunk_out, sizeof chunk_out - z.avail_out)) ok = false;
                if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) break;
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        if (rows.complete()) break;
        p += 12 + size_t{len};
    }
    // The loop leaves by flags and breaks, not by return, so that zlib's state is freed on failure
    // too.
    inflateEnd(&z);
    if (!ok || !rows.complete()) return nullptr;
    *width = nw;
    *height = nh;
    *source_width = static_cast<int>(w);
    *source_height = static_cast<int>(h);
    return rows.take();
}

// ---------------------------------------------------------------------------
// AsyncImageDecoder

AsyncImageDecoder::AsyncImageDecoder() : worker_thread([this] { worker(); }) {}

// Waiting requests are dropped, but one already being decoded is finished first: join() waits for
// it, and worker() then discards its result.
AsyncImageDecoder::~AsyncImageDecoder() {
    {
        // Without the lock, the worker could find stopping still false, miss the notification
        // before it falls asleep, and leave join() waiting for ever.
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    if (worker_thread.joinable()) worker_thread.join();
    done.clear();
}

void AsyncImageDecoder::submit(Request request) {
    {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(std::move(request));
    }
    wake.notify_one();
}

void AsyncImageDecoder::submit(uint64_t id, std::vector<uint8_t> bytes, bool animated) {
    Request r;
    r.id = id;
    r.bytes = std::move(bytes);
    r.animated = animated;
    submit(std::move(r));
}

// Gives the oldest results first and does not wait for more to arrive; an empty list means that
// nothing is ready yet.
std::vector<AsyncImageDecoder::Result> AsyncImageDecoder::take_done(size_t max_count) {
    std::vector<Result> out;
    std::lock_guard<std::mutex> g(lock);
    while (!done.empty() && out.size() < max_count) {
        out.push_back(std::move(done.front()));
        done.pop_front();
    }
    return out;
}

// Results not yet taken count too, so this falls to zero only when take_done() has emptied the
// list.
size_t AsyncImageDecoder::pending() {
    std::lock_guard<std::mutex> g(lock);
    return queue.size() + in_work + done.size();
}

// The constructor starts this thread, which uses lock, wake and queue at once, so worker_thread
// has to be declared after them.
void AsyncImageDecoder::worker() {
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> g(lock);
            wake.wait(g, [this] { return stopping || !queue.empty(); });
            if (stopping) return;
            r = std::move(queue.front());
            queue.pop_front();
            // Raised under the same lock as the pop, so pending() does not lose sight of a request
            // between queue and done.
            ++in_work;
        }
        // Runs without the lock, so submit() and take_done() need not wait for a decode.
        Result res = run(std::move(r));
        std::lock_guard<std::mutex> g(lock);
        --in_work;
        if (!stopping) done.push_back(std::move(res));
    }
}

namespace {

// A cache file's bytes, never read through a link; empty when missing or unreadable.
std::vector<uint8_t> read_cache_file(const std::string& path) {
    std::vector<uint8_t> out;
    const int fd = platform::open_own_file(path, O_RDONLY);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= 2147483647u) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t at = 0;
        while (at < out.size()) {
            const ssize_t got = ::read(fd, out.data() + at, out.size() - at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            at += static_cast<size_t>(got);
        }
        // A file that shrank while it was read gives nothing rather than part of a picture.
        if (at != out.size()) out.clear();
    }
    ::close(fd);
    return out;
}

}  // namespace

// A spooled file, or else the cache file at path, is read into r.bytes; shared_bytes, when set, is
// used ahead of r.bytes. A read that gives nothing ends the request with file_missing set, whether
// the file is absent, unreadable or empty.
AsyncImageDecoder::Result AsyncImageDecoder::run(Request r) {
    if (!r.path.empty() || r.spooled) {
        r.bytes = r.spooled ? r.spooled->read() : read_cache_file(r.path);
        if (r.bytes.empty()) {
            Result res;
            res.id = r.id;
            res.error = "cache file missing";
            res.file_missing = true;
            return res;
        }
    }
    const std::vector<uint8_t>& bytes = r.shared_bytes ? *r.shared_bytes : r.bytes;
    std::vector<uint8_t> digest;
    // Hashed for keep_source too, because SpooledFile::write() takes the digest; only compute_hash
    // puts it in the result.
    if ((r.compute_hash || r.keep_source) && !bytes.empty()) digest = crypto::sha256(bytes.data(), bytes.size());
    if (r.decode_pixels) {
        Result res = decode(r.id, bytes, r.animated, r.max_side);
        if (r.keep_source && res.ok && res.frame_count > 1) {
            res.spooled = SpooledFile::write(r.spool_dir, bytes.data(), bytes.size(), digest);
            // Without a spooled file the source is kept in memory instead. The local bytes refers
            // to r.bytes here, which this line moves from, so it must not be read afterwards.
            if (!res.spooled && !r.shared_bytes)
                r.shared_bytes = std::make_shared<const std::vector<uint8_t>>(std::move(r.bytes));
        }
        if (r.compute_hash) res.sha256 = std::move(digest);
        if (!res.spooled) res.shared_bytes = std::move(r.shared_bytes);
        return res;
    }
    Result res;
    res.id = r.id;
    res.ok = !r.bytes.empty();
    res.hash_only = true;
    res.sha256 = std::move(digest);
    return res;
}

// Tries GIF frame by frame, then PNG or JPEG scaled while decoding, then stb's full decode. A path
// that cannot handle the data leaves it to the next; when the limits refuse the data, none of them
// is tried.
AsyncImageDecoder::Result AsyncImageDecoder::decode(uint64_t id, const std::vector<uint8_t>& bytes, bool animated,
                                                    int max_side) {
    Result res;
    res.id = id;
    res.max_side = max_side;
    if (bytes.empty() || bytes.size() > 2147483647u) {
        res.error = "empty or too large";
        return res;
    }
    const int len = static_cast<int>(bytes.size());
    const bool within = image_within_limits(bytes.data(), bytes.size());
    // A GIF is decoded frame by frame, each shrunk as it comes; a still request takes its first.
    GifFrames gif;
    if (within && bytes.size() >= 6 && gif_signature(bytes.data()) &&
        decode_gif_frames(bytes.data(), bytes.size(), max_side, gif, animated ? 0 : 1)) {
        res.ok = true;
        res.width = gif.width;
        res.height = gif.height;
        res.source_width = gif.source_width;
        res.source_height = gif.source_height;
        res.pixels = std::move(gif.pixels);
        if (animated && gif.frame_count > 1) {
            res.frame_count = gif.frame_count;
            // A zero delay becomes 100 ms and one under 20 becomes 20, so 0, 10 and 40 play as
            // 100, 20 and 40.
            for (int32_t d : gif.delays_ms) res.delays_ms.push_back(d < 1 ? 100 : d < 20 ? 20 : d);
        }
        return res;
    }
    int w = 0, h = 0, comp = 0;
    // A PNG or JPEG much larger than shown is scaled as it decodes; the full picture is never held.
    if (within) {
        int sw = 0, sh = 0;
        uint8_t* small = load_png_scaled(bytes.data(), bytes.size(), max_side, &w, &h, &sw, &sh);
        if (!small && jpeg_start(bytes.data())) small = load_jpeg_scaled(bytes.data(), bytes.size(), max_side, &w, &h, &sw, &sh);
        if (small) {
            res.ok = true;
            res.width = w;
            res.height = h;
            res.source_width = sw;
            res.source_height = sh;
            res.pixels.reset(small);
            return res;
        }
    }
    uint8_t* px = within ? stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, 4) : nullptr;
    if (!px) {
        const char* reason = stbi_failure_reason();
        res.error = reason && *reason ? reason : "decode failed";
        return res;
    }
    res.source_width = w;
    res.source_height = h;
    int sw = 0, sh = 0;
    // Null means that the picture already fits or that the smaller copy could not be allocated; px
    // then goes out at full size.
    if (uint8_t* small = downscale_rgba(px, w, h, max_side, &sw, &sh)) {
        std::free(px);
        px = small;
        w = sw;
        h = sh;
    }
    res.ok = true;
    res.width = w;
    res.height = h;
    res.pixels.reset(px);
    return res;
}

}  // namespace quarn::client
