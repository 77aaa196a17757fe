// The client's icon in the desktop's tray with a two-entry menu ("Show / Hide", "Quit"), and
// desktop notifications. A StatusNotifierItem on the session bus where a watcher runs (KDE,
// GNOME with the AppIndicator extension, XFCE, ...), else the X11 system-tray protocol; the
// choice is made again when a watcher appears or goes. Main thread only; polled by the main
// loop, with no thread of its own.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::platform {

struct TrayIcon;

// Null when neither a watcher nor an X11 tray host is there, which callers treat as "no tray".
TrayIcon* tray_create(const uint8_t* rgba, int side, const std::string& tip);
void tray_destroy(TrayIcon* icon);
void tray_set_image(TrayIcon* icon, const uint8_t* rgba, int side);
void tray_set_tip(TrayIcon* icon, const std::string& tip);
// The icon asks for the user's attention (unread items, a flashing window).
void tray_set_attention(TrayIcon* icon, bool attention);

// What the user did since the last call: a left click or "Show / Hide", and "Quit".
struct TrayActions {
    bool show = false;
    bool quit = false;
};
TrayActions tray_poll(TrayIcon* icon);

// "StatusNotifierItem" or "XEmbed", the layer in use.
const char* tray_backend(const TrayIcon* icon);
// The X11 window id of the XEmbed icon, for tests that play the tray host; 0 when none.
unsigned long tray_window_id(const TrayIcon* icon);
// The bus name of the StatusNotifierItem, for tests that play the watcher; "" when none.
std::string tray_item_service(const TrayIcon* icon);

// A desktop notification through org.freedesktop.Notifications. False when no notification
// service answers; the caller goes on without one.
bool show_desktop_notification(const std::string& title, const std::string& text);

}  // namespace quarn::platform
