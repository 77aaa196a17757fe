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

// Where the icon's menu opens: under the icon, or above it when the screen has no room below,
// and kept on the screen's width.
struct TrayMenuOrigin {
    int x = 0, y = 0;
};
TrayMenuOrigin tray_menu_origin(int icon_x, int icon_y, int icon_w, int icon_h, int menu_w, int menu_h,
                                int screen_w, int screen_h);

}  // namespace quarn::platform
