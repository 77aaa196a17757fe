// The image gate against hostile headers and files, the shrink, the decoder thread, and the
// texture registry read back from the GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "client/media/image_decoder.h"
#include "client/media/texture_manager.h"
#include "core/crypto.h"
#include "media_test_util.h"
#include "tests/support/test_support.h"

using namespace quarn::client;

namespace {

void be32(std::vector<uint8_t>& v, uint32_t x) {
    // PNG stores its integers with the highest byte first: 13 is appended as 0, 0, 0, 13.
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// A PNG signature and IHDR declaring any size and depth; nothing after it.
std::vector<uint8_t> png_header(uint32_t w, uint32_t h, uint8_t depth) {
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The IHDR payload is 13 bytes: two 4-byte sizes, then depth, colour type, compression, filter
    // and interlace.
    be32(v, 13);
    for (char c : std::string("IHDR")) v.push_back(static_cast<uint8_t>(c));
    be32(v, w);
    be32(v, h);
    // Colour type 6 is RGBA, so a pixel takes 4 bytes at depth 8 and 8 bytes at depth 16. The
    // budget cases below rest on that.
    v.insert(v.end(), {depth, 6, 0, 0, 0});
    be32(v, 0);  // CRC: the header probe does not check it
    return v;
}

// A GIF of the given screen size with `frames` 1x1 frames.
std::vector<uint8_t> gif_with(uint16_t w, uint16_t h, int frames) {
    // GIF stores its sizes with the low byte first. The header is 13 bytes long, and 0x80
    // announces the global table of two colours that follows it.
    std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0x80, 0, 0};
    v.insert(v.end(), {0, 0, 0, 255, 255, 255});
    for (int i = 0; i < frames; ++i) {
        // The graphic control block. Its fifth byte is the low byte of the delay in hundredths of
        // a second, here 10 for 100 ms; the delay test overwrites that byte.
        v.insert(v.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
        // The 1x1 image descriptor, then the code size, one data block of two bytes with its
        // length, and the terminator. With the control block, a frame adds 23 bytes.
        v.insert(v.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
    }
    v.push_back(0x3B);
    return v;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(ImageGate, BudgetsAndFormats) {
    // The setting is held between 8 and 64 megapixels, so 0 and 100 land on those ends.
    set_max_image_megapixels(0);
    EXPECT_EQ(max_image_pixels(), 8000000);
    set_max_image_megapixels(100);
    EXPECT_EQ(max_image_pixels(), 64000000);
    // The limit for the cases below, and it stays in force after this test.
    set_max_image_megapixels(50);

    // 4200 x 4200 is 17.64 million pixels, well inside the pixel budget. At four floats a pixel it
    // decodes to 282 MB, so it is the limit on decoded bytes that refuses it.
    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4200 +X 4200\n";
    // The gate judges declared sizes without decoding, so headers alone are enough. The byte limit
    // lies between the 200 MB of the 16-bit 5000 x 5000 case and 282 MB. GIF frames count
    // together: 2000 x 2000 is 4 million pixels, but 20 frames make 80 million.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool passes;
    } cases[] = {
        {"10000 x 5000 is the budget", png_header(10000, 5000, 8), true},
        {"10000 x 5001 is over it", png_header(10000, 5001, 8), false},
        {"100000 x 100000", png_header(100000, 100000, 8), false},
        {"16-bit 6000 x 6000 needs 288 MB", png_header(6000, 6000, 16), false},
        {"16-bit 5000 x 5000 fits", png_header(5000, 5000, 16), true},
        {"Radiance 4200 x 4200 needs 282 MB of floats", bytes_of(hdr), false},
        {"1000 frames pass", gif_with(1, 1, 1000), true},
        {"1001 frames", gif_with(1, 1, 1001), false},
        {"2000 x 2000 x 20 frames", gif_with(2000, 2000, 20), false},
        {"not an image", bytes_of("hello there, no image"), false},
        {"empty", {}, false},
    };
    // The empty case may pass a null pointer with size 0, and the gate has to answer false.
    for (const Case& c : cases) EXPECT_EQ(image_within_limits(c.data.data(), c.data.size()), c.passes) << c.what;

    // This switch is global too, so it is turned off again below for the tests that follow.
    set_safe_image_formats(true);
    const std::vector<uint8_t> bmp = bytes_of("BM\x36\0\0\0\0\0\0\0\x36\0\0\0");
    EXPECT_FALSE(image_within_limits(bmp.data(), bmp.size()));
    EXPECT_TRUE(image_within_limits(gif_with(1, 1, 1).data(), gif_with(1, 1, 1).size()));
    set_safe_image_formats(false);

    const uint8_t jpeg3[] = {0xFF, 0xD8, 0xFF};
    EXPECT_TRUE(is_safe_image_format(jpeg3, 3));
    EXPECT_TRUE(is_safe_image_format(reinterpret_cast<const uint8_t*>("GIF87a"), 6));
    // Both real GIF versions, 87a and 89a, are accepted, but the signature is compared in full and
    // not just by "GIF".
    EXPECT_FALSE(is_safe_image_format(reinterpret_cast<const uint8_t*>("GIF88a"), 6));
}

TEST(ImageGate, GifFramesAreCountedByWalkingBlocks) {
    std::vector<uint8_t> empty = gif_with(1, 1, 0);
    EXPECT_EQ(gif_frame_count(empty.data(), empty.size()), 0);
    // 12 bytes is one short of the GIF header. That gives -1, unlike the 0 for a whole file
    // without frames.
    EXPECT_EQ(gif_frame_count(empty.data(), 12), -1);
    std::vector<uint8_t> two = gif_with(1, 1, 2);
    EXPECT_EQ(gif_frame_count(two.data(), two.size()), 2);
    // Cut after the second frame's code-size byte: still counted.
    EXPECT_EQ(gif_frame_count(two.data(), two.size() - 1 - 4), 2);
}

TEST(ImageGate, DownscaleBoxFiltersToTheLongestSide) {
    struct Case {
        // The source size, the longest side allowed and the expected size. The short side is
        // scaled along but never falls below 1: 1000 x 3 at 100 would give 0.3 and becomes 1.
        int w, h, m, ow, oh;
    } cases[] = {{4000, 3000, 1024, 1024, 768}, {100, 1, 10, 10, 1}, {1000, 3, 100, 100, 1}};
    for (const Case& c : cases) {
        // With every byte the same, any box averages to 9, whatever its size or position.
        std::vector<uint8_t> src(static_cast<size_t>(c.w) * c.h * 4, 9);
        int ow = 0, oh = 0;
        uint8_t* out = downscale_rgba(src.data(), c.w, c.h, c.m, &ow, &oh);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ow, c.ow);
        EXPECT_EQ(oh, c.oh);
        EXPECT_EQ(out[0], 9);
        // The result is a malloc block that the caller owns.
        std::free(out);
    }
    // 2 x 2 to 1: each channel the average of the four, the fraction dropped.
    const uint8_t px[16] = {0, 10, 255, 255, 1, 20, 255, 0, 2, 30, 0, 255, 4, 40, 0, 0};
    int ow = 0, oh = 0;
    uint8_t* one = downscale_rgba(px, 2, 2, 1, &ow, &oh);
    ASSERT_NE(one, nullptr);
    // The channel sums are 7, 100, 510 and 510; a quarter of each, rounded down, gives 1, 25, 127
    // and 127.
    EXPECT_EQ(std::vector<uint8_t>(one, one + 4), (std::vector<uint8_t>{1, 25, 127, 127}));
    std::free(one);
    // Null here means there is nothing to shrink, so a caller goes on using its own pixels.
    EXPECT_EQ(downscale_rgba(px, 2, 2, 2, &ow, &oh), nullptr) << "already within the side";
}

TEST(ImageDecoder, HostileAndOrdinaryFilesOnTheWorkerThread) {
    const std::string tmp = jevtest::make_temp_dir("gate");
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=64x48 -frames:v 1 " + tmp + "/a.jpg"));
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=64x48 -frames:v 1 " + tmp + "/a.png"));
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=64x48 -frames:v 1 -c:v libwebp " + tmp + "/a.webp"));
    // Wider than the 4096 that the decoder shrinks to when the request sets no other limit.
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=5000x100 -frames:v 1 " + tmp + "/wide.png"));
    const std::vector<uint8_t> jpg = mediatest::file_bytes(tmp + "/a.jpg");
    const std::vector<uint8_t> png = mediatest::file_bytes(tmp + "/a.png");
    std::ofstream(tmp + "/empty.bin").close();

    AsyncImageDecoder dec;
    struct Case {
        const char* what;
        AsyncImageDecoder::Request r;
        bool ok;
        const char* error;  // null: any text
        int w;
    };
    // A request carries either the encoded bytes or a path for the worker to read.
    auto req = [](std::vector<uint8_t> b, std::string path = {}) {
        AsyncImageDecoder::Request r;
        r.bytes = std::move(b);
        r.path = std::move(path);
        return r;
    };
    std::vector<Case> cases;
    cases.push_back({"jpeg", req(jpg), true, "", 64});
    cases.push_back({"png from a file", req({}, tmp + "/a.png"), true, "", 64});
    cases.push_back({"wide png shrunk to 4096", req({}, tmp + "/wide.png"), true, "", 4096});
    cases.push_back({"truncated jpeg", req({jpg.begin(), jpg.begin() + jpg.size() / 3}), false, nullptr, 0});
    cases.push_back({"truncated png", req({png.begin(), png.begin() + png.size() / 2}), false, nullptr, 0});
    cases.push_back({"webp", req(mediatest::file_bytes(tmp + "/a.webp")), false, "unknown image type", 0});
    cases.push_back({"missing cache file", req({}, tmp + "/none.bin"), false, "cache file missing", 0});
    cases.push_back({"empty cache file", req({}, tmp + "/empty.bin"), false, "cache file missing", 0});
    cases.push_back({"huge declared png", req(png_header(100000, 100000, 8)), false, nullptr, 0});
    cases.push_back({"1001 frames", req(gif_with(1, 1, 1001)), false, nullptr, 0});
    cases.push_back({"nothing", req({}), false, "empty or too large", 0});
    for (size_t i = 0; i < cases.size(); ++i) {
        // Ids start at 1, so result i must carry id i + 1.
        cases[i].r.id = i + 1;
        cases[i].r.animated = true;
        // Only the request is moved out; the expectations in the same case are still read below.
        dec.submit(std::move(cases[i].r));
    }
    std::vector<AsyncImageDecoder::Result> got;
    // Failed requests have to deliver a result as well, or the count is never reached and the wait
    // fails.
    ASSERT_TRUE(mediatest::pump_until([&] { for (auto& r : dec.take_done(16)) got.push_back(std::move(r)); },
                                      [&] { return got.size() == cases.size(); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& r = got[i];
        EXPECT_EQ(r.id, i + 1) << "results come in submission order";
        EXPECT_EQ(r.ok, cases[i].ok) << cases[i].what << ": " << r.error;
        if (cases[i].ok) {
            EXPECT_EQ(r.width, cases[i].w) << cases[i].what;
            EXPECT_NE(r.pixels, nullptr);
        } else {
            EXPECT_FALSE(r.error.empty()) << cases[i].what;
            // Null marks the errors whose wording is left open; they still have to say something.
            if (cases[i].error) {
                EXPECT_EQ(r.error, cases[i].error) << cases[i].what;
            }
            EXPECT_EQ(r.pixels, nullptr);
        }
    }
    // Index 6 is the cache file that does not exist.
    EXPECT_TRUE(got[6].file_missing);
    EXPECT_EQ(dec.pending(), 0u);

    AsyncImageDecoder::Request hash;
    hash.id = 99;
    hash.bytes = png;
    hash.decode_pixels = false;
    hash.compute_hash = true;
    // run works on the calling thread without the queue. The hash covers the encoded file, not the
    // pixels, which this request does not ask for.
    AsyncImageDecoder::Result h = AsyncImageDecoder::run(std::move(hash));
    EXPECT_TRUE(h.hash_only && h.ok);
    EXPECT_EQ(h.pixels, nullptr);
    EXPECT_EQ(h.sha256, quarn::crypto::sha256(png.data(), png.size()));
}

TEST(ImageDecoder, GifDelaysAndOneFrameGifs) {
    std::vector<uint8_t> gif = gif_with(1, 1, 3);
    // The three graphic control blocks get 0, 1 and 7 hundredths: 0, 10 and 70 ms.
    const uint8_t cs[3] = {0, 1, 7};
    size_t found = 0;
    // Looks for the two bytes that open a control block and sets the delay byte four places on, in
    // frame order.
    for (size_t i = 0; i + 4 < gif.size() && found < 3; ++i)
        if (gif[i] == 0x21 && gif[i + 1] == 0xF9) gif[i + 4] = cs[found++];
    AsyncImageDecoder::Result r = AsyncImageDecoder::decode(1, gif, true, 4096);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.frame_count, 3);
    EXPECT_EQ(r.delays_ms, (std::vector<int32_t>{100, 20, 70})) << "0 becomes 100, under 20 becomes 20";
    // A single frame is a still picture: even with animation asked for, it has no delays.
    AsyncImageDecoder::Result one = AsyncImageDecoder::decode(2, gif_with(1, 1, 1), true, 4096);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.frame_count, 1);
    EXPECT_TRUE(one.delays_ms.empty());
}

TEST(AnimatedTextureFrames, FrameAtWalksTheDelays) {
    AnimatedTexture a;
    EXPECT_EQ(a.texture_at(5), 0u);
    a = AnimatedTexture::of({11, 12, 13}, {100, 200, 100});
    EXPECT_EQ(a.total_ms, 400);
    // The end of the loop wraps, so 400 shows the first frame again. A negative time also gives
    // the first frame; wrapping -50 to 350 would have given 13.
    const std::pair<int, uint64_t> table[] = {{0, 11}, {99, 11}, {100, 12}, {299, 12}, {300, 13}, {400, 11}, {-50, 11}};
    for (auto [t, tex] : table) EXPECT_EQ(a.texture_at(t), tex) << t;
    // The delays stay while the frames go. 150 would fall on 12, so the 11 comes from the still
    // kept beside the list.
    a.shared->frames.clear();  // dropped by the budget
    EXPECT_EQ(a.texture_at(150), 11u) << "the first frame stands in";
    const AnimatedTexture single = AnimatedTexture::of({7}, {100});
    EXPECT_EQ(single.texture_at(12345), 7u);
}

// An idle loop's updates draw nothing: the pump ends no epoch for them (and does no work), so
// what was drawn last still counts as on screen however long the window sleeps.
TEST(AnimatedTextureFrames, OnlyUpdatesAfterAnAnimationWasDrawnEndAnEpoch) {
    TextureManager textures;  // no GL context: it holds and decodes nothing
    // The epoch is shared by the whole process, so anything drawn earlier has to be settled before
    // the starting value is read.
    textures.pump_animations();  // ends what earlier tests drew
    const uint64_t epoch = animation_epoch();
    for (int i = 0; i < 5; ++i) textures.pump_animations();
    EXPECT_EQ(animation_epoch(), epoch) << "updates with nothing drawn";
    const AnimatedTexture a = AnimatedTexture::of({11, 12}, {100, 100});
    // Asking for a texture is what marks an animation as drawn.
    a.texture_at(150);
    a.texture_at(50);
    textures.pump_animations();
    EXPECT_EQ(animation_epoch(), epoch + 1) << "one epoch for the frame that drew it, however often";
    // The mark holds the epoch in which the drawing happened, the one before the pump moved on.
    EXPECT_EQ(a.shared->drawn_epoch, epoch);
    for (int i = 0; i < 5; ++i) textures.pump_animations();
    EXPECT_EQ(animation_epoch(), epoch + 1);
}

class Textures : public mediatest::GlTest {};

TEST_F(Textures, CreateUpdateDestroyAndAnimations) {
    // 0 is the handle for no texture: null pixels, a zero width and a negative height all give it.
    EXPECT_EQ(textures.create(nullptr, 2, 2), 0u);
    const uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(textures.create(px, 0, 2), 0u);
    EXPECT_EQ(textures.create(px, 2, -1), 0u);
    const uint64_t t = textures.create(px, 2, 2);
    ASSERT_NE(t, 0u);
    int w = 0, h = 0;
    EXPECT_TRUE(textures.get_size(t, w, h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(read_back(t, 2, 2), std::vector<uint8_t>(px, px + 16));
    uint8_t other[16];
    std::memset(other, 200, sizeof other);
    // 1 x 4 has as many bytes as 2 x 2, so the shape is what gets refused, and the old pixels
    // stay.
    EXPECT_FALSE(textures.update(t, other, 1, 4)) << "another size";
    EXPECT_EQ(read_back(t, 2, 2), std::vector<uint8_t>(px, px + 16));
    EXPECT_TRUE(textures.update(t, other, 2, 2));
    EXPECT_EQ(read_back(t, 2, 2), std::vector<uint8_t>(other, other + 16));
    textures.destroy(0);
    // Destroying 0 or a handle the manager does not know does nothing, so the one texture is still
    // counted.
    textures.destroy(t + 1000);
    EXPECT_EQ(textures.count(), 1u);

    // Delays of zero or less become 100 ms, so the loop lasts 100 + 100 + 40 = 240 ms.
    const int32_t delays[3] = {0, -5, 40};
    uint8_t frames[48] = {};
    AnimatedTexture a = textures.create_animated(frames, 2, 2, delays, 3);
    EXPECT_EQ(a.delays_ms, (std::vector<int32_t>{100, 100, 40}));
    EXPECT_EQ(a.total_ms, 240);
    EXPECT_EQ(textures.count(), 4u);
    // A second owner keeps the frame list alive after destroy, so that its emptying can be seen.
    const std::shared_ptr<AnimationFrames> frames_of_a = a.shared;
    // The handle is overwritten without deleting its texture. After destroy two textures are
    // therefore left: the first one made and this orphan.
    a.shared->frames[1] = 0;  // a frame that could not be made
    textures.destroy(a);
    EXPECT_EQ(textures.count(), 2u) << "the other frames are deleted";
    EXPECT_FALSE(a.shared);
    EXPECT_TRUE(frames_of_a->frames.empty()) << "a copy kept elsewhere shows nothing";
    EXPECT_EQ(frames_of_a->still, 0u);
    EXPECT_EQ(a.frame_count, 0);

    TextureManager fresh;
    const uint64_t kept = fresh.create(px, 2, 2);
    // Move assignment first deletes the target's own textures, then takes over the source's and
    // leaves the source empty.
    fresh = std::move(textures);
    EXPECT_FALSE(fresh.owns(kept)) << "what the target held is deleted";
    EXPECT_EQ(textures.count(), 0u);
    // Hands the textures back to the fixture's manager before `fresh` goes out of scope.
    textures = std::move(fresh);
}
