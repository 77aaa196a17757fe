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
long decode_peak_kb(const std::vector<uint8_t>& bytes, int max_side, int* width, int* height) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        long out[3] = {rss_kb(), 0, 0};
        AsyncImageDecoder::Result r = AsyncImageDecoder::decode(1, bytes, false, max_side);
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
    const std::vector<uint8_t> png = mediatest::file_bytes(dir + "/huge.png");
    ASSERT_TRUE(image_within_limits(png.data(), png.size()));
    constexpr long kFullKb = 7000L * 7000 * 4 / 1024;
    int w = 0, h = 0;
    const long peak = decode_peak_kb(png, 256, &w, &h);
    ASSERT_GE(peak, 0) << "the decoding child failed";
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    EXPECT_LT(peak, kFullKb / 10) << "peak " << peak / 1024 << " MB over decoding";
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
