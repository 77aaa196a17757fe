#include "platform/x11_capture.h"
#include "platform/x11_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quarn::platform {

namespace {

// Picture of a 32-bit ZPixmap image as BGRA with alpha 255.
bool image_to_bgra(const XImage* img, int sx, int sy, int w, int h, std::vector<uint8_t>& out) {
    if (!img || img->bits_per_pixel != 32 || img->byte_order != LSBFirst) return false;
    out.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(sy + y) * img->bytes_per_line +
                          static_cast<size_t>(sx) * 4;
        uint8_t* dst = out.data() + static_cast<size_t>(y) * w * 4;
        std::memcpy(dst, src, static_cast<size_t>(w) * 4);
        for (int x = 0; x < w; ++x) dst[x * 4 + 3] = 255;
    }
    return true;
}

struct MonitorRect {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

std::vector<MonitorRect> monitors_of(Display* d) {
    std::vector<MonitorRect> out;
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    if (mons) {
        for (int i = 0; i < n; ++i) {
            MonitorRect m;
            if (char* name = XGetAtomName(d, mons[i].name)) {
                m.name.assign(name, strnlen(name, 127));
                XFree(name);
            }
            m.x = mons[i].x;
            m.y = mons[i].y;
            m.width = mons[i].width;
            m.height = mons[i].height;
            m.primary = mons[i].primary;
            out.push_back(m);
        }
        XRRFreeMonitors(mons);
    }
    if (out.empty()) {
        // No RandR: the screen is the one monitor.
        const int s = DefaultScreen(d);
        out.push_back({"screen", 0, 0, DisplayWidth(d, s), DisplayHeight(d, s), true});
    }
    if (std::none_of(out.begin(), out.end(), [](const MonitorRect& m) { return m.primary; }))
        for (auto& m : out) m.primary = m.x == 0 && m.y == 0;
    return out;
}

std::vector<unsigned long> long_property(Display* d, Window w, Atom name, Atom type, long max_items) {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, max_items, False, type, &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (actual == type && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            out.assign(items, items + count);
        }
        XFree(data);
    }
    return out;
}

std::string text_property(Display* d, Window w, Atom name, Atom type) {
    std::string out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 256, False, type, &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return out;
}

}  // namespace

// One private connection, whose errors are noted for it for its life.
struct XConnection {
    Display* d = nullptr;
    // A window may close between two requests on it: its errors are expected here.
    // The handler is put in place again with each connection: a library that started after the
    // client's may have put back the one it found (SDL does at its quit), and a program without
    // the client (a test) has none before.
    XConnection() {
        static std::once_flag once;
        std::call_once(once, [] { XInitThreads(); });
        install_x_error_handler();
        d = XOpenDisplay(nullptr);
        watch_x_errors(d);
    }
    ~XConnection() {
        if (!d) return;
        unwatch_x_errors(d);
        XCloseDisplay(d);
    }
    // Waits for the server to answer what was sent; true when an error came back since the
    // last call.
    bool failed() {
        XSync(d, False);
        return x_error_on(d);
    }
    // The window's rectangle on the root; false when it is gone.
    bool window_rect(Window w, int& x, int& y, int& width, int& height, bool* viewable = nullptr) {
        XWindowAttributes a{};
        const Status ok = XGetWindowAttributes(d, w, &a);
        if (failed() || !ok) return false;
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
        if (failed()) return false;
        x = rx - a.border_width;
        y = ry - a.border_width;
        width = a.width + 2 * a.border_width;
        height = a.height + 2 * a.border_width;
        if (viewable) *viewable = a.map_state == IsViewable;
        return true;
    }
};

// ---------------------------------------------------------------- monitor through MIT-SHM

struct DxgiScreenCapture::Shm {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    bool attached = false;
};

DxgiScreenCapture::DxgiScreenCapture(uint32_t adapter_index, uint32_t output_index)
    : adapter_index_(adapter_index), output_index_(output_index) {}
DxgiScreenCapture::~DxgiScreenCapture() { shutdown(); }

bool DxgiScreenCapture::init() {
    if (initialized_) return true;
    x_conn_ = std::make_unique<XConnection>();
    Display* d = x_conn_->d;
    if (!d) {
        std::fprintf(stderr, "[ScreenCapture] Cannot open the X display\n");
        x_conn_.reset();
        return false;
    }
    if (!XShmQueryExtension(d)) {
        std::fprintf(stderr, "[ScreenCapture] MIT-SHM not available\n");
        x_conn_.reset();
        return false;
    }
    const auto mons = monitors_of(d);
    if (adapter_index_ != 0) {
        std::fprintf(stderr, "[ScreenCapture] EnumAdapters(%d) failed\n", static_cast<int>(adapter_index_));
        x_conn_.reset();
        return false;
    }
    if (output_index_ >= mons.size()) {
        std::fprintf(stderr, "[ScreenCapture] EnumOutputs(%d) failed\n", static_cast<int>(output_index_));
        x_conn_.reset();
        return false;
    }
    const MonitorRect& m = mons[output_index_];
    const int s = DefaultScreen(d);
    // The part of the monitor that lies on the root window.
    x_ = std::max(0, m.x);
    y_ = std::max(0, m.y);
    width_ = std::min(m.x + m.width, DisplayWidth(d, s)) - x_;
    height_ = std::min(m.y + m.height, DisplayHeight(d, s)) - y_;
    if (width_ <= 0 || height_ <= 0) {
        std::fprintf(stderr, "[ScreenCapture] EnumOutputs(%d) failed\n", static_cast<int>(output_index_));
        x_conn_.reset();
        return false;
    }
    shm_ = std::make_unique<Shm>();
    shm_->image = XShmCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap, nullptr,
                                  &shm_->info, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (!shm_->image || shm_->image->bits_per_pixel != 32) {
        std::fprintf(stderr, "[ScreenCapture] XShmCreateImage failed\n");
        shutdown();
        return false;
    }
    shm_->info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shm_->image->bytes_per_line) * height_, IPC_CREAT | 0600);
    if (shm_->info.shmid < 0) {
        std::fprintf(stderr, "[ScreenCapture] shmget failed\n");
        shutdown();
        return false;
    }
    shm_->info.shmaddr = shm_->image->data = static_cast<char*>(shmat(shm_->info.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have detached, even after a crash.
    shmctl(shm_->info.shmid, IPC_RMID, nullptr);
    if (shm_->info.shmaddr == reinterpret_cast<char*>(-1)) {
        shm_->info.shmaddr = shm_->image->data = nullptr;
        std::fprintf(stderr, "[ScreenCapture] shmat failed\n");
        shutdown();
        return false;
    }
    shm_->info.readOnly = False;
    if (!XShmAttach(d, &shm_->info) || x_conn_->failed()) {
        std::fprintf(stderr, "[ScreenCapture] XShmAttach failed\n");
        shutdown();
        return false;
    }
    shm_->attached = true;
    initialized_ = true;
    std::printf("[ScreenCapture] DXGI initialized: adapter=%d output=%d %dx%d\n", static_cast<int>(adapter_index_),
                static_cast<int>(output_index_), width_, height_);
    return true;
}

bool DxgiScreenCapture::capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) {
    if (!initialized_ || !shm_) return false;
    const Bool ok = XShmGetImage(x_conn_->d, DefaultRootWindow(x_conn_->d), shm_->image, x_, y_, AllPlanes);
    if (!ok || x_conn_->failed()) {
        // The screen changed under us (a new mode): set up once more and try again.
        if (retrying_) return false;
        shutdown();
        if (!init()) return false;
        retrying_ = true;
        const bool again = capture_frame(pixels, width, height);
        retrying_ = false;
        return again;
    }
    if (!image_to_bgra(shm_->image, 0, 0, width_, height_, pixels)) return false;
    width = width_;
    height = height_;
    return true;
}

void DxgiScreenCapture::shutdown() {
    if (shm_) {
        if (shm_->attached) {
            XShmDetach(x_conn_->d, &shm_->info);
            XSync(x_conn_->d, False);
        }
        if (shm_->image) {
            shm_->image->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(shm_->image);
        }
        if (shm_->info.shmaddr) shmdt(shm_->info.shmaddr);
        shm_.reset();
    }
    x_conn_.reset();
    initialized_ = false;
}

// ---------------------------------------------------------------- whole root with XGetImage

GdiScreenCapture::GdiScreenCapture() = default;
GdiScreenCapture::~GdiScreenCapture() { shutdown(); }

bool GdiScreenCapture::init() {
    if (initialized_) return true;
    x_conn_ = std::make_unique<XConnection>();
    if (!x_conn_->d) {
        std::fprintf(stderr, "[ScreenCapture] Cannot open the X display\n");
        x_conn_.reset();
        return false;
    }
    const int s = DefaultScreen(x_conn_->d);
    width_ = DisplayWidth(x_conn_->d, s);
    height_ = DisplayHeight(x_conn_->d, s);
    initialized_ = true;
    std::printf("[ScreenCapture] GDI initialized: %dx%d\n", width_, height_);
    return true;
}

bool GdiScreenCapture::capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) {
    if (!initialized_) return false;
    Display* d = x_conn_->d;
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                            AllPlanes, ZPixmap);
    const bool failed = x_conn_->failed();
    bool ok = false;
    if (img && !failed) ok = image_to_bgra(img, 0, 0, width_, height_, pixels);
    if (img) XDestroyImage(img);
    if (!ok) return false;
    width = width_;
    height = height_;
    return true;
}

void GdiScreenCapture::shutdown() {
    x_conn_.reset();
    initialized_ = false;
}

// ---------------------------------------------------------------- window cut from its monitor

DxgiWindowCapture::DxgiWindowCapture(WindowHandle window) : window_(window) {}
DxgiWindowCapture::~DxgiWindowCapture() { shutdown(); }

bool DxgiWindowCapture::init() {
    if (initialized_) return true;
    x_conn_ = std::make_unique<XConnection>();
    int x = 0, y = 0, w = 0, h = 0;
    if (!x_conn_->d || !window_ || !x_conn_->window_rect(window_, x, y, w, h)) {
        std::fprintf(stderr, "[ScreenCapture] Invalid window handle for DXGI window capture\n");
        x_conn_.reset();
        return false;
    }
    // The monitor the window overlaps most, else the first.
    const auto mons = monitors_of(x_conn_->d);
    size_t best = mons.size();
    long best_area = -1;
    for (size_t i = 0; i < mons.size(); ++i) {
        const long ow = std::min(x + w, mons[i].x + mons[i].width) - std::max(x, mons[i].x);
        const long oh = std::min(y + h, mons[i].y + mons[i].height) - std::max(y, mons[i].y);
        const long area = ow > 0 && oh > 0 ? ow * oh : 0;
        if (area > best_area) {
            best_area = area;
            best = i;
        }
    }
    if (best == mons.size()) {
        std::fprintf(stderr, "[ScreenCapture] Could not find DXGI output for window's monitor\n");
        x_conn_.reset();
        return false;
    }
    monitor_ = std::make_unique<DxgiScreenCapture>(0, static_cast<uint32_t>(best));
    if (!monitor_->init()) {
        std::fprintf(stderr, "[ScreenCapture] DXGI desktop capture init failed for window capture\n");
        monitor_.reset();
        x_conn_.reset();
        return false;
    }
    origin_x_ = monitor_->origin_x();
    origin_y_ = monitor_->origin_y();
    if (w <= 0 || h <= 0) {
        std::fprintf(stderr, "[ScreenCapture] Window has zero size\n");
        monitor_.reset();
        x_conn_.reset();
        return false;
    }
    initialized_ = true;
    std::printf("[ScreenCapture] DXGI window capture initialized: %dx%d\n", w, h);
    return true;
}

bool DxgiWindowCapture::capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) {
    if (!initialized_ || !monitor_) return false;
    int x = 0, y = 0, w = 0, h = 0;
    bool viewable = false;
    if (!x_conn_->window_rect(window_, x, y, w, h, &viewable)) return false;
    auto last = [&] {
        if (last_.empty()) return false;
        pixels = last_;
        width = crop_width_;
        height = crop_height_;
        return true;
    };
    if (w <= 0 || h <= 0 || !viewable) return last();
    int mw = 0, mh = 0;
    if (!monitor_->capture_frame(monitor_pixels_, mw, mh)) return last();
    const int x0 = std::max(0, x - origin_x_), x1 = std::min(mw, x + w - origin_x_);
    const int y0 = std::max(0, y - origin_y_), y1 = std::min(mh, y + h - origin_y_);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return last();
    crop_width_ = x1 - x0;
    crop_height_ = y1 - y0;
    last_.resize(static_cast<size_t>(crop_width_) * crop_height_ * 4);
    for (int row = 0; row < crop_height_; ++row)
        std::memcpy(last_.data() + static_cast<size_t>(row) * crop_width_ * 4,
                    monitor_pixels_.data() + (static_cast<size_t>(y0 + row) * mw + x0) * 4,
                    static_cast<size_t>(crop_width_) * 4);
    pixels = last_;
    width = crop_width_;
    height = crop_height_;
    return true;
}

void DxgiWindowCapture::shutdown() {
    monitor_.reset();
    x_conn_.reset();
    initialized_ = false;
    last_.clear();
}

// ---------------------------------------------------------------- window through Composite

GdiWindowCapture::GdiWindowCapture(WindowHandle window) : window_(window) {}
GdiWindowCapture::~GdiWindowCapture() { shutdown(); }

bool GdiWindowCapture::init() {
    if (initialized_) return true;
    x_conn_ = std::make_unique<XConnection>();
    Display* d = x_conn_->d;
    XWindowAttributes a{};
    if (!d || !window_ || !XGetWindowAttributes(d, window_, &a) || x_conn_->failed()) {
        std::fprintf(stderr, "[ScreenCapture] Invalid window handle\n");
        x_conn_.reset();
        return false;
    }
    if (a.width <= 0 || a.height <= 0) {
        std::fprintf(stderr, "[ScreenCapture] Window has zero size\n");
        x_conn_.reset();
        return false;
    }
    width_ = a.width;
    height_ = a.height;
    // An automatic redirect keeps the window drawn on screen and gives it a pixmap of its own,
    // which holds its contents even where other windows cover it.
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XCompositeQueryExtension(d, &event_base, &error_base) && XCompositeQueryVersion(d, &major, &minor) &&
        (major > 0 || minor >= 2)) {
        XCompositeRedirectWindow(d, window_, CompositeRedirectAutomatic);
        redirected_ = !x_conn_->failed();
    }
    initialized_ = true;
    std::printf("[ScreenCapture] GDI Window capture initialized: %dx%d\n", width_, height_);
    return true;
}

bool GdiWindowCapture::capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) {
    if (!initialized_) return false;
    Display* d = x_conn_->d;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window_, &a) || x_conn_->failed()) return false;
    if (a.width <= 0 || a.height <= 0 || a.map_state != IsViewable) {
        if (last_.empty()) return false;
        pixels = last_;
        width = last_width_;
        height = last_height_;
        return true;
    }
    width_ = a.width;
    height_ = a.height;
    XImage* img = nullptr;
    if (redirected_) {
        const Pixmap pm = XCompositeNameWindowPixmap(d, window_);
        if (!x_conn_->failed() && pm) {
            img = XGetImage(d, pm, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes, ZPixmap);
            if (x_conn_->failed() && img) {
                XDestroyImage(img);
                img = nullptr;
            }
        }
        if (pm) XFreePixmap(d, pm);
        x_conn_->failed();
    }
    if (!img) {
        img = XGetImage(d, window_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes,
                        ZPixmap);
        if (x_conn_->failed() && img) {
            XDestroyImage(img);
            img = nullptr;
        }
    }
    if (!img) return false;
    const bool ok = image_to_bgra(img, 0, 0, width_, height_, last_);
    XDestroyImage(img);
    if (!ok) return false;
    last_width_ = width_;
    last_height_ = height_;
    pixels = last_;
    width = width_;
    height = height_;
    return true;
}

void GdiWindowCapture::shutdown() {
    if (x_conn_ && redirected_ && x_conn_->d) {
        XCompositeUnredirectWindow(x_conn_->d, window_, CompositeRedirectAutomatic);
        x_conn_->failed();
    }
    redirected_ = false;
    x_conn_.reset();
    initialized_ = false;
    last_.clear();
}

// ---------------------------------------------------------------- factories and lists

std::unique_ptr<ScreenCapture> ScreenCapture::create() {
    auto dxgi = std::make_unique<DxgiScreenCapture>(0, 0);
    if (dxgi->init()) return dxgi;
    std::fprintf(stderr, "[ScreenCapture] DXGI failed, falling back to GDI\n");
    auto gdi = std::make_unique<GdiScreenCapture>();
    if (gdi->init()) return gdi;
    std::fprintf(stderr, "[ScreenCapture] All capture methods failed\n");
    return nullptr;
}

std::unique_ptr<ScreenCapture> ScreenCapture::create(const CaptureTarget& target) {
    switch (target.kind) {
        case 0:
            return create();
        case 1: {
            auto dxgi = std::make_unique<DxgiScreenCapture>(target.adapter_index, target.output_index);
            if (dxgi->init()) return dxgi;
            std::fprintf(stderr, "[ScreenCapture] DXGI failed for monitor %d:%d, trying GDI fallback\n",
                         static_cast<int>(target.adapter_index), static_cast<int>(target.output_index));
            auto gdi = std::make_unique<GdiScreenCapture>();
            if (gdi->init()) return gdi;
            std::fprintf(stderr, "[ScreenCapture] GDI fallback also failed\n");
            return nullptr;
        }
        case 2: {
            if (!target.window) {
                std::fprintf(stderr, "[ScreenCapture] Null window handle\n");
                return nullptr;
            }
            auto dxgi = std::make_unique<DxgiWindowCapture>(target.window);
            if (dxgi->init()) return dxgi;
            auto gdi = std::make_unique<GdiWindowCapture>(target.window);
            if (gdi->init()) return gdi;
            std::fprintf(stderr, "[ScreenCapture] Window capture failed\n");
            return nullptr;
        }
        default:
            return nullptr;
    }
}

std::vector<MonitorInfo> enumerate_monitors() {
    std::vector<MonitorInfo> out;
    XConnection x;
    if (!x.d) return out;
    const auto mons = monitors_of(x.d);
    for (size_t i = 0; i < mons.size(); ++i)
        out.push_back({0, static_cast<uint32_t>(i), mons[i].name, mons[i].width, mons[i].height, mons[i].primary});
    return out;
}

unsigned long window_process_id(WindowHandle window) {
    XConnection x;
    if (!x.d || !window) return 0;
    const auto pid = long_property(x.d, window, XInternAtom(x.d, "_NET_WM_PID", False), XA_CARDINAL, 1);
    x.failed();
    return pid.empty() ? 0 : pid.front();
}

std::vector<WindowInfo> enumerate_windows() {
    std::vector<WindowInfo> out;
    XConnection x;
    Display* d = x.d;
    if (!d) return out;
    const Window root = DefaultRootWindow(d);
    std::vector<unsigned long> windows = long_property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 4096);
    if (windows.empty()) {
        // Without a window manager the top-level windows are the root's children.
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, root, &r, &parent, &children, &n) && children) {
            windows.assign(children, children + n);
            XFree(children);
        }
    }
    const Atom wm_state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    const Atom wm_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // Types of windows that are no application's main or dialog window.
    std::vector<Atom> tool_types;
    for (const char* t : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                          "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH",
                          "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                          "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                          "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"})
        tool_types.push_back(XInternAtom(d, t, False));
    for (unsigned long w : windows) {
        int wx = 0, wy = 0, ww = 0, wh = 0;
        bool viewable = false;
        if (!x.window_rect(w, wx, wy, ww, wh, &viewable) || !viewable) continue;
        const auto states = long_property(d, w, wm_state, XA_ATOM, 64);
        if (std::find(states.begin(), states.end(), hidden) != states.end()) continue;
        const auto types = long_property(d, w, wm_type, XA_ATOM, 16);
        if (!types.empty() && std::find(tool_types.begin(), tool_types.end(), types.front()) != tool_types.end()) continue;
        std::string title = text_property(d, w, net_name, utf8);
        if (title.empty()) title = text_property(d, w, XA_WM_NAME, XA_STRING);
        x.failed();
        if (title.empty()) continue;
        if (ww < 100 || wh < 50) continue;
        if (title.size() > 255) title.resize(255);
        out.push_back({w, title, ww, wh});
    }
    return out;
}

}  // namespace quarn::platform
