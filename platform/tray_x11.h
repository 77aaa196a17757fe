// The tray icon over the freedesktop system-tray protocol (XEmbed on X11) with a two-entry
// menu: the fallback where no StatusNotifierItem host is on the session bus. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tray.h"

namespace quarn::platform {

struct XembedTray;

// Null when no display or no tray host is running.
XembedTray* xembed_tray_create(const uint8_t* rgba, int side, const std::string& tip);
void xembed_tray_destroy(XembedTray* icon);
void xembed_tray_set_image(XembedTray* icon, const uint8_t* rgba, int side);
void xembed_tray_set_tip(XembedTray* icon, const std::string& tip);
// Drawing, clicks, the menu, and a restarted tray host (which gets the icon again).
TrayActions xembed_tray_poll(XembedTray* icon);
unsigned long xembed_tray_window_id(const XembedTray* icon);

}  // namespace quarn::platform
