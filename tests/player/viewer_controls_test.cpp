// The sound controls of the real viewer: keys and clicks on the control bar, and the 9-byte
// sound state each change sends to the parent port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/player/viewer_harness.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

using namespace viewertest;

namespace {

constexpr int kReplyMs = 10000;

std::vector<uint8_t> sound_state(bool muted, float volume) {
    std::vector<uint8_t> d = {'A', 'U', 'D', 'S', static_cast<uint8_t>(muted ? 1 : 0), 0, 0, 0, 0};
    std::memcpy(d.data() + 5, &volume, 4);
    return d;
}

struct ControlledViewer {
    std::string dir = jevtest::make_temp_dir("viewer-controls");
    uint16_t port = held_udp_port();
    Forwarder fwd;
    ViewerProcess p;
    X11View x;
    unsigned long win = 0;
    std::string w;

    bool start(std::vector<std::string> extra) {
        if (!fwd.open(port)) return false;
        const std::string name = "controls-" + std::to_string(::getpid()) + "-" + std::to_string(port);
        std::vector<std::string> args = {"--port",  std::to_string(port), "--parent-port", std::to_string(fwd.port()),
                                         "--width", "320", "--height", "240", "--username", name};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!p.start(dir, args, {"SDL_AUDIODRIVER=dummy"})) return false;
        if (!p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000) || !x.ok()) return false;
        win = x.find_window("Stream: " + name, 5000);
        w = " --window " + std::to_string(win) + " ";
        return win != 0;
    }
    void xdo(const std::string& args) {
        int rc = 0;
        jevtest::run_capture("xdotool " + args, &rc);
        EXPECT_EQ(rc, 0) << args;
    }
    void click(int px, int py) { x.click(win, px, py, 1); }
};

bool have_tools() {
    if (!std::getenv("DISPLAY")) return false;
    int rc = 0;
    jevtest::run_capture("command -v xdotool >/dev/null", &rc);
    return rc == 0;
}

}  // namespace

TEST(ViewerControls, KeysAndBarClicksChangeAndReportTheSoundState) {
    // A display of its own: keys and pointer moves of tests on the shared one cannot reach it.
    const jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!have_tools()) GTEST_SKIP() << "needs an X display and xdotool";
    ControlledViewer v;
    // A volume above 1 starts at 1.
    ASSERT_TRUE(v.start({"--has-audio", "--audio-volume", "3"})) << v.p.err();

    // Each change is waited for (a loaded machine may be slow to answer); a short quiet look
    // after it shows that nothing more was sent.
    v.xdo("key" + v.w + "Down");
    auto got = v.fwd.collect_until(1, kReplyMs);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], sound_state(false, 1.0f - 0.05f));
    v.xdo("key" + v.w + "Up sleep 0.05 key" + v.w + "Up");
    got = v.fwd.collect_until(2, kReplyMs);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], sound_state(false, 1.0f)) << "Up stops at 1.0";
    EXPECT_TRUE(v.fwd.collect(200).empty());

    // The bar is the bottom 36 pixels; on a 320-pixel window the slider runs from 48 over 250.
    v.click(48 + 125, 240 - 18);
    got = v.fwd.collect_until(1, kReplyMs);
    ASSERT_GE(got.size(), 1u);
    for (auto more = v.fwd.collect(200); !more.empty(); more = v.fwd.collect(200))
        got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(got.back(), sound_state(false, 0.5f));
    v.click(20, 230);  // the speaker: mute
    got = v.fwd.collect_until(1, kReplyMs);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], sound_state(true, 0.5f));
    v.click(100, 100);  // above the bar: a single click does nothing
    EXPECT_TRUE(v.fwd.collect(300).empty());

    v.x.request_close(v.win);
    EXPECT_EQ(v.p.wait_exit(60000), 0);
}

TEST(ViewerControls, WithoutSoundTheControlsStayQuiet) {
    // A display of its own: keys and pointer moves of tests on the shared one cannot reach it.
    const jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!have_tools()) GTEST_SKIP() << "needs an X display and xdotool";
    ControlledViewer v;
    ASSERT_TRUE(v.start({})) << v.p.err();
    v.xdo("key" + v.w + "m sleep 0.05 key" + v.w + "Up");
    v.click(20, 230);
    v.click(48 + 125, 240 - 18);
    EXPECT_TRUE(v.fwd.collect(400).empty());
    v.x.request_close(v.win);
    EXPECT_EQ(v.p.wait_exit(60000), 0);
}
