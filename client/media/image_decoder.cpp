#include "client/media/image_decoder.h"

#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/crypto.h"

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

bool is_safe_image_format(const uint8_t* d, size_t n) {
    if (!d || n < 3) return false;
    if (n < 6) return jpeg_start(d);
    if (n < 8) return jpeg_start(d) || gif_signature(d);
    static const uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return std::memcmp(d, png, 8) == 0 || jpeg_start(d) || gif_signature(d);
}

int gif_frame_count(const uint8_t* d, size_t n, bool* restores_previous) {
    if (restores_previous) *restores_previous = false;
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
            // A graphic control block: size 4, then the packed byte with the disposal method.
            if (restores_previous && d[p + 1] == 0xF9 && n - p > 3 && d[p + 2] >= 1 && ((d[p + 3] >> 2) & 7) == 3)
                *restores_previous = true;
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
            ++count;
            p = q + 1;  // LZW code size
            if (!skip_sub_blocks(d, n, p)) return count;
        } else {
            return count;
        }
    }
    return count;
}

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

uint8_t* downscale_rgba(const uint8_t* src, int w, int h, int m, int* ow, int* oh) {
    if (!src || w <= 0 || h <= 0 || m <= 0 || m >= std::max(w, h)) return nullptr;
    const double scale = static_cast<double>(m) / std::max(w, h);
    const int nw = std::max(1, static_cast<int>(w * scale));
    const int nh = std::max(1, static_cast<int>(h * scale));
    auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(nw) * nh * 4));
    if (!out) return nullptr;
    for (int y = 0; y < nh; ++y) {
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
    *ow = nw;
    *oh = nh;
    return out;
}

uint8_t* load_image_from_memory(const uint8_t* data, int length, int* width, int* height, int* channels, int desired) {
    if (length <= 0 || !image_within_limits(data, static_cast<size_t>(length))) return nullptr;
    return stbi_load_from_memory(data, length, width, height, channels, desired);
}

// The system's stb_image restores "the picture before" a frame from memory in front of its own
// buffer (a read out of bounds on the decoder thread), so a GIF that asks for it is not animated:
// its first picture decodes without that step.
static bool gif_animation_safe(const uint8_t* data, size_t length) {
    bool restores_previous = false;
    gif_frame_count(data, length, &restores_previous);
    if (restores_previous) std::fprintf(stderr, "[Image] GIF restores earlier frames; showing its first picture only\n");
    return !restores_previous;
}

uint8_t* load_gif_from_memory(const uint8_t* data, int length, int** delays, int* width, int* height, int* frames,
                              int* channels, int desired) {
    if (delays) *delays = nullptr;
    if (length <= 0 || !image_within_limits(data, static_cast<size_t>(length))) return nullptr;
    if (!gif_animation_safe(data, static_cast<size_t>(length))) return nullptr;
    return stbi_load_gif_from_memory(data, length, delays, width, height, frames, channels, desired);
}

// ---------------------------------------------------------------------------
// AsyncImageDecoder

AsyncImageDecoder::AsyncImageDecoder() : worker_thread([this] { worker(); }) {}

AsyncImageDecoder::~AsyncImageDecoder() {
    {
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

std::vector<AsyncImageDecoder::Result> AsyncImageDecoder::take_done(size_t max_count) {
    std::vector<Result> out;
    std::lock_guard<std::mutex> g(lock);
    while (!done.empty() && out.size() < max_count) {
        out.push_back(std::move(done.front()));
        done.pop_front();
    }
    return out;
}

size_t AsyncImageDecoder::pending() {
    std::lock_guard<std::mutex> g(lock);
    return queue.size() + in_work + done.size();
}

void AsyncImageDecoder::worker() {
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> g(lock);
            wake.wait(g, [this] { return stopping || !queue.empty(); });
            if (stopping) return;
            r = std::move(queue.front());
            queue.pop_front();
            ++in_work;
        }
        Result res = run(std::move(r));
        std::lock_guard<std::mutex> g(lock);
        --in_work;
        if (!stopping) done.push_back(std::move(res));
    }
}

AsyncImageDecoder::Result AsyncImageDecoder::run(Request r) {
    if (!r.path.empty()) {
        std::ifstream in(r.path, std::ios::binary | std::ios::ate);
        if (in) {
            const std::streamoff size = in.tellg();
            if (size > 0) {
                r.bytes.resize(static_cast<size_t>(size));
                in.seekg(0);
                if (!in.read(reinterpret_cast<char*>(r.bytes.data()), size)) r.bytes.clear();
            }
        }
        if (r.bytes.empty()) {
            Result res;
            res.id = r.id;
            res.error = "cache file missing";
            res.file_missing = true;
            return res;
        }
    }
    std::vector<uint8_t> digest;
    if (r.compute_hash && !r.bytes.empty()) digest = crypto::sha256(r.bytes.data(), r.bytes.size());
    if (r.decode_pixels) {
        Result res = decode(r.id, r.bytes, r.animated, r.max_side);
        res.sha256 = std::move(digest);
        return res;
    }
    Result res;
    res.id = r.id;
    res.ok = !r.bytes.empty();
    res.hash_only = true;
    res.sha256 = std::move(digest);
    return res;
}

AsyncImageDecoder::Result AsyncImageDecoder::decode(uint64_t id, const std::vector<uint8_t>& bytes, bool animated,
                                                    int max_side) {
    Result res;
    res.id = id;
    if (bytes.empty() || bytes.size() > 2147483647u) {
        res.error = "empty or too large";
        return res;
    }
    const int len = static_cast<int>(bytes.size());
    if (animated) {
        int* delays = nullptr;
        int w = 0, h = 0, frames = 0, comp = 0;
        uint8_t* px = load_gif_from_memory(bytes.data(), len, &delays, &w, &h, &frames, &comp, 4);
        if (px && frames > 1) {
            res.ok = true;
            res.width = w;
            res.height = h;
            res.frame_count = frames;
            res.pixels.reset(px);
            for (int i = 0; i < frames; ++i) {
                const int d = delays ? delays[i] : 100;
                res.delays_ms.push_back(d < 1 ? 100 : d < 20 ? 20 : d);
            }
            std::free(delays);
            return res;
        }
        std::free(px);
        std::free(delays);
    }
    int w = 0, h = 0, comp = 0;
    uint8_t* px = load_image_from_memory(bytes.data(), len, &w, &h, &comp, 4);
    if (!px) {
        const char* reason = stbi_failure_reason();
        res.error = reason && *reason ? reason : "decode failed";
        return res;
    }
    int sw = 0, sh = 0;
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
