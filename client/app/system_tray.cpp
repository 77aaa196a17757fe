/*
 * Keeps a desktop tray icon in step with the unread count and collects the user's tray requests.
 * init draws the plain icon and obtains the platform handle; the updating methods reach the tray
 * only while that handle is non-null. A changed count redraws the badge from the PNG, then
 * refreshes tooltip and attention. process_events polls the handle and raises public flags for the
 * owner to read.
 */
#include "client/app/system_tray.h"

#include <stb_image.h>

#include <algorithm>
#include <cstdio>

#include "core/paths.h"
#include "core/utf8.h"
#include "platform/tray.h"

namespace quarn::client {

namespace {

// 3 x 5 digits, bit 2 the left column; glyph 10 is a plus.
constexpr uint8_t kGlyphs[11][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {0, 2, 7, 2, 0},
};

void put(uint8_t* px, int side, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= side || y >= side) return;
    uint8_t* p = px + (static_cast<size_t>(y) * side + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

}  // namespace

// Counts UTF-16 units before escaping, so "&" costs one unit though it leaves as five bytes. A
// four-byte character costs two and is never split: with a limit of 3, two letters and an emoji
// give just the letters.
std::string notification_text(const std::string& s, size_t max_units) {
    std::string out;
    size_t units = 0, i = 0;
    while (i < s.size()) {
        size_t len = utf8_char_length(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
        // The notification service takes only valid UTF-8: a stray byte shows as U+FFFD.
        const std::string ch = len ? s.substr(i, len) : std::string("\xEF\xBF\xBD");
        // A byte that does not decode is stepped over singly; otherwise the loop would never
        // advance.
        if (!len) len = 1;
        const size_t need = ch.size() == 4 ? 2 : 1;
        if (units + need > max_units) break;
        units += need;
        i += len;
        if (ch == "&") out += "&amp;";
        else if (ch == "<") out += "&lt;";
        else if (ch == ">") out += "&gt;";
        else out += ch;
    }
    return out;
}

namespace {

std::string tip_for(uint32_t count) {
    if (count == 0) return "Jev";
    char tip[128];
    std::snprintf(tip, sizeof tip, "Jev (%u unread)", count);
    return tip;
}

}  // namespace

SystemTray::~SystemTray() { shutdown(); }

// Paints only the lit pixels: a row value of 6 lights the left and middle columns.
void SystemTray::draw_glyph(uint8_t* pixels, int side, int x, int y, int glyph) {
    if (glyph < 0 || glyph > 10) return;
    for (int j = 0; j < 5; ++j)
        for (int k = 0; k < 3; ++k)
            if (kGlyphs[glyph][j] & (4 >> k)) put(pixels, side, x + k, y + j, 255, 255, 255);
}

std::vector<uint8_t> SystemTray::create_tray_icon(int count, int& side) {
    // Assets live in the resources directory, whatever the working directory is.
    const std::string dir = get_resources_dir() + "/assets/";
    int w = 0, h = 0, n = 0;
    unsigned char* img = stbi_load((dir + "jev_logo_16_16.png").c_str(), &w, &h, &n, 4);
    if (!img) img = stbi_load((dir + "jev_32_32.png").c_str(), &w, &h, &n, 4);
    if (!img || w <= 0 || h < w) {
        if (img) stbi_image_free(img);
        std::fprintf(stderr, "[Tray] Failed to load icon PNG from assets/\n");
        side = 0;
        return {};
    }
    const int s = w;
    // The first s * s pixels are the top square of a taller image. An image with h < w was refused
    // above because this copy would run past its end.
    std::vector<uint8_t> px(img, img + static_cast<size_t>(s) * s * 4);
    stbi_image_free(img);
    if (count >= 1 && count <= 9) {
        // Side 16 gives r 4 and centre (11, 4), so the disc covers x 7 to 15 and y 0 to 8. The
        // digit starts at (10, 2), which centres it.
        const int r = s / 4, cx = s - r - 1, cy = r;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (dx * dx + dy * dy <= r * r) put(px.data(), s, cx + dx, cy + dy, 255, 0, 0);
        draw_glyph(px.data(), s, s - r - 2, r - 2, count);
    } else if (count >= 10) {
        // Side 16 gives left 7 and bottom 6: the 9 takes x 8 to 10 and the plus x 12 to 14, with
        // one red pixel around and between them.
        const int left = s >= 16 ? s - (9 * s / 16) : s - 9;
        const int bottom = s >= 16 ? std::min(s - 1, 7 * s / 16 - 1) : std::min(s - 1, 6);
        for (int y = 0; y <= bottom; ++y)
            for (int x = std::max(0, left); x <= s - 1; ++x) put(px.data(), s, x, y, 255, 0, 0);
        draw_glyph(px.data(), s, left + 1, 1, 9);
        draw_glyph(px.data(), s, left + 5, 1, 10);
    }
    side = s;
    return px;
}

bool SystemTray::init(SDL_Window*) {
    if (platform_part) return initialised;
    int side = 0;
    std::vector<uint8_t> icon = create_tray_icon(0, side);
    if (icon.empty()) {
        std::fprintf(stderr, "[Tray] Failed to create tray icon\n");
        return false;
    }
    platform_part = platform::tray_create(icon.data(), side, "Jev");
    if (!platform_part) {
        std::fprintf(stderr, "[Tray] No system tray on this desktop; minimising will not hide the window\n");
        return false;
    }
    initialised = true;
    std::printf("[Tray] System tray icon added (%s)\n", platform::tray_backend(platform_part));
    return true;
}

void SystemTray::shutdown() {
    if (platform_part) platform::tray_destroy(platform_part);
    platform_part = nullptr;
    initialised = false;
}

void SystemTray::set_unread_count(uint32_t count) {
    if (!platform_part || count == unread_count) return;
    unread_count = count;
    int side = 0;
    std::vector<uint8_t> icon = create_tray_icon(static_cast<int>(count), side);
    // Without an image the old picture stays, while tooltip and attention still follow the new
    // count.
    if (!icon.empty()) platform::tray_set_image(platform_part, icon.data(), side);
    platform::tray_set_tip(platform_part, tip_for(count));
    platform::tray_set_attention(platform_part, count > 0 || flashing_);
}

void SystemTray::set_flashing(bool flashing) {
    // Kept even without an icon, because set_unread_count reads it later. Both methods OR the two
    // causes, so ending the flash leaves attention on while messages are unread.
    flashing_ = flashing;
    if (platform_part) platform::tray_set_attention(platform_part, unread_count > 0 || flashing);
}

void SystemTray::show_balloon(const std::string& title, const std::string& text) {
    if (!platform_part) return;
    // Kept to what a balloon holds, cut before it is escaped so that no entity is cut in two.
    platform::show_desktop_notification(notification_text(title, 63), notification_text(text, 255));
}

void SystemTray::process_events() {
    if (!platform_part) return;
    const platform::TrayActions a = platform::tray_poll(platform_part);
    // A poll that reports nothing leaves an earlier request standing.
    if (a.show) show_requested = true;
    if (a.quit) quit_requested = true;
}

}  // namespace quarn::client
