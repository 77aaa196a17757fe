// What is in front on the desktop, for automatic do-not-disturb: whether the active window is
// full-screen and which program owns it. Read from the window manager's properties on X11.
// Main thread only.
#pragma once

#include <string>

namespace quarn::platform {

struct FocusSignals {
    bool fullscreen = false;
    // Lower-case file name of the active window's program, without its folder; bytes of 128
    // and above become "?". Empty when unknown.
    std::string program;
};

// The active window (`_NET_ACTIVE_WINDOW` of the root window) and its program (`_NET_WM_PID`,
// then /proc/PID/exe, or /proc/PID/comm when the link cannot be read). Full-screen when its
// `_NET_WM_STATE` holds `_NET_WM_STATE_FULLSCREEN` or it covers the whole monitor it is on
// (XRandR; the screen when there is none); a desktop window never is. `own_window` (our own
// X11 window id, 0 for none) and any window of this process give the empty result, as does a
// missing display or active window.
FocusSignals read_focus_signals(unsigned long own_window);

// Closes the display connection the query keeps open.
void focus_signals_shutdown();

}  // namespace quarn::platform
