// Pictures decoded at the size they are drawn: a large PNG scaled row by row as it inflates
// gives the same pixels as a whole decode and a shrink, in every colour type, depth and
// filter, with a small fraction of the memory; what it cannot take falls back to the whole
// decode; an animation's frames are shrunk before anything keeps them.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "client/media/gif_frames.h"
#include "client/media/image_decoder.h"
#include "media_test_util.h"
#include "tests/support/test_support.h"

using namespace quarn::client;

namespace {

// The pixels stb decodes, shrunk by the same box filter (or as they are when already small).
std::vector<uint8_t> whole_then_shrunk(const std::vector<uint8_t>& png, int max_side, int& w, int& h) {
    int comp = 0;
    uint8_t* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &comp, 4);
    if (!px) return {};
    int sw = 0, sh = 0;
    uint8_t* small = downscale_rgba(px, w, h, max_side, &sw, &sh);
    std::vector<uint8_t> out;
    if (small) {
        out.assign(small, small + static_cast<size_t>(sw) * sh * 4);
        w = sw, h = sh;
        std::free(small);
    } else {
        out.assign(px, px + static_cast<size_t>(w) * h * 4);
    }
    stbi_image_free(px);
    return out;
}

long rss_kb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The growth of resident memory, in KB, over decoding `bytes` to max_side in a child process
// (its peak, from the kernel, less what it held before).
long decode_peak_kb(const std::vector<uint8_t>& bytes, int max_side, int* width, int* height, bool animated = false) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        long out[3] = {rss_kb(), 0, 0};
        AsyncImageDecoder::Result r = AsyncImageDecoder::decode(1, bytes, animated, max_side);
        out[1] = r.ok ? r.width : -1;
        out[2] = r.ok ? r.height : -1;
        if (write(fds[1], out, sizeof out) != sizeof out) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    long got[3] = {0, -1, -1};
    const bool read_all = read(fds[0], got, sizeof got) == sizeof got;
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    *width = static_cast<int>(got[1]);
    *height = static_cast<int>(got[2]);
    return usage.ru_maxrss - got[0];
}

#if defined(__SANITIZE_THREAD__)
#define JEV_RSS_HOLDS_SHADOW 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define JEV_RSS_HOLDS_SHADOW 1
#endif
#endif
#ifdef JEV_RSS_HOLDS_SHADOW
// ThreadSanitizer's shadow of every page touched counts in the resident peak, several times
// the page: there the peak says nothing of the decode.
constexpr bool kPeakIsTheDecodes = false;
#else
constexpr bool kPeakIsTheDecodes = true;
#endif

// Decoding `bytes` to a longer side of max_side gives a square of that side, and its peak is
// under a tenth of what the whole decode holds (whole_kb).
void expect_scaled_with_small_peak(const std::vector<uint8_t>& bytes, int max_side, long whole_kb, bool animated = false) {
    ASSERT_TRUE(image_within_limits(bytes.data(), bytes.size()));
    int w = 0, h = 0;
    const long peak = decode_peak_kb(bytes, max_side, &w, &h, animated);
    ASSERT_GE(peak, 0) << "the decoding child failed";
    EXPECT_EQ(w, max_side);
    EXPECT_EQ(h, max_side);
    if (kPeakIsTheDecodes) {
        EXPECT_LT(peak, whole_kb / 10) << "peak " << peak / 1024 << " MB over decoding";
    }
}

}  // namespace

TEST(ScaledDecode, PngRowsScaledAsTheyInflateMatchAWholeDecode) {
    const std::string dir = jevtest::make_temp_dir("png-scaled");
    // Every colour type and depth ffmpeg's encoder writes, with each row's filter chosen, and an
    // odd size so the boxes are uneven.
    struct Case {
        const char* pix_fmt;
        const char* pred;
    } cases[] = {{"rgba", "mixed"},     {"rgb24", "mixed"}, {"rgb24", "paeth"},  {"rgb24", "avg"},
                 {"rgb24", "sub"},       {"rgb24", "up"},    {"gray", "mixed"},   {"ya8", "mixed"},
                 {"rgb48be", "mixed"},   {"rgba64be", "mixed"}, {"gray16be", "mixed"}, {"ya16be", "mixed"},
                 {"pal8", "none"},       {"monob", "none"}};
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.pix_fmt + "-" + c.pred + ".png";
        const std::string filter = std::string(c.pix_fmt) == "pal8" ? "split[a][b];[a]palettegen[p];[b][p]paletteuse"
                                                                    : std::string("format=") + c.pix_fmt;
        ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=301x203:duration=0.04 -vf '" + filter + "' -frames:v 1 -pred " + c.pred +
                                      " " + path))
            << c.pix_fmt;
        const std::vector<uint8_t> png = mediatest::file_bytes(path);
        int ww = 0, wh = 0;
        const std::vector<uint8_t> expected = whole_then_shrunk(png, 64, ww, wh);
        ASSERT_FALSE(expected.empty()) << c.pix_fmt;
        int w = 0, h = 0, sw = 0, sh = 0;
        uint8_t* px = load_png_scaled(png.data(), png.size(), 64, &w, &h, &sw, &sh);
        ASSERT_NE(px, nullptr) << c.pix_fmt << " " << c.pred;
        EXPECT_EQ(w, ww) << c.pix_fmt;
        EXPECT_EQ(h, wh) << c.pix_fmt;
        EXPECT_EQ(sw, 301);
        EXPECT_EQ(sh, 203);
        EXPECT_EQ(std::vector<uint8_t>(px, px + static_cast<size_t>(w) * h * 4), expected) << c.pix_fmt << " " << c.pred;
        std::free(px);
    }

    // What the row decoder does not take is left to the whole decode: small enough already,
    // interlaced, cut short, not a PNG.
    const std::vector<uint8_t> full = mediatest::file_bytes(dir + "/rgb24-mixed.png");
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(full.size() / 2));
    std::vector<uint8_t> interlaced = full;
    interlaced[28] = 1;
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    int w = 0, h = 0, sw = 0, sh = 0;
    EXPECT_EQ(load_png_scaled(full.data(), full.size(), 400, &w, &h, &sw, &sh), nullptr) << "not larger than wanted";
    EXPECT_EQ(load_png_scaled(interlaced.data(), interlaced.size(), 64, &w, &h, &sw, &sh), nullptr) << "interlaced";
    EXPECT_EQ(load_png_scaled(cut.data(), cut.size(), 64, &w, &h, &sw, &sh), nullptr) << "cut short";
    EXPECT_EQ(load_png_scaled(gif.data(), gif.size(), 64, &w, &h, &sw, &sh), nullptr);
    const AsyncImageDecoder::Result whole = AsyncImageDecoder::decode(1, full, false, 400);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.width, 301) << "small enough: as it is";
    const AsyncImageDecoder::Result broken = AsyncImageDecoder::decode(1, cut, false, 64);
    EXPECT_FALSE(broken.ok) << "a cut PNG is refused by the whole decode too";
}

// A 7000x7000 avatar: 196 MB of pixels at its size, a whole decode peaked at twice that. Held
// at the drawn size, and the decode's peak is a small fraction of one full picture.
TEST(ScaledDecode, AHugePngIsHeldAtTheDrawnSizeWithoutEverBeingWhole) {
    const std::string dir = jevtest::make_temp_dir("png-huge");
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=7000x7000 -frames:v 1 -pix_fmt rgba " + dir + "/huge.png"));
    expect_scaled_with_small_peak(mediatest::file_bytes(dir + "/huge.png"), 256, 7000L * 7000 * 4 / 1024);
}

// An animation's frames leave the decoder at max_side, each shrunk alike, with the picture's
// own size beside them.
TEST(ScaledDecode, AnimatedFramesAreShrunkBeforeTheyAreKept) {
    const std::string dir = jevtest::make_temp_dir("gif-scaled");
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=200x100:rate=10 -frames:v 4 " + dir + "/a.gif"));
    const std::vector<uint8_t> gif = mediatest::file_bytes(dir + "/a.gif");
    const AsyncImageDecoder::Result whole = AsyncImageDecoder::decode(1, gif, true, 4096);
    const AsyncImageDecoder::Result small = AsyncImageDecoder::decode(2, gif, true, 50);
    ASSERT_TRUE(whole.ok && small.ok);
    ASSERT_EQ(whole.frame_count, 4);
    ASSERT_EQ(small.frame_count, 4);
    EXPECT_EQ(whole.width, 200);
    EXPECT_EQ(small.width, 50);
    EXPECT_EQ(small.height, 25);
    EXPECT_EQ(small.source_width, 200);
    EXPECT_EQ(small.source_height, 100);
    EXPECT_EQ(small.delays_ms, whole.delays_ms);
    const size_t in = 200u * 100 * 4, out = 50u * 25 * 4;
    for (int i = 0; i < 4; ++i) {
        int sw = 0, sh = 0;
        uint8_t* one = downscale_rgba(whole.pixels.get() + in * i, 200, 100, 50, &sw, &sh);
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(0, std::memcmp(one, small.pixels.get() + out * i, out)) << "frame " << i;
        std::free(one);
    }
}

namespace {

// Every frame stb decodes of a GIF, shrunk by the same box filter when larger than max_side.
std::vector<uint8_t> stb_frames(const std::vector<uint8_t>& gif, int max_side, int& w, int& h, int& frames,
                                std::vector<int>& delays) {
    int* d = nullptr;
    int comp = 0;
    uint8_t* px = stbi_load_gif_from_memory(gif.data(), static_cast<int>(gif.size()), &d, &w, &h, &frames, &comp, 4);
    if (!px) return {};
    delays.assign(d, d + frames);
    std::free(d);
    int sw = 0, sh = 0;
    std::vector<uint8_t> out;
    if (uint8_t* small = downscale_frames(px, w, h, frames, max_side, &sw, &sh)) {
        out.assign(small, small + static_cast<size_t>(sw) * sh * 4 * frames);
        w = sw, h = sh;
        std::free(small);
    } else {
        out.assign(px, px + static_cast<size_t>(w) * h * 4 * frames);
    }
    std::free(px);
    return out;
}

// A GIF of a 2x1 screen with red, green, blue and a fourth colour, each frame a run of indices
// in its own rectangle with its disposal, delay and transparent index (-1: none).
struct TinyFrame {
    uint8_t x, w;
    std::vector<uint8_t> indices;
    int disposal;
    uint16_t delay_cs;
    int transparent;
};

std::vector<uint8_t> tiny_gif(const std::vector<TinyFrame>& frames, int loops) {
    std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x81, 0, 0};
    v.insert(v.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
    if (loops >= 0) {
        const char* app = "NETSCAPE2.0";
        v.insert(v.end(), {0x21, 0xFF, 11});
        v.insert(v.end(), app, app + 11);
        v.insert(v.end(), {3, 1, uint8_t(loops), uint8_t(loops >> 8), 0});
    }
    for (const TinyFrame& f : frames) {
        const uint8_t packed = static_cast<uint8_t>(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0));
        v.insert(v.end(), {0x21, 0xF9, 4, packed, uint8_t(f.delay_cs), uint8_t(f.delay_cs >> 8),
                           uint8_t(f.transparent >= 0 ? f.transparent : 0), 0});
        v.insert(v.end(), {0x2C, f.x, 0, 0, 0, f.w, 0, 1, 0, 0, 2});
        // Three-bit codes, a clear before each index, so no code grows.
        std::vector<int> codes;
        for (uint8_t i : f.indices) codes.insert(codes.end(), {4, i});
        codes.push_back(5);
        std::vector<uint8_t> packed_codes;
        uint32_t bits = 0;
        int held = 0;
        for (int c : codes) {
            bits |= static_cast<uint32_t>(c) << held;
            held += 3;
            while (held >= 8) {
                packed_codes.push_back(static_cast<uint8_t>(bits));
                bits >>= 8;
                held -= 8;
            }
        }
        if (held > 0) packed_codes.push_back(static_cast<uint8_t>(bits));
        v.push_back(static_cast<uint8_t>(packed_codes.size()));
        v.insert(v.end(), packed_codes.begin(), packed_codes.end());
        v.push_back(0);
    }
    v.push_back(0x3B);
    return v;
}

}  // namespace

// GIFs as ffmpeg writes them (frames cut to the area that changed, unchanged pixels left
// transparent, alpha, odd sizes; with alpha the first frame covers the picture, as stb fills
// what a first frame leaves with an opaque background where others leave it transparent): every frame, decoded one at a time and shrunk as it comes,
// is the whole decode shrunk afterwards, with the same delays.
TEST(ScaledDecode, GifFramesOneAtATimeMatchTheWholeDecode) {
    const std::string dir = jevtest::make_temp_dir("gif-frames");
    struct Case {
        const char* name;
        const char* source;
        int max_side;
    } cases[] = {
        {"mandelbrot", "-f lavfi -i mandelbrot=size=133x97:rate=25 -frames:v 30", 40},
        {"testsrc-full", "-f lavfi -i testsrc=size=120x90:rate=10 -frames:v 12", 4096},
        {"alpha", "-f lavfi -i testsrc=size=101x61:rate=10:duration=1 -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
         "a='if(lt(mod(X+N*7,40),20),255,0)',split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128\" -gifflags -offsetting", 33},
        {"no-offsets", "-f lavfi -i testsrc2=size=64x64:rate=20 -frames:v 8 -gifflags 0", 20},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name + ".gif";
        ASSERT_TRUE(mediatest::ffmpeg(std::string(c.source) + " " + path)) << c.name;
        const std::vector<uint8_t> gif = mediatest::file_bytes(path);
        int w = 0, h = 0, frames = 0;
        std::vector<int> delays;
        const std::vector<uint8_t> expected = stb_frames(gif, c.max_side, w, h, frames, delays);
        ASSERT_FALSE(expected.empty()) << c.name;
        GifFrames got;
        ASSERT_TRUE(decode_gif_frames(gif.data(), gif.size(), c.max_side, got)) << c.name << ": " << got.error;
        ASSERT_EQ(got.frame_count, frames) << c.name;
        EXPECT_EQ(got.width, w) << c.name;
        EXPECT_EQ(got.height, h) << c.name;
        EXPECT_EQ(std::vector<int>(got.delays_ms.begin(), got.delays_ms.end()), delays) << c.name;
        EXPECT_EQ(got.loop_count, 0) << c.name << ": ffmpeg's GIFs loop for ever";
        const size_t frame = static_cast<size_t>(w) * h * 4;
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(0, std::memcmp(got.pixels.get() + frame * i, expected.data() + frame * i, frame)) << c.name << " frame " << i;
    }
}

// What the picture is after each frame: disposal to the background clears the frame's area to
// transparent, disposal to the previous picture puts back what the area held before it,
// transparent indices leave what is under them; the loop count is read, and a GIF cut short or
// corrupt keeps the frames before.
TEST(ScaledDecode, GifDisposalTransparencyAndLoops) {
    using Px = std::vector<uint8_t>;
    const Px red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255}, clear = {0, 0, 0, 0};
    auto two = [](const Px& a, const Px& b) {
        Px v = a;
        v.insert(v.end(), b.begin(), b.end());
        return v;
    };
    const std::vector<TinyFrame> frames = {
        {0, 2, {0, 0}, 1, 5, -1},  // red red, kept
        {1, 1, {1}, 3, 0, -1},     // green on the right, then the right is put back
        {0, 1, {2}, 2, 3, -1},     // blue on the left, then the left is cleared
        {0, 2, {3, 1}, 0, 7, 3},   // the left transparent, green on the right
    };
    const std::vector<Px> expected = {two(red, red), two(red, green), two(blue, red), two(clear, green)};
    const std::vector<uint8_t> gif = tiny_gif(frames, 3);
    GifFrames got;
    ASSERT_TRUE(decode_gif_frames(gif.data(), gif.size(), 4096, got)) << got.error;
    ASSERT_EQ(got.frame_count, 4);
    EXPECT_EQ(got.width, 2);
    EXPECT_EQ(got.height, 1);
    EXPECT_EQ(got.delays_ms, (std::vector<int32_t>{50, 0, 30, 70}));
    EXPECT_EQ(got.loop_count, 3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Px(got.pixels.get() + i * 8, got.pixels.get() + i * 8 + 8), expected[i]) << "frame " << i;

    GifFrames once;
    const std::vector<uint8_t> no_loop = tiny_gif(frames, -1);
    ASSERT_TRUE(decode_gif_frames(no_loop.data(), no_loop.size(), 4096, once));
    EXPECT_EQ(once.loop_count, GifFrames::kNoLoopCount);
    // The decoder's result: the animation with its delays made playable.
    const AsyncImageDecoder::Result r = AsyncImageDecoder::decode(1, gif, true, 4096);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.frame_count, 4);
    EXPECT_EQ(r.delays_ms, (std::vector<int32_t>{50, 100, 30, 70}));

    // Cut inside the third frame's data: two whole frames and the third as far as it goes.
    const size_t third = [&] {
        size_t at = 0;
        for (int seen = 0; at < gif.size(); ++at)
            if (gif[at] == 0x2C && ++seen == 3) break;
        return at;
    }();
    GifFrames cut;
    const std::vector<uint8_t> short_gif(gif.begin(), gif.begin() + static_cast<long>(third + 12));
    ASSERT_TRUE(decode_gif_frames(short_gif.data(), short_gif.size(), 4096, cut)) << cut.error;
    EXPECT_EQ(cut.frame_count, 3);
    // The third frame begins with a code past the table: it and what follows are dropped.
    std::vector<uint8_t> corrupt = gif;
    corrupt[third + 12] = 0x3F;  // code 7 where the table ends at 5
    GifFrames bad;
    ASSERT_TRUE(decode_gif_frames(corrupt.data(), corrupt.size(), 4096, bad)) << bad.error;
    EXPECT_EQ(bad.frame_count, 2);
    const std::vector<uint8_t> not_gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B};
    EXPECT_FALSE(decode_gif_frames(not_gif.data(), not_gif.size(), 4096, bad));
}

// A 600-frame GIF whose frames take 100 MB at its own size: decoding it for a 48-pixel avatar
// holds a frame or two at that size, never all.
TEST(ScaledDecode, ABigGifIsDecodedAFewFramesAtATime) {
    const std::string dir = jevtest::make_temp_dir("gif-big");
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i mandelbrot=size=212x212:rate=25 -frames:v 600 " + dir + "/big.gif"));
    expect_scaled_with_small_peak(mediatest::file_bytes(dir + "/big.gif"), 48, 212L * 212 * 4 * 600 / 1024, true);
}

// A large JPEG decoded at an eighth of its size and shrunk the rest of the way: close to the
// whole decode shrunk (the decoder's scaled transform rounds otherwise), never the whole
// picture in memory, and what it cannot take left to the whole decode.
TEST(ScaledDecode, LargeJpegsAreDecodedScaled) {
    const std::string dir = jevtest::make_temp_dir("jpeg-scaled");
    struct Case {
        const char* pix_fmt;
        int max_side;
    } cases[] = {{"yuvj420p", 100}, {"yuvj444p", 256}, {"yuvj422p", 170}, {"gray", 300}};
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.pix_fmt + ".jpg";
        ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc2=size=1600x1200 -frames:v 1 -pix_fmt " + std::string(c.pix_fmt) +
                                      " -q:v 2 " + path))
            << c.pix_fmt;
        const std::vector<uint8_t> jpeg = mediatest::file_bytes(path);
        int ww = 0, wh = 0;
        const std::vector<uint8_t> expected = whole_then_shrunk(jpeg, c.max_side, ww, wh);
        ASSERT_FALSE(expected.empty());
        int w = 0, h = 0, sw = 0, sh = 0;
        uint8_t* px = load_jpeg_scaled(jpeg.data(), jpeg.size(), c.max_side, &w, &h, &sw, &sh);
        ASSERT_NE(px, nullptr) << c.pix_fmt;
        EXPECT_EQ(w, ww) << c.pix_fmt;
        EXPECT_EQ(h, wh) << c.pix_fmt;
        EXPECT_EQ(sw, 1600);
        EXPECT_EQ(sh, 1200);
        uint64_t total = 0;
        int worst = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const int d = std::abs(int(px[i]) - int(expected[i]));
            total += static_cast<uint64_t>(d);
            worst = std::max(worst, d);
        }
        const double mean = static_cast<double>(total) / static_cast<double>(expected.size());
        EXPECT_LT(mean, 3.0) << c.pix_fmt << " worst " << worst;
        std::free(px);
    }
    const std::vector<uint8_t> full = mediatest::file_bytes(dir + "/yuvj420p.jpg");
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(full.size() / 2));
    int w = 0, h = 0, sw = 0, sh = 0;
    EXPECT_EQ(load_jpeg_scaled(full.data(), full.size(), 1000, &w, &h, &sw, &sh), nullptr) << "not twice as large as wanted";
    EXPECT_EQ(load_jpeg_scaled(cut.data(), cut.size(), 100, &w, &h, &sw, &sh), nullptr) << "cut short";
    EXPECT_FALSE(AsyncImageDecoder::decode(1, cut, false, 100).ok) << "and refused by the whole decode";

    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=7000x7000 -frames:v 1 -pix_fmt yuvj420p " + dir + "/huge.jpg"));
    expect_scaled_with_small_peak(mediatest::file_bytes(dir + "/huge.jpg"), 256, 7000L * 7000 * 4 / 1024);
}
