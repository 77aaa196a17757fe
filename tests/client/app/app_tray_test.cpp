// The tray icon against a stand-in tray host on a display of the test's own, and its badge.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "client/app/system_tray.h"
#include "core/paths.h"
#include "platform/tray.h"
#include "platform/tray_x11.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

// Last: X11's macros (None, Bool, ...) would clash with the client's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Owns the tray selection of screen 0, as a panel's tray would.
class FakeTrayHost {
public:
    FakeTrayHost() {
        display = XOpenDisplay(nullptr);
        if (!display) return;
        selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
        opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, selection, window, CurrentTime);
        XSync(display, False);
    }
    ~FakeTrayHost() {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    // Whether a dock request for `want` arrives within `ms` (an idle machine's figure); requests
    // for other windows are passed over.
    bool wait_for_dock(unsigned long want, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(ms));
        for (;;) {
            while (XPending(display)) {
                XEvent ev;
                XNextEvent(display, &ev);
                if (ev.type == ClientMessage && ev.xclient.message_type == opcode && ev.xclient.data.l[1] == 0 &&
                    static_cast<unsigned long>(ev.xclient.data.l[2]) == want)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    Display* display = nullptr;
    Atom selection = 0, opcode = 0;
    Window window = 0;
};

bool red(const std::vector<uint8_t>& px, int side, int x, int y) {
    const uint8_t* p = &px[(static_cast<size_t>(y) * side + x) * 4];
    return p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255;
}

}  // namespace

// On the shared test display another test's tray host or icon would take part, and a server
// that resets when its last client leaves (as xvfb-run's does) refuses the connections made
// while it resets: a test that closes its only connection and opens another fails now and then.
// A private display never resets and has no tray host but the test's.
TEST(Tray, WithoutATrayHostItIsUnavailableAndWithOneItDocks) {
    jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb (scripts/setup installs it)";
    // The X11 tray alone, even where the desktop's session bus has a StatusNotifierItem watcher.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    // The icon comes from the resources directory wherever the working directory is.
    const std::string dir = jevtest::make_temp_dir("tray");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    {
        quarn::client::SystemTray tray;
        EXPECT_FALSE(tray.init(nullptr));
        EXPECT_FALSE(tray.initialised);
        tray.set_unread_count(3);  // no icon: nothing to do, nothing breaks
        tray.process_events();
    }
    FakeTrayHost host;
    ASSERT_NE(host.display, nullptr);
    quarn::client::SystemTray tray;
    ASSERT_TRUE(tray.init(nullptr)) << "no icon from " << quarn::get_resources_dir() << "/assets, or the display refused a connection";
    EXPECT_TRUE(tray.initialised);
    const unsigned long ours = quarn::platform::tray_window_id(tray.platform_part);
    EXPECT_NE(ours, 0ul);
    EXPECT_TRUE(host.wait_for_dock(ours, 2000));
    tray.set_unread_count(12);
    EXPECT_EQ(tray.unread_count, 12u);
    tray.shutdown();
    EXPECT_FALSE(tray.initialised);
    tray.shutdown();
}

// The size hints the icon window asks for, as a toolkit tray host reads them.
std::pair<int, int> asked_size(Display* d, unsigned long w) {
    XSizeHints hints{};
    long supplied = 0;
    XSync(d, False);
    if (!XGetWMNormalHints(d, w, &hints, &supplied) || !(hints.flags & PMinSize)) return {0, 0};
    return {hints.min_width, hints.min_height};
}

TEST(Tray, TheIconAsksForASquareAndTakesTheHostsHeight) {
    jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb (scripts/setup installs it)";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    FakeTrayHost host;
    ASSERT_NE(host.display, nullptr);
    quarn::client::SystemTray tray;
    ASSERT_TRUE(tray.init(nullptr));
    const unsigned long ours = quarn::platform::tray_window_id(tray.platform_part);
    ASSERT_TRUE(host.wait_for_dock(ours, 2000));
    EXPECT_EQ(asked_size(host.display, ours), std::make_pair(16, 16)) << "without hints a tray gives one pixel";
    // A panel 30 pixels high gives the icon its height and the width it asked for.
    XResizeWindow(host.display, ours, 16, 30);
    XSync(host.display, False);
    std::pair<int, int> asked;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(2000));
    while ((asked = asked_size(host.display, ours)) != std::make_pair(30, 30) && std::chrono::steady_clock::now() < until) {
        tray.process_events();
        usleep(10000);
    }
    EXPECT_EQ(asked, std::make_pair(30, 30));
    tray.shutdown();
}

TEST(Tray, TheMenuOpensByTheIcon) {
    using quarn::platform::tray_menu_origin;
    struct Case {
        int x, y;  // the icon's place, 24 square
        int want_x, want_y;
    } cases[] = {
        {100, 0, 100, 24},        // a panel at the top: under the icon
        {100, 1056, 100, 1007},   // at the bottom: above it
        {1900, 0, 1790, 24},      // at the right edge: kept on the screen
    };
    for (const Case& c : cases) {
        const auto o = tray_menu_origin(c.x, c.y, 24, 24, 130, 49, 1920, 1080);
        EXPECT_EQ(o.x, c.want_x) << c.x << "," << c.y;
        EXPECT_EQ(o.y, c.want_y) << c.x << "," << c.y;
    }
}

TEST(Tray, BadgeShowsTheDigitOrNinePlus) {
    int side = 0;
    const auto plain = quarn::client::SystemTray::create_tray_icon(0, side);
    ASSERT_EQ(side, 16) << "the 16-pixel icon is expected beside the program";
    const auto one = quarn::client::SystemTray::create_tray_icon(7, side);
    const auto many = quarn::client::SystemTray::create_tray_icon(10, side);
    // Disc of radius 4 centred at (11, 4); the rectangle spans columns 7-15, rows 0-6.
    EXPECT_FALSE(red(plain, 16, 11, 1));
    EXPECT_TRUE(red(one, 16, 11, 0));
    EXPECT_TRUE(red(one, 16, 15, 4));
    EXPECT_FALSE(red(one, 16, 6, 4));
    EXPECT_TRUE(red(many, 16, 7, 0));
    EXPECT_TRUE(red(many, 16, 15, 6));
    EXPECT_FALSE(red(many, 16, 7, 7));
    // "9+": glyph 9 at column 8, plus at column 12; the plus's centre row is white.
    const uint8_t* p = &many[(static_cast<size_t>(3) * 16 + 13) * 4];
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 255);
}

