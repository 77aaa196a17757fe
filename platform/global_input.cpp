#include "platform/global_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <mutex>

namespace quarn::platform {

namespace {

std::mutex g_mutex;
Display* g_display = nullptr;
bool g_tried = false;

Display* display_locked() {
    if (!g_display && !g_tried) {
        g_tried = true;
        g_display = XOpenDisplay(nullptr);
    }
    return g_display;
}

// The keys a voice key may be: letters, digits, F1-F12, the modifiers and a few others.
KeySym keysym_for(int sc) {
    if (sc >= 4 && sc <= 29) return XK_a + (sc - 4);
    if (sc >= 30 && sc <= 38) return XK_1 + (sc - 30);
    if (sc >= 58 && sc <= 69) return XK_F1 + (sc - 58);
    switch (sc) {
        case 39: return XK_0;
        case 41: return XK_Escape;
        case 43: return XK_Tab;
        case 44: return XK_space;
        case 53: return XK_grave;
        case 57: return XK_Caps_Lock;
        case 224: return XK_Control_L;
        case 225: return XK_Shift_L;
        case 226: return XK_Alt_L;
        case 228: return XK_Control_R;
        case 229: return XK_Shift_R;
        case 230: return XK_Alt_R;
        default: return NoSymbol;
    }
}

}  // namespace

bool global_key_down(int sdl_scancode) {
    const KeySym sym = keysym_for(sdl_scancode);
    if (sym == NoSymbol) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    Display* d = display_locked();
    if (!d) return false;
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return false;
    char keys[32];
    XQueryKeymap(d, keys);
    return (keys[code / 8] >> (code % 8)) & 1;
}

uint32_t global_mouse_buttons() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Display* d = display_locked();
    if (!d) return 0;
    Window root_ret, child_ret;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child_ret, &rx, &ry, &wx, &wy, &mask)) return 0;
    uint32_t bits = 0;
    if (mask & Button1Mask) bits |= 1u;
    if (mask & Button2Mask) bits |= 2u;
    if (mask & Button3Mask) bits |= 4u;
    // X11 reports the side buttons (8 and 9) in no mask; they read as up.
    return bits;
}

void global_input_shutdown() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_display) XCloseDisplay(g_display);
    g_display = nullptr;
    g_tried = false;
}

}  // namespace quarn::platform
