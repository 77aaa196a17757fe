// The "Select Screen Source" popup: a monitor from one tab or a top-level window from the
// other. On the frame "Share" takes effect, `render` returns true and `target` holds the choice.
#pragma once

#include <string>
#include <vector>

#include "platform/x11_capture.h"

namespace quarn::client {

using platform::CaptureTarget;
using platform::MonitorInfo;
using platform::WindowInfo;

class ScreenSharePicker {
public:
    // Refills both lists, forgets the last choice and opens the popup on the next render.
    void open();
    // Main thread, every frame while open; true only on the frame in which "Share" took effect.
    bool render();
    bool is_open() const { return open_; }

    // The row label of a window: titles over 60 characters are cut to 57 and "...".
    static std::string window_label(const WindowInfo& w, bool* shortened = nullptr);
    static std::string monitor_label(int position, const MonitorInfo& m);

    CaptureTarget target;

private:
    bool open_ = false;
    bool open_requested_ = false;
    std::vector<MonitorInfo> monitors_;
    std::vector<WindowInfo> windows_;
    int selected_monitor_ = -1;
    int selected_window_ = -1;
};

}  // namespace quarn::client
