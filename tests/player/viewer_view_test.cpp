// Zoom and reset of the real viewer, seen in its window. (Full screen needs a window manager,
// which the test X server does not run.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/player/viewer_harness.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

using namespace viewertest;

TEST(ViewerView, WheelZoomsTowardTheCursorAndRShowsTheWholePictureAgain) {
    // A display of its own: keys and pointer moves of tests on the shared one cannot reach it.
    const jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    int rc = 0;
    jevtest::run_capture("command -v xdotool >/dev/null", &rc);
    if (rc != 0) GTEST_SKIP() << "needs xdotool to press keys in the viewer";
    constexpr uint32_t kRed = 0xE00000, kBlue = 0x0000E0;
    const auto frame = encode_split_frame("libx264", 640, 360, kRed, kBlue);
    if (frame.empty()) GTEST_SKIP() << "the libx264 encoder is not available";

    const std::string dir = jevtest::make_temp_dir("viewer-view");
    const uint16_t port = held_udp_port();
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(port));
    const std::string name = "view-" + std::to_string(::getpid());
    ViewerProcess p;
    ASSERT_TRUE(p.start(dir, {"--port", std::to_string(port), "--parent-port", std::to_string(fwd.port()), "--width",
                              "640", "--height", "360", "--username", name, "--codec", "1"}));
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000)) << p.err();
    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    fwd.send_frame(1, frame, 500, 1);
    long seen = -1;
    // A point a quarter in from the right: blue in the whole picture.
    ASSERT_TRUE(wait_for_colour_at(x, win, 480, 180, kBlue, 24, jevtest::load_tolerant_ms(3000), &seen)) << std::hex << seen;

    const std::string w = " --window " + std::to_string(win) + " ";
    auto xdo = [&](const std::string& args) {
        jevtest::run_capture("xdotool " + args, &rc);
        EXPECT_EQ(rc, 0) << args;
    };
    // The pointer at the left edge's middle; eleven steps up stop at the largest zoom, which
    // shows only the red left edge.
    auto wheel = [&](unsigned int button) {
        for (int i = 0; i < 11; ++i) x.click(win, 5, 180, button);
    };
    wheel(4);
    EXPECT_TRUE(wait_for_colour_at(x, win, 480, 180, kRed, 24, jevtest::load_tolerant_ms(3000), &seen)) << std::hex << seen;
    wheel(5);
    EXPECT_TRUE(wait_for_colour_at(x, win, 480, 180, kBlue, 24, jevtest::load_tolerant_ms(3000), &seen)) << "zoom 1.0 shows the whole picture";
    wheel(4);
    EXPECT_TRUE(wait_for_colour_at(x, win, 480, 180, kRed, 24, jevtest::load_tolerant_ms(3000), &seen)) << std::hex << seen;
    xdo("key" + w + "r");
    EXPECT_TRUE(wait_for_colour_at(x, win, 480, 180, kBlue, 24, jevtest::load_tolerant_ms(3000), &seen)) << "r shows the whole picture again";

    EXPECT_TRUE(fwd.collect(50).empty()) << "view controls send nothing on a stream without sound";
    x.request_close(win);
    EXPECT_EQ(p.wait_exit(60000), 0);
}
