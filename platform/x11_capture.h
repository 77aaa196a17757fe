// Pictures of a monitor or a top-level window as 32-bit BGRA, and the lists the screen-share
// picker offers. The monitor path reads the root window through MIT-SHM and crops it to the
// XRandR monitor; the plain screen path reads the whole root with XGetImage; a window is
// either cut out of its monitor's picture or read through its Composite pixmap.
//
// Every capture object keeps its own X connection, so a stream thread may use it while the
// interface thread draws; one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn::platform {

// An X window id; 0 is no window.
using WindowHandle = unsigned long;

struct CaptureTarget {
    int kind = 0;  // 0 the default screen, 1 a monitor, 2 a window; others capture nothing
    uint32_t adapter_index = 0;
    uint32_t output_index = 0;  // the XRandR monitor's index
    std::string monitor_name;
    WindowHandle window = 0;
    std::string window_title;
    int width = 0;
    int height = 0;
};

struct MonitorInfo {
    uint32_t adapter_index = 0;
    uint32_t output_index = 0;
    std::string name;
    int width = 0;
    int height = 0;
    bool primary = false;
};

struct WindowInfo {
    WindowHandle window = 0;
    std::string title;
    int width = 0;
    int height = 0;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // True at once when already initialized; may be called again after shutdown.
    virtual bool init() = 0;
    // On true `pixels` holds width × height × 4 bytes (B, G, R, 255), rows top to bottom.
    virtual bool capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) = 0;
    virtual void shutdown() = 0;

    // The default screen, already initialized; null when nothing works.
    static std::unique_ptr<ScreenCapture> create();
    // Per target kind, already initialized; null when nothing works.
    static std::unique_ptr<ScreenCapture> create(const CaptureTarget& target);
};

std::vector<MonitorInfo> enumerate_monitors();
std::vector<WindowInfo> enumerate_windows();
// The process id a window names in _NET_WM_PID; 0 when it names none or is gone.
unsigned long window_process_id(WindowHandle window);

struct XConnection;

// One XRandR monitor of the root through MIT-SHM.
class DxgiScreenCapture : public ScreenCapture {
public:
    DxgiScreenCapture(uint32_t adapter_index, uint32_t output_index);
    ~DxgiScreenCapture() override;
    bool init() override;
    bool capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) override;
    void shutdown() override;
    // The monitor's place on the root window (valid after init).
    int origin_x() const { return x_; }
    int origin_y() const { return y_; }

private:
    struct Shm;
    uint32_t adapter_index_;
    uint32_t output_index_;
    std::unique_ptr<XConnection> x_conn_;
    std::unique_ptr<Shm> shm_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    bool initialized_ = false;
    bool retrying_ = false;
};

// The whole root window with XGetImage.
class GdiScreenCapture : public ScreenCapture {
public:
    GdiScreenCapture();
    ~GdiScreenCapture() override;
    bool init() override;
    bool capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) override;
    void shutdown() override;

private:
    std::unique_ptr<XConnection> x_conn_;
    int width_ = 0, height_ = 0;
    bool initialized_ = false;
};

// The window's rectangle cut out of the picture of the monitor it was on at init.
class DxgiWindowCapture : public ScreenCapture {
public:
    explicit DxgiWindowCapture(WindowHandle window);
    ~DxgiWindowCapture() override;
    bool init() override;
    bool capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) override;
    void shutdown() override;

private:
    WindowHandle window_;
    std::unique_ptr<XConnection> x_conn_;
    std::unique_ptr<DxgiScreenCapture> monitor_;
    int origin_x_ = 0, origin_y_ = 0;
    int crop_width_ = 0, crop_height_ = 0;
    bool initialized_ = false;
    std::vector<uint8_t> last_;
    std::vector<uint8_t> monitor_pixels_;
};

// The window's own contents through its Composite pixmap, else XGetImage of the window.
class GdiWindowCapture : public ScreenCapture {
public:
    explicit GdiWindowCapture(WindowHandle window);
    ~GdiWindowCapture() override;
    bool init() override;
    bool capture_frame(std::vector<uint8_t>& pixels, int& width, int& height) override;
    void shutdown() override;

private:
    WindowHandle window_;
    std::unique_ptr<XConnection> x_conn_;
    int width_ = 0, height_ = 0;
    bool initialized_ = false;
    bool redirected_ = false;
    std::vector<uint8_t> last_;
    int last_width_ = 0, last_height_ = 0;
};

}  // namespace quarn::platform
