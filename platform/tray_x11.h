// An icon in the desktop's system tray (the freedesktop system-tray protocol over X11) with a
// two-entry menu, and desktop notifications over D-Bus. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::platform {

struct TrayIcon;

// Docks a square RGBA icon of `side` pixels. Null when no display or no tray host is running,
// which callers treat as "no tray".
TrayIcon* tray_create(const uint8_t* rgba, int side, const std::string& tip);
void tray_destroy(TrayIcon* icon);
void tray_set_image(TrayIcon* icon, const uint8_t* rgba, int side);
void tray_set_tip(TrayIcon* icon, const std::string& tip);

// What the user did since the last call: a left click or "Show / Hide", and "Quit".
struct TrayActions {
    bool show = false;
    bool quit = false;
};
// Handles the icon's pending window-system events (drawing, clicks, the menu, a restarted
// tray host, which gets the icon again) and returns the user's requests.
TrayActions tray_poll(TrayIcon* icon);

// The X11 window id of the icon, for tests that play the tray host; 0 when none.
unsigned long tray_window_id(const TrayIcon* icon);

// A desktop notification through org.freedesktop.Notifications. False when no notification
// service answers; the caller goes on without one.
bool show_desktop_notification(const std::string& title, const std::string& text);

}  // namespace quarn::platform
