// The one gate every outside image passes before the image library allocates anything, the
// box-filter shrink, and AsyncImageDecoder, which decodes on a worker thread of its own.
// Pixel buffers are RGBA, rows top to bottom, tightly packed, released with free().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/media/spooled_file.h"

namespace quarn::client {

// Clamped to 8..64 megapixels.
void set_max_image_megapixels(int megapixels);
int64_t max_image_pixels();
void set_safe_image_formats(bool on);
bool safe_image_formats();
// PNG, JPEG, GIF87a or GIF89a signature.
bool is_safe_image_format(const uint8_t* data, size_t length);
// Frames of a GIF by walking its blocks; -1 when the data is not a readable GIF.
int gif_frame_count(const uint8_t* data, size_t length);
// True when the image may be decoded: format, pixel, frame and memory budgets. Each refusal
// except malformed input is logged.
bool image_within_limits(const uint8_t* data, size_t length);
// The size a picture shrunk to a longer side of max_side has.
void scaled_size(int width, int height, int max_side, int* out_width, int* out_height);
// Box filter: each pixel of out (out_width x out_height) the mean of the source pixels it covers.
void shrink_rgba_into(const uint8_t* src, int width, int height, uint8_t* out, int out_width, int out_height);
// A copy whose longer side is max_side; null (outputs untouched) when nothing is to shrink.
uint8_t* downscale_rgba(const uint8_t* src, int width, int height, int max_side, int* out_width, int* out_height);
// The same for `count` frames stored one after another.
uint8_t* downscale_frames(const uint8_t* src, int width, int height, int count, int max_side, int* out_width,
                          int* out_height);
uint8_t* load_image_from_memory(const uint8_t* data, int length, int* width, int* height, int* channels, int desired);
// A PNG decoded row by row straight to a longer side of max_side, so a picture far larger than
// drawn never exists at full size in memory (a few rows do). Null when the data is not a
// non-interlaced PNG larger than max_side, or does not decode; the caller then decodes it whole.
// Does not check the limits: call image_within_limits first.
uint8_t* load_png_scaled(const uint8_t* data, size_t length, int max_side, int* width, int* height, int* source_width,
                         int* source_height);

// A JPEG at least twice as large as max_side, decoded at a half, a quarter or an eighth of its
// size and shrunk the rest of the way to a longer side of max_side; the full picture never
// exists. Null when the data is not such a JPEG, is cut short or does not decode: the caller
// then decodes it whole. Does not check the limits.
uint8_t* load_jpeg_scaled(const uint8_t* data, size_t length, int max_side, int* width, int* height, int* source_width,
                          int* source_height);

class AsyncImageDecoder {
public:
    struct Pixels {
        void operator()(uint8_t* p) const {
            if (p) std::free(p);
        }
    };

    struct Request {
        uint64_t id = 0;
        std::vector<uint8_t> bytes;
        std::string path;  // a cache file to read the bytes from
        // Bytes the caller keeps (an animation's source); read instead of `bytes`, handed back.
        std::shared_ptr<const std::vector<uint8_t>> shared_bytes;
        // An animation's bytes kept on disk; read instead of `bytes`.
        std::shared_ptr<const SpooledFile> spooled;
        // An animation's first decode: its bytes come back to decode again from, written to
        // an unnamed file in `spool_dir` (else held in memory as shared_bytes).
        bool keep_source = false;
        std::string spool_dir;
        bool animated = false;
        bool decode_pixels = true;
        bool compute_hash = false;
        int32_t max_side = 4096;
    };

    struct Result {
        uint64_t id = 0;
        bool ok = false;
        std::string error;
        int32_t width = 0;
        int32_t height = 0;
        int32_t frame_count = 1;
        // The picture's size before it was scaled to max_side.
        int32_t source_width = 0;
        int32_t source_height = 0;
        int32_t max_side = 0;
        std::shared_ptr<const std::vector<uint8_t>> shared_bytes;
        std::shared_ptr<const SpooledFile> spooled;
        std::unique_ptr<uint8_t, Pixels> pixels;
        std::vector<int32_t> delays_ms;
        std::vector<uint8_t> sha256;
        bool hash_only = false;
        bool file_missing = false;

        Result() = default;
        Result(Result&&) = default;
        Result& operator=(Result&&) = default;
        Result(const Result&) = delete;
        Result& operator=(const Result&) = delete;
    };

    AsyncImageDecoder();
    ~AsyncImageDecoder();
    AsyncImageDecoder(const AsyncImageDecoder&) = delete;
    AsyncImageDecoder& operator=(const AsyncImageDecoder&) = delete;

    void submit(Request request);
    void submit(uint64_t id, std::vector<uint8_t> bytes, bool animated);
    std::vector<Result> take_done(size_t max_count);
    // Queued + in work + finished and not taken.
    size_t pending();

    // One request done on the calling thread (what the worker does).
    static Result run(Request request);
    static Result decode(uint64_t id, const std::vector<uint8_t>& bytes, bool animated, int max_side);

private:
    void worker();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Request> queue;
    std::deque<Result> done;
    size_t in_work = 0;
    bool stopping = false;
    std::thread worker_thread;
};

}  // namespace quarn::client
