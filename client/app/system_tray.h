// The client's icon in the desktop's tray: an unread badge drawn into it, notifications, and
// the user's "show" and "quit" requests. Without a tray host it stays uninitialised and every
// call does nothing. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace quarn::platform {
struct TrayIcon;
}

namespace quarn::client {

// A notification's title or text: at most `max_units` UTF-16 units of whole characters, with
// &, < and > escaped for the notification service's markup.
std::string notification_text(const std::string& text, size_t max_units);

class SystemTray {
public:
    SystemTray() = default;
    ~SystemTray();
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    bool init(SDL_Window* window);
    void shutdown();
    void set_unread_count(uint32_t count);
    void show_balloon(const std::string& title, const std::string& text);
    void process_events();
    // The window flashes for attention: the icon asks for it too where the tray can show that.
    void set_flashing(bool flashing);

    // The icon image with the badge for `count` (0: none); square RGBA, side in `side`. Empty
    // when no icon file loads.
    static std::vector<uint8_t> create_tray_icon(int count, int& side);
    static void draw_glyph(uint8_t* pixels, int side, int x, int y, int glyph);

    bool initialised = false;
    bool show_requested = false;
    bool quit_requested = false;
    uint32_t unread_count = 0;
    platform::TrayIcon* platform_part = nullptr;

private:
    bool flashing_ = false;
};

}  // namespace quarn::client
