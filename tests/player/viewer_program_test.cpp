// The real viewer program: its command line, pictures decoded from shuffled and repeated
// fragments, keyframe requests after loss, who may feed it, and closing its window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "tests/player/viewer_harness.h"
#include "tests/support/test_support.h"

using namespace viewertest;

namespace {

const std::string kUsage =
    " --port <PORT> [--streamer-id <ID>] [--width <W>] [--height <H>] [--username <NAME>] [--has-audio]\n";

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

std::string unique_name(const std::string& tag) { return tag + "-" + std::to_string(::getpid()); }

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
    return v;
}

}  // namespace

TEST(ViewerCommandLine, WithoutAPortPrintsTheErrorAndUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--port", "0"}, {"--port"}, {"--width", "800", "--port"}, {"--port", "abc"}, {"--port", "65536"}};
    for (const auto& args : cases) {
        const std::string dir = jevtest::make_temp_dir("viewer-cli");
        ViewerProcess p;
        ASSERT_TRUE(p.start(dir, args));
        EXPECT_EQ(p.wait_exit(5000), 1);
        EXPECT_EQ(p.err(), "Error: --port is required\nUsage: " + viewer_path() + kUsage);
        EXPECT_EQ(p.out(), "");
    }
}

TEST(ViewerCommandLine, ZeroWidthOrHeightFailsTheReceiverSetUp) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    for (const char* side : {"--width", "--height"}) {
        const std::string dir = jevtest::make_temp_dir("viewer-size");
        ViewerProcess p;
        ASSERT_TRUE(p.start(dir, {"--port", std::to_string(free_udp_port()), side, "0"}));
        EXPECT_EQ(p.wait_exit(10000), 1);
        EXPECT_NE(p.err().find("[VideoReceiver] Failed to create texture: "), std::string::npos) << p.err();
        EXPECT_NE(p.err().find("[VideoPlayer] Failed to initialize video receiver\n"), std::string::npos);
    }
}

TEST(ViewerCommandLine, StartUpLineShowsTheOptionsAndCapsTheSize) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    const std::string dir = jevtest::make_temp_dir("viewer-start");
    const uint16_t port = free_udp_port();
    const std::string name = unique_name("cap");
    ViewerProcess p;
    ASSERT_TRUE(p.start(dir, {"--port", std::to_string(port), "--streamer-id", "77", "--width", "9000", "--height",
                              "100", "--username", name, "--codec", "7", "--port"}));
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000)) << p.err();
    EXPECT_NE(p.out().find("[VideoPlayer] Starting on port " + std::to_string(port) + " for streamer 77 (" + name +
                           ", 3840x100, audio=no)\n"),
              std::string::npos)
        << p.out();
    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    x.request_close(win);
    EXPECT_EQ(p.wait_exit(6000), 0);
}

struct PictureCase {
    const char* name;
    const char* encoder;
    std::vector<std::string> codec_args;
};

// H.264 is chosen by 1 and stays chosen when a later value is out of range; VP8 by 2 as well.
class ViewerPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ViewerPictures, ShowsEachFrameRebuiltFromShuffledFragmentsAndExitsWhenClosed) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    const std::string encoder = GetParam().encoder;
    const std::vector<uint32_t> colours = {0xE00000, 0x00C000, 0x0000E0, 0xE0E000, 0x808080};
    const auto frames = encode_solid_frames(encoder.c_str(), 640, 360, colours);
    if (frames.size() != colours.size()) GTEST_SKIP() << "the " << encoder << " encoder is not available";

    const std::string dir = jevtest::make_temp_dir("viewer-pic");
    const uint16_t port = free_udp_port();
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(port));
    const std::string name = unique_name(encoder);
    ViewerProcess p;
    std::vector<std::string> args = {"--port", std::to_string(port), "--parent-port", std::to_string(fwd.port()),
                                     "--width", "640", "--height", "360", "--username", name};
    args.insert(args.end(), GetParam().codec_args.begin(), GetParam().codec_args.end());
    ASSERT_TRUE(p.start(dir, args));
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000)) << p.err();
    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    int w = 0, h = 0;
    ASSERT_TRUE(x.size(win, w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);

    for (size_t i = 0; i < frames.size(); ++i) {
        fwd.send_frame(static_cast<uint32_t>(i + 1), frames[i], 97, static_cast<uint32_t>(i));
        long seen = -1;
        EXPECT_TRUE(wait_for_colour(x, win, colours[i], 24, 3000, &seen))
            << "frame " << i << ": want " << std::hex << colours[i] << ", window shows " << seen << "\n"
            << p.err();
        if (i == 0) {
            // The control bar, shown for the first seconds: the picture under black at 180/255.
            const uint32_t dimmed = ((colours[0] >> 16 & 255) * 75 / 255) << 16;
            EXPECT_TRUE(wait_for_colour_at(x, win, 400, 360 - 4, dimmed, 24, 1000, &seen)) << std::hex << seen;
        }
    }
    EXPECT_EQ(p.err().find("error"), std::string::npos) << p.err();
    EXPECT_TRUE(fwd.collect(50).empty()) << "no keyframe request without loss";

    x.request_close(win);
    EXPECT_EQ(p.wait_exit(6000), 0) << p.out();
    EXPECT_NE(p.out().find("[VideoReceiver] Decode thread joined successfully\n"), std::string::npos);
    EXPECT_NE(p.out().find("[VideoPlayer] Shutting down\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ViewerPictures,
                         ::testing::Values(PictureCase{"H264", "libx264", {"--codec", "1", "--codec", "7"}},
                                           PictureCase{"VP8", "libvpx", {"--codec", "2"}},
                                           PictureCase{"VP8ByDefault", "libvpx", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Seven of ten fragments of frame 5, then, once it is old, fragments of frame 6 to set off the
// sweep. A viewer that was busy may take frame 5 and the first of frame 6 in one go, before 5
// is old; further fragments of 6 follow until the drop shows, and the drops of one sweep ask
// for one keyframe.
bool send_lossy_frame(Forwarder& sender, const ViewerProcess& viewer, int tries = 8) {
    const auto data = pattern(1000, 5);
    for (uint16_t i = 0; i < 10; ++i)
        if (i != 2 && i != 5 && i != 8) sender.send_fragment(5, i, 10, data.data() + i * 100, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (uint16_t k = 0; k < tries; ++k) {
        sender.send_fragment(6, k, 1000, data.data(), 100);
        if (viewer.wait_for_err("Dropped frame 5", 400)) return true;
    }
    return false;
}

struct RunningViewer {
    std::string dir = jevtest::make_temp_dir("viewer-loss");
    uint16_t port = free_udp_port();
    ViewerProcess p;
    bool start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--port", std::to_string(port), "--width", "320", "--height", "240"};
        args.insert(args.end(), extra.begin(), extra.end());
        return p.start(dir, args) && p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000);
    }
};

}  // namespace

TEST(ViewerLoss, DroppedFrameSendsExactlyOneKeyframeRequestToTheParent) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    RunningViewer v;
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(v.port));
    ASSERT_TRUE(v.start({"--parent-port", std::to_string(fwd.port())})) << v.p.err();
    ASSERT_TRUE(send_lossy_frame(fwd, v.p)) << v.p.err();
    EXPECT_NE(v.p.err().find("[VideoReceiver] Dropped frame 5: 7/10 fragments received (30.0% loss)\n"),
              std::string::npos)
        << v.p.err();
    const auto replies = fwd.collect(700);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(std::string(replies[0].begin(), replies[0].end()), "KFRQ");
    EXPECT_NE(v.p.out().find("[VideoPlayer] Sent keyframe request to parent (port " + std::to_string(fwd.port()) +
                             ")\n"),
              std::string::npos);
}

TEST(ViewerLoss, WithoutAParentPortNothingIsSent) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    RunningViewer v;
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(v.port));
    ASSERT_TRUE(v.start({})) << v.p.err();
    ASSERT_TRUE(send_lossy_frame(fwd, v.p)) << v.p.err();
    EXPECT_NE(v.p.err().find("Dropped frame 5: 7/10"), std::string::npos) << v.p.err();
    EXPECT_TRUE(fwd.collect(500).empty());
    EXPECT_EQ(v.p.out().find("Sent keyframe request"), std::string::npos);
}

TEST(ViewerLoss, DatagramsFromAnyoneButTheParentAreIgnored) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    RunningViewer v;
    Forwarder parent, stranger;
    ASSERT_TRUE(parent.open(v.port));
    ASSERT_TRUE(stranger.open(v.port));
    ASSERT_TRUE(v.start({"--parent-port", std::to_string(parent.port())})) << v.p.err();
    EXPECT_FALSE(send_lossy_frame(stranger, v.p, 2)) << v.p.err();
    EXPECT_TRUE(parent.collect(100).empty());
    EXPECT_TRUE(stranger.collect(100).empty());
    // The same datagrams from the parent are taken.
    EXPECT_TRUE(send_lossy_frame(parent, v.p)) << v.p.err();
    EXPECT_NE(v.p.err().find("Dropped frame 5: 7/10"), std::string::npos) << v.p.err();
}

TEST(ViewerRobustness, ARandomFloodIsSurvivedAndTheWindowStillCloses) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    const std::string dir = jevtest::make_temp_dir("viewer-flood");
    const uint16_t port = free_udp_port();
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(port));
    const std::string name = unique_name("flood");
    ViewerProcess p;
    ASSERT_TRUE(p.start(dir,
                        {"--port", std::to_string(port), "--parent-port", std::to_string(fwd.port()), "--width", "320",
                         "--height", "240", "--username", name, "--has-audio", "--codec", "1"},
                        {"SDL_AUDIODRIVER=dummy"}));
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000)) << p.err();
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
        std::vector<uint8_t> d(rng() % 1500);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        if (d.size() >= 40) {
            d[26] = (i % 3 == 0) ? 4 : (i % 3 == 1 ? 2 : d[26]);
            // Often a plausible fragment, so that some frames complete and reach the decoder.
            if (i % 2 == 0) {
                const uint32_t frame = static_cast<uint32_t>(i / 8);
                const uint16_t count = static_cast<uint16_t>(1 + rng() % 3), index = static_cast<uint16_t>(rng() % 3);
                const uint16_t length = static_cast<uint16_t>(std::min<size_t>(d.size() - 40, 1400));
                std::memcpy(d.data() + 28, &frame, 4);
                std::memcpy(d.data() + 32, &index, 2);
                std::memcpy(d.data() + 34, &count, 2);
                std::memcpy(d.data() + 36, &length, 2);
            }
        }
        fwd.send_raw(d);
        if (i % 200 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    x.request_close(win);
    EXPECT_EQ(p.wait_exit(8000), 0) << p.err().substr(0, 2000);
}
