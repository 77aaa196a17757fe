// The "Select Screen Source" picker. A stand-in until screen capture lands: it offers the whole
// screen as its only source.
#pragma once

#include <string>

namespace quarn::client {

struct CaptureTarget {
    int kind = 0;  // 0 a monitor, 1 a window
    int index = 0;
    std::string title;
};

class ScreenSharePicker {
public:
    void open();
    // True in the frame in which the user presses "Share"; `chosen` then holds the target.
    bool render();
    bool is_open() const { return open_; }

    CaptureTarget chosen;

private:
    bool open_ = false;
    bool popup_requested_ = false;
};

}  // namespace quarn::client
