// The receiver's decode thread: runs of undecodable frames, and packets that yield no picture.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "player/video_receiver.h"
#include "tests/player/viewer_harness.h"

using quarn::player::VideoCodec;
using quarn::player::VideoReceiver;

namespace {

class Decoding : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_Quit(); }
};

// One whole frame as a single fragment.
void give_frame(VideoReceiver& r, uint32_t number, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> d(40 + bytes.size(), 0);
    d[26] = 2;
    const uint16_t one = 1, zero = 0, len = static_cast<uint16_t>(bytes.size());
    std::memcpy(d.data() + 28, &number, 4);
    std::memcpy(d.data() + 32, &zero, 2);
    std::memcpy(d.data() + 34, &one, 2);
    std::memcpy(d.data() + 36, &len, 2);
    std::memcpy(d.data() + 40, bytes.data(), bytes.size());
    r.handle_fragment(d.data(), static_cast<int>(d.size()));
}

// Waits until the decode thread has emptied the ring and had a moment to finish.
void settle(VideoReceiver& r) {
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> lock(r.ring_mutex);
            if (r.ring_count == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

bool wait_new_frame(VideoReceiver& r) {
    for (int i = 0; i < 200 && !r.new_frame.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return r.new_frame.load();
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

}  // namespace

TEST_F(Decoding, ARunOfBadFramesPrintsFiveLinesAndAsksForAKeyframeOncePerRun) {
    const auto good = viewertest::encode_solid_frames("libvpx", 320, 240, {0x00FF00});
    if (good.size() != 1) GTEST_SKIP() << "the libvpx encoder is not available";
    VideoReceiver r;
    ASSERT_TRUE(r.init_for_udp(320, 240, VideoCodec::VP8));
    const std::vector<uint8_t> garbage(200, 0xFF);

    testing::internal::CaptureStderr();
    for (uint32_t f = 1; f <= 6; ++f) {
        give_frame(r, f, garbage);
        settle(r);
        if (f == 1) {
            EXPECT_TRUE(r.keyframe_request.exchange(false)) << "the first error of a run asks";
        }
    }
    EXPECT_FALSE(r.keyframe_request.load()) << "later errors of the same run do not ask again";
    give_frame(r, 7, good[0]);
    ASSERT_TRUE(wait_new_frame(r));
    give_frame(r, 8, garbage);
    settle(r);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[VideoReceiver] VP8 "), 6u) << err;
    EXPECT_TRUE(r.keyframe_request.load()) << "a good picture ends the run";
    r.stop();
}

TEST_F(Decoding, PacketsThatYieldNoPictureYetAreNotErrors) {
    // A reordered stream: the decoder holds the first pictures back until it knows their order.
    const std::vector<uint32_t> colours = {0x0000FF, 0x0000F0, 0x0000E8, 0x0000E0, 0x0000D8, 0x0000D0, 0x0000C8};
    const auto frames = viewertest::encode_solid_frames("libx264", 320, 240, colours, 2);
    if (frames.size() != colours.size()) GTEST_SKIP() << "the libx264 encoder is not available";
    VideoReceiver r;
    ASSERT_TRUE(r.init_for_udp(320, 240, VideoCodec::H264));

    testing::internal::CaptureStderr();
    give_frame(r, 1, frames[0]);
    settle(r);
    EXPECT_FALSE(r.keyframe_request.load()) << "no picture yet is not a failure";
    for (uint32_t i = 1; i < frames.size(); ++i) {
        give_frame(r, i + 1, frames[i]);
        settle(r);
    }
    ASSERT_TRUE(wait_new_frame(r));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("error"), std::string::npos) << err;
    EXPECT_FALSE(r.keyframe_request.load());
    {
        std::lock_guard<std::mutex> lock(r.frame_mutex);
        // BGRA bytes of the middle pixel: blue.
        const size_t at = (120 * 320 + 160) * 4;
        EXPECT_GT(r.front_pixels[at], 150);
        EXPECT_LT(r.front_pixels[at + 1], 40);
        EXPECT_LT(r.front_pixels[at + 2], 40);
    }
    r.stop();
    r.stop();  // a second stop does nothing more
    EXPECT_TRUE(r.cleanup_done.load());
    EXPECT_EQ(r.window, nullptr);
}

TEST_F(Decoding, AnEndedStreamKeepsItsPictureAndCanBeSetUpAgain) {
    const auto frames = viewertest::encode_solid_frames("libvpx", 320, 240, {0xFF0000});
    if (frames.size() != 1) GTEST_SKIP() << "the libvpx encoder is not available";
    VideoReceiver r;
    ASSERT_TRUE(r.init_for_udp(320, 240, VideoCodec::VP8));
    give_frame(r, 1, frames[0]);
    ASSERT_TRUE(wait_new_frame(r));
    r.render();
    r.mark_stream_ended();
    EXPECT_FALSE(r.running.load());
    give_frame(r, 2, frames[0]);
    EXPECT_EQ(r.ring_count, 0) << "nothing new is taken in";
    r.render();  // still draws, under the ended overlay
    ASSERT_TRUE(r.init_for_udp(160, 120, VideoCodec::H264));
    EXPECT_TRUE(r.running.load());
    EXPECT_FALSE(r.stream_ended.load());
    EXPECT_EQ(r.width, 160);
    r.stop();
}

TEST_F(Decoding, WindowFitsHalfTheDisplayButNeverBelow320By240) {
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0);
    if (mode.w != 1920 || mode.h != 1080) GTEST_SKIP() << "needs a 1920 x 1080 screen, not " << mode.w << " x " << mode.h;
    struct Case {
        int w, h, win_w, win_h;
    } cases[] = {{3840, 2160, 960, 540}, {200, 100, 320, 240}, {640, 360, 640, 360}, {1920, 400, 960, 240}};
    for (const Case& c : cases) {
        VideoReceiver r;
        ASSERT_TRUE(r.init_for_udp(c.w, c.h, VideoCodec::VP8));
        int w = 0, h = 0, tw = 0, th = 0;
        SDL_GetWindowSize(r.window, &w, &h);
        SDL_QueryTexture(r.texture, nullptr, nullptr, &tw, &th);
        EXPECT_EQ(w, c.win_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.win_h) << c.w << "x" << c.h;
        EXPECT_EQ(tw, c.w) << "the texture keeps the video size";
        EXPECT_EQ(th, c.h);
        r.stop();
    }
}
