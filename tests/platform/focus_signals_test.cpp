// The focus query against real X windows, each test on an X server of its own so that the root
// window's properties it sets are seen by nobody else.
#include "platform/focus_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/subprocess.h"
#include "tests/support/test_support.h"

// Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using quarn::platform::FocusSignals;
using quarn::platform::read_focus_signals;

// Runs the focus query against windows and properties that the tests set up themselves, as no
// window manager is started. SetUp starts the server, points DISPLAY at it and opens the
// connection d. The tests then make a window, set its properties and call activate last, because
// that is where the requests are synced to the server before the query looks. SetUp can skip part
// way and TearDown still runs, so the fields start out empty and are checked before use.
class FocusSignalsTest : public testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/Xvfb";
        // Xvfb picks a free display and names it on the descriptor once it accepts clients.
        const jevtest::TiedCommand c =
            jevtest::tied("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"});
        if (!xvfb.spawn_with_pipe(c.program, c.arguments))
            GTEST_SKIP() << "Xvfb did not start";
        std::string out;
        char buf[64];
        // The name may arrive in pieces, so reading goes on until the newline: "42\n" gives the
        // display ":42". A result of zero or less means no name will come.
        while (out.find('\n') == std::string::npos) {
            const int n = xvfb.read_stdout(buf, sizeof buf);
            if (n <= 0) GTEST_SKIP() << "Xvfb named no display";
            out.append(buf, static_cast<size_t>(n));
        }
        const std::string name = ":" + out.substr(0, out.find('\n'));
        old_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", name.c_str(), 1);
        quarn::platform::focus_signals_shutdown();
        d = XOpenDisplay(name.c_str());
        ASSERT_NE(d, nullptr);
        root = DefaultRootWindow(d);
        dir = jevtest::make_temp_dir("focus_signals");
    }
    void TearDown() override {
        quarn::platform::focus_signals_shutdown();
        // Closed while the server still runs: Xlib ends the whole process by default when it finds
        // its connection lost.
        if (d) XCloseDisplay(d);
        for (auto& c : children) c->reset();
        // Asked to end, the server removes its socket and lock file.
        if (xvfb.get_pid() > 0) kill(xvfb.get_pid(), SIGTERM);
        // Waits at most 300 times 10 ms, about 3 seconds, before the reset.
        for (int i = 0; i < 300 && xvfb.is_running(); ++i) usleep(10000);
        xvfb.reset();
        if (!old_display.empty()) setenv("DISPLAY", old_display.c_str(), 1);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    Atom atom(const char* name) { return XInternAtom(d, name, False); }

    Window window(int x, int y, int w, int h) {
        const Window win = XCreateSimpleWindow(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, 0);
        XMapWindow(d, win);
        return win;
    }
    // Xlib takes data of format 32 as an array of long, even where long has 64 bits, so the value
    // must be a long and not a 32-bit integer.
    void set_cardinal(Window w, const char* name, long value) {
        XChangeProperty(d, w, atom(name), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    }
    void set_atom(Window w, const char* name, const char* value) {
        long a = static_cast<long>(atom(value));
        XChangeProperty(d, w, atom(name), XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&a), 1);
    }
    // Names the window on the root as a window manager would. XSync waits until the server has
    // handled everything sent on d so far, so the window and the properties set before it are in
    // place too.
    void activate(Window w) {
        long id = static_cast<long>(w);
        XChangeProperty(d, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
        XSync(d, False);
    }
    // A running program under `name`: a copy of sleep, so that its executable has that name.
    int program(const std::string& name) {
        const std::string path = dir + "/" + name;
        std::filesystem::copy_file("/bin/sleep", path);
        auto child = std::make_unique<quarn::Subprocess>();
        // Not an ASSERT, which needs a function returning void. The 60 seconds keep the program
        // running while the test looks at it.
        EXPECT_TRUE(child->spawn(path, {"60"}));
        const int pid = child->get_pid();
        // The fixture owns the child from here, so it outlives this call and is let go in
        // TearDown.
        children.push_back(std::move(child));
        return pid;
    }

    quarn::Subprocess xvfb;
    std::vector<std::unique_ptr<quarn::Subprocess>> children;
    std::string old_display, dir;
    Display* d = nullptr;
    Window root = 0;
};

TEST_F(FocusSignalsTest, NamesTheActiveWindowsProgramLowerCasedWithOneMarkPerWideCharacter) {
    const Window w = window(10, 10, 300, 200);
    // The two bytes C3 84 are one character in UTF-8, so a single question mark is expected for
    // them: seven bytes in, the six of "game?x" out.
    set_cardinal(w, "_NET_WM_PID", program("Game\xC3\x84x"));
    activate(w);
    FocusSignals f;
    // The child's executable link is there once exec has run.
    for (int i = 0; i < 200 && f.program != "game?x"; ++i) {
        f = read_focus_signals(0);
        // With 200 rounds of 10 ms the wait is bounded at about 2 seconds plus the queries; the
        // checks below then report what was last seen.
        usleep(10000);
    }
    EXPECT_EQ(f.program, "game?x");
    EXPECT_FALSE(f.fullscreen);
}

TEST_F(FocusSignalsTest, FullScreenByWindowStateOrByCoveringItsMonitor) {
    struct Case {
        const char* what;
        int x, y, w, h;
        const char* state;
        const char* type;
        bool fullscreen;
    };
    // The screen is 1280x720. The larger window runs from -5 to 1295 across and to 735 down, so it
    // covers every edge, while a width of 1279 leaves the last column bare. The desktop window has
    // the same geometry as the exact fit, so only its type makes the difference.
    const Case cases[] = {
        {"small window in the full-screen state", 20, 20, 200, 100, "_NET_WM_STATE_FULLSCREEN", nullptr, true},
        {"small window, other state", 20, 20, 200, 100, "_NET_WM_STATE_MAXIMIZED_VERT", nullptr, false},
        {"covers the screen exactly", 0, 0, 1280, 720, nullptr, nullptr, true},
        {"larger than the screen", -5, -5, 1300, 740, nullptr, nullptr, true},
        {"one pixel short", 0, 0, 1279, 720, nullptr, nullptr, false},
        {"a desktop window covering the screen", 0, 0, 1280, 720, nullptr, "_NET_WM_WINDOW_TYPE_DESKTOP", false},
    };
    for (const Case& c : cases) {
        const Window w = window(c.x, c.y, c.w, c.h);
        // A null state or type leaves that property unset, so the geometry decides alone.
        if (c.state) set_atom(w, "_NET_WM_STATE", c.state);
        if (c.type) set_atom(w, "_NET_WM_WINDOW_TYPE", c.type);
        activate(w);
        EXPECT_EQ(read_focus_signals(0).fullscreen, c.fullscreen) << c.what;
        XDestroyWindow(d, w);
    }
}

TEST_F(FocusSignalsTest, CoveringOneOfTwoMonitorsIsFullScreen) {
    int eb = 0, errb = 0, major = 0, minor = 0;
    // Monitor objects came with RandR 1.5. The version is folded into one number for the
    // comparison: 1.5 gives 105 and passes, 1.4 gives 104 and skips.
    if (!XRRQueryExtension(d, &eb, &errb) || !XRRQueryVersion(d, &major, &minor) || major * 100 + minor < 105)
        GTEST_SKIP() << "the X server has no RandR 1.5 monitors";
    // Two monitors side by side on the one screen.
    const char* names[2] = {"LEFT", "RIGHT"};
    for (int i = 0; i < 2; ++i) {
        XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
        m->name = atom(names[i]);
        // LEFT spans 0 to 639 and RIGHT 640 to 1279.
        m->x = i * 640;
        m->y = 0;
        m->width = 640;
        m->height = 720;
        m->mwidth = 160;
        m->mheight = 180;
        XRRSetMonitor(d, root, m);
        XRRFreeMonitors(m);
    }
    XSync(d, False);
    int n = 0;
    // Reads the monitors back, since the test means nothing unless the server really holds both.
    XRRMonitorInfo* list = XRRGetMonitors(d, root, True, &n);
    if (list) XRRFreeMonitors(list);
    if (n < 2) GTEST_SKIP() << "the X server kept " << n << " monitor(s)";

    const Window right = window(640, 0, 640, 720);
    activate(right);
    EXPECT_TRUE(read_focus_signals(0).fullscreen);
    // As large as one monitor but spanning 320 to 959, so it covers neither: size alone must not
    // count.
    const Window straddling = window(320, 0, 640, 720);
    activate(straddling);
    EXPECT_FALSE(read_focus_signals(0).fullscreen);
}

TEST_F(FocusSignalsTest, OwnWindowOwnProcessAndMissingWindowsGiveNothing) {
    // Full-screen by state and by size at once, so only the id passed to the query can rule it
    // out.
    const Window own = window(0, 0, 1280, 720);
    set_atom(own, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
    activate(own);
    FocusSignals f = read_focus_signals(own);
    EXPECT_FALSE(f.fullscreen);
    EXPECT_EQ(f.program, "");

    // Another window of this very process, a dialog for instance.
    const Window dialog = window(0, 0, 1280, 720);
    // Here the id differs from the one passed, so the process id is what must rule the window out.
    set_cardinal(dialog, "_NET_WM_PID", getpid());
    activate(dialog);
    f = read_focus_signals(own);
    EXPECT_FALSE(f.fullscreen);
    EXPECT_EQ(f.program, "");

    // No active window, then one that no longer exists: nothing, and no X error ends us.
    XDeleteProperty(d, root, atom("_NET_ACTIVE_WINDOW"));
    XSync(d, False);
    EXPECT_FALSE(read_focus_signals(own).fullscreen);
    const Window gone = window(0, 0, 1280, 720);
    activate(gone);
    XDestroyWindow(d, gone);
    // The window must be gone before the query runs. The root property still names it, so the
    // query meets a dead id, and Xlib's default handler would exit the process on the resulting
    // error.
    XSync(d, False);
    f = read_focus_signals(own);
    EXPECT_FALSE(f.fullscreen);
    EXPECT_EQ(f.program, "");
}

}  // namespace
