// Clipboard pictures: the bitmap header checks and row order as a table, and a PNG put on a
// real X11 clipboard with xclip read back through the image gate.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>

#include "client/media/clipboard_image.h"
#include "client/media/image_decoder.h"
#include "core/subprocess.h"
#include "media_test_util.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

using namespace quarn::client;

namespace {

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A header of `header` bytes (masks after a 40-byte BI_BITFIELDS header) and the rows.
std::vector<uint8_t> dib(int32_t w, int32_t h, uint16_t bpp, uint32_t compression, uint32_t header = 40) {
    const size_t offset = header == 40 && compression == 3 ? 52 : header;
    const size_t row = (static_cast<size_t>(w > 0 ? w : 1) * bpp + 31) / 32 * 4;
    std::vector<uint8_t> v(offset + row * static_cast<size_t>(std::abs(h)), 0);
    put32(v, 0, header);
    put32(v, 4, static_cast<uint32_t>(w));
    put32(v, 8, static_cast<uint32_t>(h));
    v[14] = static_cast<uint8_t>(bpp);
    put32(v, 16, compression);
    return v;
}

std::vector<uint8_t> pixels_of(const std::vector<uint8_t>& png, int& w, int& h) {
    int n = 0;
    uint8_t* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    std::vector<uint8_t> out(px, px + static_cast<size_t>(w) * h * 4);
    stbi_image_free(px);
    return out;
}

}  // namespace

TEST(ClipboardDib, RowOrderAlphaAndHeaders) {
    // 3 x 2, 24 bits: rows of 12 bytes; bottom-up, so the first stored row is the bottom one.
    std::vector<uint8_t> up = dib(3, 2, 24, 0);
    up[40] = 10;  // blue of the bottom-left pixel
    up[52 + 2] = 99;  // red of the top-left pixel
    int w = 0, h = 0;
    std::vector<uint8_t> px = pixels_of(dib_to_png(up.data(), up.size()), w, h);
    ASSERT_EQ(w, 3);
    EXPECT_EQ(px[0], 99);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[3 * 4 + 2], 10);
    std::vector<uint8_t> down = up;
    put32(down, 8, static_cast<uint32_t>(-2));
    px = pixels_of(dib_to_png(down.data(), down.size()), w, h);
    EXPECT_EQ(px[2], 10) << "top-down keeps the stored order";

    std::vector<uint8_t> clear = dib(2, 2, 32, 0);
    px = pixels_of(dib_to_png(clear.data(), clear.size()), w, h);
    EXPECT_EQ(px[3], 0) << "the fourth byte is alpha";
    std::vector<uint8_t> masks = dib(1, 1, 32, 3);
    masks[52] = 7;
    px = pixels_of(dib_to_png(masks.data(), masks.size()), w, h);
    EXPECT_EQ(px[2], 7) << "pixels after the three masks";
    std::vector<uint8_t> v5 = dib(1, 1, 32, 3, 124);
    v5[124] = 8;
    px = pixels_of(dib_to_png(v5.data(), v5.size()), w, h);
    EXPECT_EQ(px[2], 8);

    struct Bad {
        const char* what;
        std::vector<uint8_t> data;
    } bad[] = {
        {"width 0", dib(0, 1, 24, 0)},
        {"width 32769", dib(32769, 1, 24, 0)},
        {"height 0", dib(1, 0, 24, 0)},
        {"8 bits", dib(1, 1, 8, 0)},
        {"16 bits", dib(1, 1, 16, 0)},
        {"compression 1", dib(1, 1, 24, 1)},
        {"header 39", [] { auto v = dib(1, 1, 24, 0); put32(v, 0, 39); return v; }()},
        {"short rows", [] { auto v = dib(4, 4, 24, 0); v.resize(v.size() - 1); return v; }()},
        {"under 40 bytes", std::vector<uint8_t>(39, 0)},
        {"over the pixel budget", [] { auto v = dib(1, 1, 24, 0); put32(v, 4, 32768); put32(v, 8, 32768); return v; }()},
    };
    for (const Bad& b : bad) EXPECT_TRUE(dib_to_png(b.data.data(), b.data.size()).empty()) << b.what;
}

TEST(ClipboardX11, PngFromXclipPassesTheGate) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display";
    // A display of its own: on the shared one another test's copy can take the clipboard.
    const jevtest::XvfbServer xvfb;
    const std::string tmp = jevtest::make_temp_dir("clip");
    const std::vector<uint8_t> png = mediatest::png_bytes(5, 4, 9, 8, 7);
    jevtest::write_file(tmp + "/c.png", std::string(png.begin(), png.end()));
    // In the foreground (-quiet), so that it ends with the test instead of serving on in the background.
    quarn::Subprocess owner;
    const jevtest::TiedCommand xclip =
        jevtest::tied("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", tmp + "/c.png"});
    ASSERT_TRUE(owner.spawn(xclip.program, xclip.arguments));
    ASSERT_TRUE(mediatest::pump_until([] {}, [] { return clipboard_has_image(); }));
    int w = 0, h = 0;
    std::vector<uint8_t> px = pixels_of(clipboard_get_image_png(), w, h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(px[0], 9);
    owner.reset();
}
