#include "platform/focus_signals.h"
#include "platform/x11_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quarn::platform {

namespace {

Display* g_display = nullptr;
bool g_tried = false;

// The active window may be destroyed between two requests: its errors are noted for this
// connection (and read after each request with a reply) instead of ending the process.
bool x_error() { return x_error_on(g_display, false); }

Display* display() {
    if (!g_display && !g_tried) {
        g_tried = true;
        // The errors are noted only where the handler is in place (a program without the
        // client has none before).
        install_x_error_handler();
        g_display = XOpenDisplay(nullptr);
        watch_x_errors(g_display);
    }
    return g_display;
}

// The 32-bit items of a window property of `type`; empty when it is missing or of another kind.
std::vector<unsigned long> property(Display* d, Window w, const char* name, Atom type, long max_items) {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(d, name, False);
    if (XGetWindowProperty(d, w, atom, 0, max_items, False, type, &actual, &format, &count, &after, &data) == Success &&
        data && actual == type && format == 32) {
        // Xlib hands 32-bit items back as longs.
        const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

bool has_atom(const std::vector<unsigned long>& atoms, Atom a) {
    for (unsigned long x : atoms)
        if (x == a) return true;
    return false;
}

struct Rect {
    long left = 0, top = 0, right = 0, bottom = 0;
};

long overlap(const Rect& a, const Rect& b) {
    const long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// The monitor the window is on: the one it overlaps most, else the one nearest its centre.
Rect monitor_of(Display* d, Window root, const Rect& win) {
    Rect best{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    int event_base = 0, error_base = 0, n = 0;
    if (!XRRQueryExtension(d, &event_base, &error_base)) return best;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &n);
    if (!monitors) return best;
    long best_area = -1;
    long long best_distance = LLONG_MAX;
    const long cx = (win.left + win.right) / 2, cy = (win.top + win.bottom) / 2;
    for (int i = 0; i < n; ++i) {
        const Rect m{monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width, monitors[i].y + monitors[i].height};
        const long area = overlap(win, m);
        const long dx = cx - (m.left + m.right) / 2, dy = cy - (m.top + m.bottom) / 2;
        const long long distance = static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
        if (area > best_area || (area == best_area && area == 0 && distance < best_distance)) {
            best = m;
            best_area = area;
            best_distance = distance;
        }
    }
    XRRFreeMonitors(monitors);
    return best;
}

bool covers_its_monitor(Display* d, Window root, Window w) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, w, &wa) || x_error() || wa.width <= 0 || wa.height <= 0) return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child) || x_error()) return false;
    const Rect win{x, y, static_cast<long>(x) + wa.width, static_cast<long>(y) + wa.height};
    const Rect m = monitor_of(d, root, win);
    return win.left <= m.left && win.top <= m.top && win.right >= m.right && win.bottom >= m.bottom;
}

std::string read_small_file(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[256];
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        out.assign(buf, n);
        std::fclose(f);
    }
    return out;
}

// The program's file name: the executable's link, or the kernel's short name when the link
// belongs to another user and cannot be read.
std::string program_of(long pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string name;
    char buf[PATH_MAX];
    const ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        name.assign(buf, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
        const size_t slash = name.find_last_of('/');
        if (slash != std::string::npos) name = name.substr(slash + 1);
    } else {
        name = read_small_file(proc + "/comm");
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    }
    // One "?" for each character beyond ASCII, as for the other platform's wide names.
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        else if ((c & 0xC0) != 0x80) out += '?';
    }
    return out;
}

}  // namespace

FocusSignals read_focus_signals(unsigned long own_window) {
    FocusSignals result;
    Display* d = display();
    if (!d) return result;
    XSync(d, False);
    x_error_on(d);  // what an earlier query left
    const Window root = DefaultRootWindow(d);
    const std::vector<unsigned long> active = property(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    if (active.empty() || active[0] == None || active[0] == root || active[0] == own_window) return result;
    const Window w = active[0];

    const std::vector<unsigned long> pid = property(d, w, "_NET_WM_PID", XA_CARDINAL, 1);
    // Our own dialogs and windows count as the client itself.
    if (!pid.empty() && static_cast<pid_t>(pid[0]) == getpid()) return result;

    const std::vector<unsigned long> types = property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, 32);
    const bool desktop = has_atom(types, XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False));
    if (!desktop && !x_error()) {
        const std::vector<unsigned long> states = property(d, w, "_NET_WM_STATE", XA_ATOM, 64);
        result.fullscreen = has_atom(states, XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
        if (!result.fullscreen && !x_error()) result.fullscreen = covers_its_monitor(d, root, w);
    }
    if (x_error()) return FocusSignals{};
    if (!pid.empty() && pid[0] > 0) result.program = program_of(static_cast<long>(pid[0]));
    return result;
}

void focus_signals_shutdown() {
    if (g_display) {
        unwatch_x_errors(g_display);
        XCloseDisplay(g_display);
    }
    g_display = nullptr;
    g_tried = false;
}

}  // namespace quarn::platform
