/*
 * Prepares image bytes for upload in two independent ways. One path walks a JPEG's segments, lists
 * the byte ranges to keep and copies just those, so the picture is not encoded again. The other
 * decodes a picture, works through a fixed list of sizes and qualities, and keeps the first
 * encoding that fits the byte limit, provided it is clearly smaller than the source.
 */
#include "client/media/image_preview.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>

namespace quarn {

// Each segment's length field leads to the next marker, so only a few bytes per segment are read
// through at. A 20-byte APP1 segment at offset 2 of a 100-byte file gives the ranges {0, 2} and
// {22, 100}.
bool jpeg_keep_ranges(uint64_t n, const std::function<int(uint64_t)>& at, std::vector<std::pair<uint64_t, uint64_t>>& keep) {
    // Set before the signature test, so the ranges cover the whole input on the early false return
    // too.
    keep.assign(1, {0, n});
    if (n < 4 || at(0) != 0xFF || at(1) != 0xD8) return false;
    keep.clear();
    keep.emplace_back(0, 2);
    // Touching ranges are merged, so a new range starts only after a dropped segment.
    auto add = [&](uint64_t b, uint64_t e) {
        if (b >= e) return;
        if (!keep.empty() && keep.back().second == b) keep.back().second = e;
        else keep.emplace_back(b, e);
    };
    uint64_t p = 2;
    bool dropped = false;
    while (p + 1 < n) {
        if (at(p) != 0xFF) break;
        const int m = at(p + 1);
        if (m == 0xD9) {
            add(p, p + 2);
            p += 2;
            break;
        }
        if (m == 0xDA) break;  // the scan and everything after it stay
        if (p + 3 >= n) break;
        const uint64_t len = (static_cast<uint64_t>(at(p + 2)) << 8) | static_cast<uint64_t>(at(p + 3));
        // The length counts its own two bytes but not the marker's: 00 10 is 16, a segment of 18
        // bytes. A value below 2 or reaching past the end stops the walk, and the rest is kept as
        // it is.
        if (len < 2 || len + 2 > n - p) break;
        if (m == 0xE1 || m == 0xED) dropped = true;
        else add(p, p + len + 2);
        p += len + 2;
    }
    add(p, n);
    if (!dropped) keep.assign(1, {0, n});
    return dropped;
}

std::vector<uint8_t> strip_jpeg_exif_buffer(const std::vector<uint8_t>& in) {
    std::vector<std::pair<uint64_t, uint64_t>> keep;
    if (!jpeg_keep_ranges(in.size(), [&](uint64_t i) { return static_cast<int>(in[i]); }, keep)) return in;
    std::vector<uint8_t> out;
    out.reserve(in.size());
    for (auto [b, e] : keep) out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(b), in.begin() + static_cast<std::ptrdiff_t>(e));
    return out;
}

namespace client {

namespace {

struct Try {
    int side;
    int quality;
};
// Tried in order until one fits. A side that is not below the picture's longer side leaves it at
// full size; nothing is enlarged.
constexpr Try kTries[] = {{1024, 82}, {1024, 65}, {768, 70}, {512, 70}};
constexpr uint64_t kMaxPixels = 67108864;
constexpr size_t kSmallFile = 163839;
constexpr int kSmallSide = 1600;
constexpr size_t kMaxPreview = 262144;

void append(void* context, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Rounded box average from w x h to nw x nh.
std::vector<uint8_t> reduce(const uint8_t* src, int w, int h, int nw, int nh) {
    std::vector<uint8_t> out(static_cast<size_t>(nw) * nh * 4);
    for (int y = 0; y < nh; ++y) {
        // Neighbouring boxes meet without gaps: 5 rows reduced to 2 are split into rows 0-1 and
        // 2-4. A box has at least one row and one column, so count is never zero.
        const int64_t y0 = static_cast<int64_t>(y) * h / nh;
        const int64_t y1 = std::max<int64_t>(y0 + 1, static_cast<int64_t>(y + 1) * h / nh);
        for (int x = 0; x < nw; ++x) {
            const int64_t x0 = static_cast<int64_t>(x) * w / nw;
            const int64_t x1 = std::max<int64_t>(x0 + 1, static_cast<int64_t>(x + 1) * w / nw);
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int64_t sy = y0; sy < y1; ++sy)
                for (int64_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += src[(static_cast<size_t>(sy) * w + sx) * 4 + c];
            const uint32_t count = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 4; ++c) out[(static_cast<size_t>(y) * nw + x) * 4 + c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace

bool make_image_preview(const std::vector<uint8_t>& src, std::vector<uint8_t>& out, std::string& mime_out) {
    out.clear();
    mime_out.clear();
    // The image library takes the length as an int, so 2 GiB or more is refused before the cast.
    if (src.empty() || src.size() >= 0x80000000u) return false;
    const int len = static_cast<int>(src.size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(src.data(), len, &w, &h, &comp) || w <= 0 || h <= 0) return false;
    // The size comes from the header alone, so a picture over the limit is refused before its
    // pixels are allocated.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPixels) return false;
    const int longest = std::max(w, h);
    if (src.size() <= kSmallFile && longest <= kSmallSide) return false;
    uint8_t* px = stbi_load_from_memory(src.data(), len, &w, &h, &comp, 4);
    if (!px) return false;
    const size_t count = static_cast<size_t>(w) * h;
    bool transparent = false;
    // Alpha 250 to 255 counts as opaque; a single pixel at 249 or below makes the preview a PNG.
    for (size_t i = 0; i < count; ++i)
        if (px[i * 4 + 3] <= 249) {
            transparent = true;
            break;
        }
    for (const Try& t : kTries) {
        // PNG output ignores the quality, so the second try at 1024 would only repeat the first.
        if (transparent && t.side == 1024 && t.quality != 82) continue;
        std::vector<uint8_t> scaled;
        const uint8_t* pixels = px;
        int pw = w, ph = h;
        if (t.side < longest) {
            // 4000 x 3000 at side 1024 becomes 1024 x 768. The minimum of 1 keeps a thin picture
            // such as 5000 x 2 from ending with a height of zero.
            pw = static_cast<int>(std::max<int64_t>(1, static_cast<int64_t>(t.side) * w / longest));
            ph = static_cast<int>(std::max<int64_t>(1, static_cast<int64_t>(t.side) * h / longest));
            scaled = reduce(px, w, h, pw, ph);
            pixels = scaled.data();
        }
        std::vector<uint8_t> encoded;
        if (transparent) stbi_write_png_to_func(append, &encoded, pw, ph, 4, pixels, pw * 4);
        else stbi_write_jpg_to_func(append, &encoded, pw, ph, 4, pixels, t.quality);
        if (!encoded.empty() && encoded.size() <= kMaxPreview) {
            out = std::move(encoded);
            break;
        }
    }
    std::free(px);
    if (out.empty()) return false;
    // The preview may be at most 70% of the source: for 200000 bytes, 140000 passes and 140001 is
    // refused.
    if (src.size() * 7 < out.size() * 10) {
        out.clear();
        return false;
    }
    mime_out = transparent ? "image/png" : "image/jpeg";
    return true;
}

}  // namespace client
}  // namespace quarn
