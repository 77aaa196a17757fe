// Screen and window capture against a private Xvfb of 1920 × 1080 split into two monitors.

#include "platform/x11_capture.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>
#include <vector>

#include "tests/support/x11_windows.h"
#include "tests/support/xvfb_server.h"

using namespace quarn::platform;

namespace {

uint8_t pattern_b(int x, int) { return static_cast<uint8_t>(x * 3); }
uint8_t pattern_g(int, int y) { return static_cast<uint8_t>(y * 5); }
uint8_t pattern_r(int x, int y) { return static_cast<uint8_t>((x ^ y) * 7); }

class X11Capture : public testing::Test {
protected:
    void SetUp() override {
        if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
        d = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(d, nullptr);
        root = DefaultRootWindow(d);
        // Two monitors of 960 × 1080 side by side, the left one primary.
        two_monitors = jevtest::split_into_two_monitors(d, 960, 1080, 254, 286);
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }

    Window window(int x, int y, int w, int h, const char* title) {
        XSetWindowAttributes a{};
        a.override_redirect = False;
        a.background_pixel = 0;
        const Window win = XCreateWindow(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                         CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
        if (title) XStoreName(d, win, title);
        XMapWindow(d, win);
        XSync(d, False);
        return win;
    }

    void paint(Window win, int w, int h) {
        std::vector<char> data(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                char* p = &data[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = static_cast<char>(pattern_b(x, y));
                p[1] = static_cast<char>(pattern_g(x, y));
                p[2] = static_cast<char>(pattern_r(x, y));
                p[3] = 0;
            }
        XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, data.data(),
                                   static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
        GC gc = XCreateGC(d, win, 0, nullptr);
        XPutImage(d, win, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(d, gc);
        img->data = nullptr;
        XDestroyImage(img);
        XSync(d, False);
    }

    // Counts pixels of a (w × h) picture region starting at (ox, oy) that differ from the pattern.
    static int mismatches(const std::vector<uint8_t>& px, int pw, int ox, int oy, int w, int h) {
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &px[(static_cast<size_t>(oy + y) * pw + ox + x) * 4];
                if (p[0] != pattern_b(x, y) || p[1] != pattern_g(x, y) || p[2] != pattern_r(x, y) || p[3] != 255) ++bad;
            }
        return bad;
    }

    jevtest::XvfbServer xvfb;
    Display* d = nullptr;
    Window root = 0;
    bool two_monitors = false;
};

TEST_F(X11Capture, BothWindowPathsCaptureThePatternPixelExactlyUntilTheWindowCloses) {
    const int w = 320, h = 200;
    const Window win = window(1000, 100, w, h, "Pattern");
    std::vector<std::unique_ptr<ScreenCapture>> paths;
    paths.push_back(std::make_unique<DxgiWindowCapture>(win));
    paths.push_back(std::make_unique<GdiWindowCapture>(win));
    for (auto& c : paths) ASSERT_TRUE(c->init());
    paint(win, w, h);
    for (auto& c : paths) {
        std::vector<uint8_t> px;
        int cw = 0, ch = 0;
        ASSERT_TRUE(c->capture_frame(px, cw, ch));
        ASSERT_EQ(cw, w);
        ASSERT_EQ(ch, h);
        ASSERT_EQ(px.size(), static_cast<size_t>(w) * h * 4);
        EXPECT_EQ(mismatches(px, w, 0, 0, w, h), 0);
    }
    XDestroyWindow(d, win);
    XSync(d, False);
    for (auto& c : paths) {
        std::vector<uint8_t> px;
        int cw = 0, ch = 0;
        EXPECT_FALSE(c->capture_frame(px, cw, ch));
    }
}

TEST_F(X11Capture, CompositePathKeepsTheWindowsOwnPictureWhenCoveredAndTheLastOneWhenUnmapped) {
    const int w = 200, h = 120;
    const Window win = window(100, 100, w, h, "Covered");
    GdiWindowCapture c(win);
    ASSERT_TRUE(c.init());
    paint(win, w, h);
    window(150, 150, 300, 300, "Cover");
    std::vector<uint8_t> px;
    int cw = 0, ch = 0;
    ASSERT_TRUE(c.capture_frame(px, cw, ch));
    EXPECT_EQ(mismatches(px, w, 0, 0, w, h), 0);
    XUnmapWindow(d, win);
    XSync(d, False);
    std::vector<uint8_t> again;
    ASSERT_TRUE(c.capture_frame(again, cw, ch));
    EXPECT_EQ(again, px);
}

TEST_F(X11Capture, WindowHalfOffItsMonitorYieldsTheOnMonitorPart) {
    if (!two_monitors) GTEST_SKIP() << "XRandR monitors cannot be set here";
    // 100 of its 300 columns lie on the left monitor, which the window overlaps less.
    const Window win = window(860, 0, 300, 100, "Straddling");
    DxgiWindowCapture c(win);
    ASSERT_TRUE(c.init());
    paint(win, 300, 100);
    std::vector<uint8_t> px;
    int cw = 0, ch = 0;
    ASSERT_TRUE(c.capture_frame(px, cw, ch));
    EXPECT_EQ(cw, 200);
    EXPECT_EQ(ch, 100);
    int bad = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint8_t* p = &px[(static_cast<size_t>(y) * 200 + x) * 4];
            if (p[0] != pattern_b(x + 100, y) || p[1] != pattern_g(x + 100, y) || p[2] != pattern_r(x + 100, y)) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

TEST_F(X11Capture, MonitorsAreListedAndAMonitorCaptureIsThatMonitorsRectangle) {
    if (!two_monitors) GTEST_SKIP() << "XRandR monitors cannot be set here";
    const auto mons = enumerate_monitors();
    ASSERT_EQ(mons.size(), 2u);
    EXPECT_EQ(mons[0].name, "left");
    EXPECT_TRUE(mons[0].primary);
    EXPECT_EQ(mons[1].name, "right");
    EXPECT_FALSE(mons[1].primary);
    for (const auto& m : mons) {
        EXPECT_EQ(m.adapter_index, 0u);
        EXPECT_EQ(m.width, 960);
        EXPECT_EQ(m.height, 1080);
    }
    EXPECT_EQ(mons[1].output_index, 1u);

    const Window win = window(1000, 300, 64, 64, "On the right");
    paint(win, 64, 64);
    CaptureTarget target;
    target.kind = 1;
    target.output_index = 1;
    auto c = ScreenCapture::create(target);
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> px;
    int cw = 0, ch = 0;
    ASSERT_TRUE(c->capture_frame(px, cw, ch));
    EXPECT_EQ(cw, 960);
    EXPECT_EQ(ch, 1080);
    EXPECT_EQ(mismatches(px, cw, 1000 - 960, 300, 64, 64), 0);
}

TEST_F(X11Capture, FactoriesFallBackOrGiveNothing) {
    struct Case {
        int kind;
        uint32_t adapter;
        bool with_window;
        bool expect_capture;
        int expect_width;  // of the first picture, 0 to skip
    };
    const Window win = window(10, 10, 150, 80, "Target");
    const Case cases[] = {
        {0, 0, false, true, 0},      // the default screen
        {1, 5, false, true, 1920},   // no such adapter: the whole screen through XGetImage
        {2, 0, false, false, 0},     // no window
        {2, 0, true, true, 150},     // the window
        {3, 0, false, false, 0},     // no such kind
    };
    for (const Case& k : cases) {
        CaptureTarget t;
        t.kind = k.kind;
        t.adapter_index = k.adapter;
        t.window = k.with_window ? win : 0;
        auto c = ScreenCapture::create(t);
        ASSERT_EQ(c != nullptr, k.expect_capture) << "kind " << k.kind;
        if (!c || !k.expect_width) continue;
        std::vector<uint8_t> px;
        int cw = 0, ch = 0;
        ASSERT_TRUE(c->capture_frame(px, cw, ch));
        EXPECT_EQ(cw, k.expect_width) << "kind " << k.kind;
        EXPECT_EQ(px.size(), static_cast<size_t>(cw) * ch * 4);
    }
}

TEST_F(X11Capture, WindowListLeavesOutNarrowShortUntitledHiddenAndToolWindows) {
    const Window listed = window(10, 10, 100, 50, "Smallest listed");
    window(10, 100, 99, 200, "Too narrow");
    window(10, 400, 300, 49, "Too short");
    window(400, 10, 300, 200, nullptr);
    const Window hidden = window(400, 300, 300, 200, "Hidden");
    const Atom hidden_state = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    XChangeProperty(d, hidden, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hidden_state), 1);
    const Window tool = window(400, 600, 300, 200, "Tool");
    const Atom utility = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
    XChangeProperty(d, tool, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&utility), 1);
    const Window unmapped = XCreateSimpleWindow(d, root, 800, 10, 300, 200, 0, 0, 0);
    XStoreName(d, unmapped, "Unmapped");
    const Window utf8 = window(800, 300, 300, 200, nullptr);
    const std::string name = "Überblick";
    XChangeProperty(d, utf8, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    XSync(d, False);

    const auto wins = enumerate_windows();
    ASSERT_EQ(wins.size(), 2u);
    EXPECT_EQ(wins[0].window, listed);
    EXPECT_EQ(wins[0].title, "Smallest listed");
    EXPECT_EQ(wins[0].width, 100);
    EXPECT_EQ(wins[0].height, 50);
    EXPECT_EQ(wins[1].window, utf8);
    EXPECT_EQ(wins[1].title, name);
}

}  // namespace
