// X errors in the real client under Xvfb: a window that is gone by the time a request names it
// is logged (or noted by the code that asked) and the client goes on, on every connection the
// process opens: SDL's own, the screen-share picker's and capture's, and the focus reader's.
// Run in the second client of the process, as the window tests run one after another: SDL puts
// back at its quit the handler it found at its start.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/app/app.h"
#include "platform/focus_signals.h"
#include "platform/x11_capture.h"
#include "platform/x11_errors.h"
#include "tests/client/app/window_test.h"

// Last: the X11 headers define names such as None.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class XErrors : public testing::Test {
protected:
    void SetUp() override {
        xvfb_ = jevtest::private_display();
        h = std::make_unique<jevtest::AppHarness>("app_x_errors");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        const std::string dir = h ? h->dir : "";
        h.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
        xvfb_.reset();
    }
    std::unique_ptr<jevtest::AppHarness> h;

private:
    std::unique_ptr<jevtest::XvfbServer> xvfb_;
};

TEST_F(XErrors, AWindowGoneMidWayIsLoggedAndTheClientGoesOn) {
    // The second client of this process.
    h->app->shutdown();
    h->app.reset();
    std::string why;
    ASSERT_TRUE(h->start(why)) << why;
    h->pump_for(100);

    // Another program's window, listed by the screen-share picker.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    const Window w = XCreateSimpleWindow(other, root, 10, 10, 320, 200, 0, 0, 0);
    XStoreName(other, w, "A window about to close");
    XMapWindow(other, w);
    XSync(other, False);
    bool listed = false;
    for (int i = 0; i < 200 && !listed; ++i) {
        for (const auto& info : quarn::platform::enumerate_windows()) listed = listed || info.window == w;
        if (!listed) SDL_Delay(10);
    }
    ASSERT_TRUE(listed) << "the picker does not list the window";

    // It closes before the share starts and before anything else asks about it.
    XDestroyWindow(other, w);
    XSync(other, False);
    quarn::platform::CaptureTarget target;
    target.kind = 2;
    target.window = w;
    target.window_title = "A window about to close";
    target.width = 320;
    target.height = 200;
    EXPECT_EQ(quarn::platform::ScreenCapture::create(target), nullptr) << "a capture of a window that is gone";
    EXPECT_EQ(quarn::platform::window_process_id(w), 0u);
    h->pump_for(50);

    // The active window as the focus reader sees it names the closed window.
    const Atom active = XInternAtom(other, "_NET_ACTIVE_WINDOW", False);
    const unsigned long id = w;
    XChangeProperty(other, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(other, False);
    const quarn::platform::FocusSignals focus = quarn::platform::read_focus_signals(0);
    EXPECT_TRUE(focus.program.empty());
    EXPECT_FALSE(focus.fullscreen);
    XDeleteProperty(other, root, active);
    XSync(other, False);

    // A request on SDL's own connection naming the closed window: logged.
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(h->app->window, &wm));
    ASSERT_EQ(wm.subsystem, SDL_SYSWM_X11);
    const uint64_t before = quarn::platform::x_errors_seen();
    XWindowAttributes attributes{};
    EXPECT_EQ(XGetWindowAttributes(wm.info.x11.display, w, &attributes), 0);
    XSync(wm.info.x11.display, False);
    EXPECT_EQ(quarn::platform::x_errors_seen(), before + 1) << "the error was not logged";
    // And on a connection of its own that nobody watches.
    XGetWindowAttributes(other, w, &attributes);
    XSync(other, False);
    EXPECT_EQ(quarn::platform::x_errors_seen(), before + 2);
    XCloseDisplay(other);

    // The client still draws and quits as usual.
    h->app->test_frame_path = h->dir + "/after_x_errors.png";
    h->app->step();
    EXPECT_TRUE(std::filesystem::exists(h->dir + "/after_x_errors.png"));
    h->app->shutdown();
    h->app.reset();
}

}  // namespace
