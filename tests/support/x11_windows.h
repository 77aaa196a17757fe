// X11 pieces for tests and benchmarks on a private Xvfb: a window painted by a thread of its own,
// a screen split into two monitors, and a window manager's close request. Header-only, without
// gtest, so that the benchmarks can use it too.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace jevtest {

// A top-level window at the top left of $DISPLAY, on a connection of its own, painted by a
// thread of its own until the object goes. A class that paints it keeps it as its last member,
// so that the thread ends before anything it paints with.
class PaintedWindow {
public:
    // `pid`, when given, is the window's _NET_WM_PID: the process whose sound goes with it.
    PaintedWindow(const char* title, int width, int height, long pid = 0) {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return;
        win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, 0);
        XStoreName(d_, win_, title);
        if (pid > 0) {
            const unsigned long p = static_cast<unsigned long>(pid);
            XChangeProperty(d_, win_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&p), 1);
        }
        XMapWindow(d_, win_);
        XSync(d_, False);
    }
    ~PaintedWindow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) {
            XDestroyWindow(d_, win_);
            XCloseDisplay(d_);
        }
    }
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

    // Runs `paint` on the window's thread (when the window exists); it returns once stopping().
    void start(std::function<void()> paint) {
        if (d_) thread_ = std::thread(std::move(paint));
    }
    bool ok() const { return d_ != nullptr; }
    bool stopping() const { return stop_; }
    Display* display() const { return d_; }
    Window window() const { return win_; }

private:
    Display* d_ = nullptr;
    Window win_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The screen's left and right halves as monitors of their own (each width x height pixels and
// mm_width x mm_height millimetres), the left one primary; false unless the server then lists two.
inline bool split_into_two_monitors(Display* d, int width, int height, int mm_width, int mm_height) {
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    if (!res || res->noutput < 1) return false;
    RROutput out = res->outputs[0];
    XRRMonitorInfo left{};
    left.name = XInternAtom(d, "left", False);
    left.primary = True;
    left.x = 0, left.y = 0, left.width = width, left.height = height, left.mwidth = mm_width, left.mheight = mm_height;
    left.noutput = 1;
    left.outputs = &out;
    XRRSetMonitor(d, root, &left);
    XRRMonitorInfo right{};
    right.name = XInternAtom(d, "right", False);
    right.x = width, right.y = 0, right.width = width, right.height = height, right.mwidth = mm_width,
    right.mheight = mm_height;
    XRRSetMonitor(d, root, &right);
    XRRFreeScreenResources(res);
    XSync(d, False);
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(d, root, True, &n);
    if (m) XRRFreeMonitors(m);
    return n == 2;
}

// Sends `window` the WM_DELETE_WINDOW request a window manager sends when its close button is
// pressed; the caller flushes (or closes) `d`.
inline void send_close_request(Display* d, Window window) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &ev);
}

}  // namespace jevtest
