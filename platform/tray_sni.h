// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem, its menu through
// com.canonical.dbusmenu) on the session bus, over libdbus. Main thread only: nothing runs
// between two polls, and a poll never blocks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tray.h"

namespace quarn::platform {

struct SniTray;

// Connects to the session bus and exports the item; null when there is no bus. The item is
// registered with the watcher whenever one is on the bus, and again when a watcher restarts.
SniTray* sni_tray_create(const uint8_t* rgba, int side, const std::string& tip);
void sni_tray_destroy(SniTray* tray);
void sni_tray_set_image(SniTray* tray, const uint8_t* rgba, int side);
void sni_tray_set_tip(SniTray* tray, const std::string& tip);
void sni_tray_set_attention(SniTray* tray, bool attention);
// Answers waiting calls and notes the watcher coming and going.
TrayActions sni_tray_poll(SniTray* tray);
// A watcher is on the bus (the item is shown by it).
bool sni_tray_watched(const SniTray* tray);
std::string sni_tray_service(const SniTray* tray);

}  // namespace quarn::platform
