/*
 * Decodes a GIF by walking its blocks in order: a graphic control extension sets the delay,
 * transparency and disposal of the next image, which is drawn over what the canvas already holds.
 * decode_gif_frames() owns the canvas and gives draw_raster() a SubBlocks reader, which joins the
 * length-prefixed pieces into one stream for the LZW decoder, while RowOrder says where each row
 * goes. The order per frame matters: dispose of the last frame, save the canvas if this one asks
 * for it, draw, then copy or shrink to the output.
 */
#include "client/media/gif_frames.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace quarn::client {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21, kImageSeparator = 0x2C, kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9, kApplicationLabel = 0xFF;
constexpr uint8_t kColorTableFlag = 0x80, kInterlaceFlag = 0x40, kTransparencyFlag = 0x01;
constexpr int kDisposeBackground = 2, kDisposePrevious = 3;
constexpr int kMaxCodeBits = 12;
constexpr int kMaxCodes = 1 << kMaxCodeBits;
constexpr int kLogicalScreenBytes = 13, kImageDescriptorBytes = 10;
constexpr int kHundredthsToMs = 10;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The frame's area within the canvas (a frame may reach past it; that part is not drawn).
Rect clip(Rect r, int cw, int ch) {
    const int x1 = std::min(r.x + r.w, cw), y1 = std::min(r.y + r.h, ch);
    r.w = std::max(0, x1 - r.x);
    r.h = std::max(0, y1 - r.y);
    return r;
}

using Palette = std::array<std::array<uint8_t, 4>, 256>;

// The rows of a frame in the order the file gives them: in turn, or in the four passes of an
// interlaced frame.
class RowOrder {
public:
    RowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}
    // The next row, -1 when the frame is full.
    int next() {
        if (!interlaced_) return row_ < height_ ? row_++ : -1;
        // For a height of 10 the passes give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        while (pass_ < 4) {
            const int r = start[pass_] + step[pass_] * index_;
            if (r < height_) {
                ++index_;
                return r;
            }
            ++pass_;
            index_ = 0;
        }
        return -1;
    }

private:
    int height_;
    bool interlaced_;
    int row_ = 0, pass_ = 0, index_ = 0;
};

// The data sub-blocks from p as one stream of bytes.
class SubBlocks {
public:
    SubBlocks(const uint8_t* d, size_t n, size_t p) : d_(d), n_(n), p_(p) {}
    // -1 at the terminator or the end of the data.
    int next() {
        if (done_) return -1;
        if (left_ == 0) {
            if (p_ >= n_) return finish(false);
            left_ = d_[p_++];
            if (left_ == 0) return finish(true);
        }
        if (p_ >= n_) return finish(false);
        --left_;
        return d_[p_++];
    }
    // Past the blocks' terminator; false when the data ends first.
    bool skip_rest() {
        while (next() >= 0) {
        }
        return terminated_;
    }
    // Just past the terminator only once next() has met it, so call skip_rest() first; before that
    // it may lie inside a sub-block.
    size_t position() const { return p_; }

private:
    int finish(bool terminated) {
        done_ = true;
        terminated_ = terminated;
        return -1;
    }
    const uint8_t* d_;
    size_t n_, p_;
    size_t left_ = 0;
    bool done_ = false, terminated_ = false;
};

// The LZW string table: a code stands for its prefix code's string plus one suffix byte, and first
// keeps the string's leading byte at hand. The stack holds one string while draw_raster() turns it
// round, since the table gives it last byte first.
struct Lzw {
    std::array<uint16_t, kMaxCodes> prefix{};
    std::array<uint8_t, kMaxCodes> suffix{};
    std::array<uint8_t, kMaxCodes> first{};
    std::array<uint8_t, kMaxCodes + 1> stack{};
};

// Done means that the end code and the terminator were both read, Cut that the data ran out with
// the pixels so far drawn, Corrupt that a code or the code size was impossible.
enum class Raster { Done, Cut, Corrupt };

// Decodes one frame's indices onto the canvas: transparent ones leave what is there.
Raster draw_raster(SubBlocks& in, int min_code_bits, const Rect& frame, bool interlaced, const Palette& palette,
                   int transparent, uint8_t* canvas, int canvas_w, int canvas_h, Lzw& lzw) {
    // Codes start one bit wider than this value, so 11 is the most that fits the 12-bit limit.
    if (min_code_bits < 1 || min_code_bits > kMaxCodeBits - 1) return Raster::Corrupt;
    // With min_code_bits 2, codes 0 to 3 are colours, 4 is clear, 5 is the end and 6 is the first
    // string, all read at 3 bits.
    const int clear = 1 << min_code_bits, end_code = clear + 1;
    int bits = min_code_bits + 1, next_code = clear + 2, prev = -1;
    // Only the plain colours need setting up. Strings left by an earlier frame are out of reach: a
    // code above next_code is refused, and entry next_code is written before it is read.
    for (int i = 0; i < clear; ++i) {
        lzw.prefix[i] = 0;
        lzw.suffix[i] = lzw.first[i] = static_cast<uint8_t>(i);
    }
    const Rect shown = clip(frame, canvas_w, canvas_h);
    // Rows and columns run over the whole frame, not its clipped part, so pixels off the canvas
    // still use up their indices.
    RowOrder rows(frame.h, interlaced);
    int row = rows.next(), x = 0;
    uint32_t buffer = 0;
    int held = 0;
    auto put = [&](uint8_t index) {
        if (row < 0) return;
        const int cx = frame.x + x, cy = frame.y + row;
        if (index != transparent && cx < shown.x + shown.w && cy < shown.y + shown.h)
            std::memcpy(canvas + (static_cast<size_t>(cy) * canvas_w + cx) * 4, palette[index].data(), 4);
        if (++x >= frame.w) {
            x = 0;
            row = rows.next();
        }
    };
    for (;;) {
        while (held < bits) {
            const int byte = in.next();
            if (byte < 0) return Raster::Cut;
            buffer |= static_cast<uint32_t>(byte) << held;
            held += 8;
        }
        const int code = static_cast<int>(buffer & ((1u << bits) - 1));
        buffer >>= bits;
        held -= bits;
        if (code == clear) {
            bits = min_code_bits + 1;
            next_code = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end_code) return in.skip_rest() ? Raster::Done : Raster::Cut;
        // The first code after a clear has no string before it, so it must be a plain colour and
        // adds no entry.
        if (prev < 0) {
            if (code > clear) return Raster::Corrupt;
            put(static_cast<uint8_t>(code));
            prev = code;
            continue;
        }
        if (code > next_code || (code == next_code && next_code >= kMaxCodes)) return Raster::Corrupt;
        // A code equal to next_code names the entry made in this very step: the previous string
        // plus its own first byte. If prev stands for 1 2, the code stands for 1 2 1.
        const uint8_t lead = code < next_code ? lzw.first[code] : lzw.first[prev];
        if (next_code < kMaxCodes) {
            lzw.prefix[next_code] = static_cast<uint16_t>(prev);
            lzw.suffix[next_code] = lead;
            lzw.first[next_code] = lzw.first[prev];
            ++next_code;
            // Codes widen once the next entry would not fit: at 3 bits, adding entry 7 makes
            // next_code 8 and the width 4. At 12 bits the width stays, and a full table is used
            // unchanged until a clear.
            if (next_code == (1 << bits) && bits < kMaxCodeBits) ++bits;
        }
        // The code's string, last byte first.
        size_t depth = 0;
        for (int c = code; c >= clear; c = lzw.prefix[c]) lzw.stack[depth++] = lzw.suffix[c];
        lzw.stack[depth++] = static_cast<uint8_t>(code < clear ? code : lzw.first[code]);
        while (depth > 0) put(lzw.stack[--depth]);
        prev = code;
    }
}

void read_palette(const uint8_t* p, int entries, Palette& palette) {
    for (int i = 0; i < entries; ++i) palette[i] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2], 255};
    for (int i = entries; i < 256; ++i) palette[i] = {0, 0, 0, 255};
}

// Clears r to transparent, or copies it back from a picture of the canvas's size. r must already
// be clipped to the canvas.
void fill_rect(uint8_t* canvas, int canvas_w, const Rect& r, const uint8_t* from) {
    for (int y = r.y; y < r.y + r.h; ++y) {
        const size_t at = (static_cast<size_t>(y) * canvas_w + r.x) * 4;
        if (from) std::memcpy(canvas + at, from + at, static_cast<size_t>(r.w) * 4);
        else std::memset(canvas + at, 0, static_cast<size_t>(r.w) * 4);
    }
}

}  // namespace

// The result can be true with error set, when a corrupt frame or a missing colour table came after
// good frames.
bool decode_gif_frames(const uint8_t* d, size_t n, int max_side, GifFrames& out, int max_frames) {
    out = GifFrames{};
    if (!d || n < kLogicalScreenBytes || std::memcmp(d, "GIF8", 4) != 0) {
        out.error = "not a GIF";
        return false;
    }
    const int cw = le16(d + 6), ch = le16(d + 8);
    // A first walk over the blocks sizes the output; the loop below stops at this count and so
    // stays within the allocation.
    int expected = gif_frame_count(d, n);
    if (max_frames > 0) expected = std::min(expected, max_frames);
    if (cw == 0 || ch == 0 || expected <= 0) {
        out.error = "no frames";
        return false;
    }
    int nw = cw, nh = ch;
    if (max_side > 0 && max_side < std::max(cw, ch)) scaled_size(cw, ch, max_side, &nw, &nh);
    const bool shrink = nw != cw || nh != ch;
    const size_t canvas_bytes = static_cast<size_t>(cw) * ch * 4, frame_bytes = static_cast<size_t>(nw) * nh * 4;
    std::vector<uint8_t> canvas(canvas_bytes, 0), before;
    out.pixels.reset(static_cast<uint8_t*>(std::malloc(frame_bytes * static_cast<size_t>(expected))));
    if (!out.pixels) {
        out.error = "out of memory";
        return false;
    }
    Palette global{};
    bool has_global = false;
    size_t p = kLogicalScreenBytes;
    if (d[10] & kColorTableFlag) {
        // The low three bits give the size: 0 means 2 colours, 7 means 256.
        const int entries = 2 << (d[10] & 7);
        if (n - p < static_cast<size_t>(entries) * 3) {
            out.error = "cut short";
            return false;
        }
        read_palette(d + p, entries, global);
        has_global = true;
        p += static_cast<size_t>(entries) * 3;
    }
    auto lzw = std::make_unique<Lzw>();
    // The graphic control of the next frame, and how the last drawn frame is to be disposed of.
    int transparent = -1, disposal = 0, delay_cs = 0;
    int last_disposal = 0;
    Rect last_rect;
    bool stop = false;
    while (!stop && p < n && out.frame_count < expected) {
        const uint8_t block = d[p++];
        if (block == kTrailer) break;
        if (block == kExtensionIntroducer) {
            if (p >= n) break;
            const uint8_t label = d[p++];
            // p is on the length byte, so the flags are at p + 1, the delay at p + 2 and the
            // transparent index at p + 4. Flags of 0x09 give disposal 2 with transparency on.
            if (label == kGraphicControlLabel && p + 5 <= n && d[p] >= 4) {
                const uint8_t packed = d[p + 1];
                disposal = (packed >> 2) & 7;
                delay_cs = le16(d + p + 2);
                transparent = (packed & kTransparencyFlag) ? d[p + 4] : -1;
            } else if (label == kApplicationLabel && p + 12 <= n && d[p] == 11 &&
                       (std::memcmp(d + p + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(d + p + 1, "ANIMEXTS1.0", 11) == 0) &&
                       p + 16 <= n && d[p + 12] >= 3 && d[p + 13] == 1) {
                out.loop_count = le16(d + p + 14);
            }
            SubBlocks rest(d, n, p);
            if (!rest.skip_rest()) break;
            p = rest.position();
            continue;
        }
        if (block != kImageSeparator || n - p < kImageDescriptorBytes - 1) break;
        const Rect frame{le16(d + p), le16(d + p + 2), le16(d + p + 4), le16(d + p + 6)};
        const uint8_t packed = d[p + 8];
        p += kImageDescriptorBytes - 1;
        Palette local{};
        const Palette* palette = &global;
        if (packed & kColorTableFlag) {
            const int entries = 2 << (packed & 7);
            if (n - p < static_cast<size_t>(entries) * 3) break;
            read_palette(d + p, entries, local);
            palette = &local;
            p += static_cast<size_t>(entries) * 3;
        } else if (!has_global) {
            out.error = "no colour table";
            break;
        }
        if (p >= n) break;
        const int min_code_bits = d[p++];

        // The last frame leaves as its disposal asks before this one is drawn.
        if (last_disposal == kDisposeBackground) fill_rect(canvas.data(), cw, last_rect, nullptr);
        else if (last_disposal == kDisposePrevious && !before.empty()) fill_rect(canvas.data(), cw, last_rect, before.data());
        // Taken after the last frame's disposal and before drawing, so it holds what this frame
        // has to give back.
        if (disposal == kDisposePrevious) before = canvas;
        SubBlocks in(d, n, p);
        const Raster drawn = draw_raster(in, min_code_bits, frame, (packed & kInterlaceFlag) != 0, *palette, transparent,
                                         canvas.data(), cw, ch, *lzw);
        // The canvas may be half drawn by now, but it has not been copied out, so the frames
        // already stored stay whole.
        if (drawn == Raster::Corrupt) {
            out.error = "corrupt frame";
            break;
        }
        uint8_t* dst = out.pixels.get() + frame_bytes * static_cast<size_t>(out.frame_count);
        if (shrink) shrink_rgba_into(canvas.data(), cw, ch, dst, nw, nh);
        else std::memcpy(dst, canvas.data(), canvas_bytes);
        out.delays_ms.push_back(delay_cs * kHundredthsToMs);
        ++out.frame_count;
        if (drawn == Raster::Cut) break;
        p = in.position();
        last_disposal = disposal;
        last_rect = clip(frame, cw, ch);
        if (disposal != kDisposePrevious) before.clear();
        // A graphic control serves one image; a following image without its own gets no delay,
        // transparency or disposal.
        transparent = -1, disposal = 0, delay_cs = 0;
    }
    if (out.frame_count == 0) {
        out.pixels.reset();
        if (out.error.empty()) out.error = "no frames";
        return false;
    }
    out.width = nw;
    out.height = nh;
    out.source_width = cw;
    out.source_height = ch;
    return true;
}

}  // namespace quarn::client
