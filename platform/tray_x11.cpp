/*
 * Docks an icon window into the X11 system tray, draws it and its two-row popup menu with plain
 * Xlib, and sends desktop notifications through libnotify. Creation opens a display connection of
 * its own and asks the current tray host to embed the window. After that nothing happens until the
 * caller polls: polling drains the X queue, and the event handler redraws, docks again, opens or
 * closes the menu, or records a choice in a pending set that the poll hands back. The notification
 * function shares no state with the tray.
 */
#include "platform/tray_x11.h"

#include "platform/tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quarn::platform {

namespace {

constexpr long kDockRequest = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXembedMapped = 1;
constexpr int kMenuWidth = 130;
constexpr int kMenuRow = 22;

}  // namespace

// State of one tray icon; it owns the display connection and both windows.
struct XembedTray {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    // Zero while the menu is closed, which is what the drawing, closing and event code test.
    Window menu = 0;
    Atom selection = 0;
    Atom opcode = 0;
    Atom manager = 0;
    Atom xembed_info = 0;
    // Row by row, four bytes a pixel in the order R, G, B, A; always side * side * 4 bytes, which
    // draw_icon relies on when it indexes.
    std::vector<uint8_t> rgba;
    int side = 0;
    int asked = 0;  // the square size last asked of the host
    std::string tip;
    // Highlighted row: 0 for the upper, 1 for the lower, -1 for none.
    int menu_hover = -1;
    TrayActions pending;
};

namespace {

Window tray_owner(XembedTray* t) { return XGetSelectionOwner(t->display, t->selection); }

// True means that a host was found and the request sent, not that the host has embedded the
// window. False means that nobody owns the tray selection.
bool dock(XembedTray* t) {
    Window owner = tray_owner(t);
    if (owner == None) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = owner;
    ev.xclient.message_type = t->opcode;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = kDockRequest;
    ev.xclient.data.l[2] = static_cast<long>(t->window);
    XSendEvent(t->display, owner, False, NoEventMask, &ev);
    XFlush(t->display);
    return true;
}

// Hosts that embed through a toolkit socket size an icon from its size hints, and give a
// window without them one pixel: ask for a square of the given side.
void ask_for_square(XembedTray* t, int side) {
    // Remembering the last side keeps a stream of ConfigureNotify events at one height from
    // setting the same hints again. The caller flushes.
    if (side <= 0 || side == t->asked) return;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->min_height = side;
    hints->base_width = hints->base_height = side;
    XSetWMNormalHints(t->display, t->window, hints);
    XFree(hints);
    t->asked = side;
}

// The icon window's size is the host's choice; the image is scaled by nearest pixel to the
// largest square that fits, centred, and laid over the host's grey so that transparent parts
// look transparent enough.
void draw_icon(XembedTray* t) {
    if (!t->window || t->side <= 0) return;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(t->display, t->window, &wa) || wa.width <= 0 || wa.height <= 0) return;
    const int w = wa.width, h = wa.height;
    Visual* visual = DefaultVisual(t->display, t->screen);
    const int depth = DefaultDepth(t->display, t->screen);
    // The pixels below are packed as 0xRRGGBB in 32 bits, which does not fit shallower screens.
    if (depth < 24) return;
    // A 48x24 window gives d = 24, ox = 12, oy = 0: a 24-pixel square with 12 grey columns on
    // either side.
    const int d = std::min(w, h), ox = (w - d) / 2, oy = (h - d) / 2;
    const uint32_t grey = 0x404040;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, grey);
    for (int y = oy; y < oy + d; ++y) {
        for (int x = ox; x < ox + d; ++x) {
            // Maps 0..d-1 onto 0..side-1, rounding down, so the index stays inside the image. With
            // side 32 and d 24, the last column, 23, reads source column 23 * 32 / 24 = 30.
            const int sx = (x - ox) * t->side / d, sy = (y - oy) * t->side / d;
            const uint8_t* p = &t->rgba[(static_cast<size_t>(sy) * t->side + sx) * 4];
            const unsigned a = p[3], bg = 0x40;
            // Blends over the grey by alpha: a channel of 255 at alpha 128 gives (255 * 128 + 64 *
            // 127) / 255 = 159.
            const unsigned r = (p[0] * a + bg * (255 - a)) / 255;
            const unsigned g = (p[1] * a + bg * (255 - a)) / 255;
            const unsigned b = (p[2] * a + bg * (255 - a)) / 255;
            px[static_cast<size_t>(y) * w + x] = (r << 16) | (g << 8) | b;
        }
    }
    XImage* img = XCreateImage(t->display, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(px.data()), w, h, 32, 0);
    if (!img) return;
    GC gc = XCreateGC(t->display, t->window, 0, nullptr);
    XPutImage(t->display, t->window, gc, img, 0, 0, 0, 0, w, h);
    XFreeGC(t->display, gc);
    // XDestroyImage would otherwise free the vector's memory, which the vector frees itself.
    img->data = nullptr;  // owned by px
    XDestroyImage(img);
}

// Repaints the whole menu, background first, so a highlight left by the previous hover disappears.
// It does not flush; the next XPending in the poll loop that finds the queue empty does.
void draw_menu(XembedTray* t) {
    if (!t->menu) return;
    GC gc = XCreateGC(t->display, t->menu, 0, nullptr);
    const unsigned long fg = BlackPixel(t->display, t->screen), bg = WhitePixel(t->display, t->screen);
    XSetForeground(t->display, gc, bg);
    XFillRectangle(t->display, t->menu, gc, 0, 0, kMenuWidth, kMenuRow * 2 + 5);
    const char* labels[2] = {"Show / Hide", "Quit"};
    for (int i = 0; i < 2; ++i) {
        const int top = i == 0 ? 0 : kMenuRow + 5;
        if (t->menu_hover == i) {
            XSetForeground(t->display, gc, 0xC8D8F0);
            XFillRectangle(t->display, t->menu, gc, 0, top, kMenuWidth, kMenuRow);
        }
        XSetForeground(t->display, gc, fg);
        XDrawString(t->display, t->menu, gc, 10, top + 15, labels[i], static_cast<int>(std::strlen(labels[i])));
    }
    XSetForeground(t->display, gc, 0x999999);
    XDrawLine(t->display, t->menu, gc, 4, kMenuRow + 2, kMenuWidth - 4, kMenuRow + 2);
    XFreeGC(t->display, gc);
}

// Must match the layout in draw_menu: rows cover y 0..21 and 27..48, and 22..26 is the separator,
// which gives -1.
int menu_item_at(int y) {
    if (y >= 0 && y < kMenuRow) return 0;
    if (y >= kMenuRow + 5 && y < kMenuRow * 2 + 5) return 1;
    return -1;
}

// Does nothing when no menu is open, so it can be called freely. Clearing the handle makes
// handle_event ignore events still queued for the destroyed window.
void close_menu(XembedTray* t) {
    if (!t->menu) return;
    XUngrabPointer(t->display, CurrentTime);
    XDestroyWindow(t->display, t->menu);
    t->menu = 0;
    t->menu_hover = -1;
    XFlush(t->display);
}

void open_menu(XembedTray* t, int root_x, int root_y) {
    close_menu(t);
    XSetWindowAttributes attrs{};
    // Keeps the window manager from placing or decorating the menu, and lets it be mapped at once,
    // so that it is viewable when the grab below is made.
    attrs.override_redirect = True;
    attrs.background_pixel = WhitePixel(t->display, t->screen);
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const int sh = DisplayHeight(t->display, t->screen), sw = DisplayWidth(t->display, t->screen);
    const int mh = kMenuRow * 2 + 5;
    // By the icon; where the icon's place cannot be read, at the pointer.
    int ix = root_x, iy = root_y, iw = 0, ih = 0;
    Window child = 0;
    XWindowAttributes wa;
    if (XGetWindowAttributes(t->display, t->window, &wa) &&
        XTranslateCoordinates(t->display, t->window, RootWindow(t->display, t->screen), 0, 0, &ix, &iy, &child)) {
        iw = wa.width;
        ih = wa.height;
    }
    const TrayMenuOrigin at = tray_menu_origin(ix, iy, iw, ih, kMenuWidth, mh, sw, sh);
    t->menu = XCreateWindow(t->display, RootWindow(t->display, t->screen), at.x, at.y, kMenuWidth, mh, 1,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XMapRaised(t->display, t->menu);
    // With the grab, a button release over another program's window is reported to the menu, in
    // menu coordinates; that is how a click elsewhere closes it.
    XGrabPointer(t->display, t->menu, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
    XFlush(t->display);
}

void handle_event(XembedTray* t, XEvent& ev) {
    // The announcement arrives on the root window, so it is tested before the window checks. Its
    // second data item names the selection taken; managers of other selections are ignored.
    if (ev.type == ClientMessage && ev.xclient.message_type == t->manager &&
        static_cast<Atom>(ev.xclient.data.l[1]) == t->selection) {
        dock(t);  // a tray host started (or restarted): dock again
        return;
    }
    if (ev.xany.window == t->window) {
        // A count of zero marks the last of a run of Expose events, so the icon is drawn once for
        // the run.
        if (ev.type == Expose && ev.xexpose.count == 0) draw_icon(t);
        else if (ev.type == ConfigureNotify) {
            // A host that gives the tray's height asks for a square at that height.
            if (ev.xconfigure.height > 0 && ev.xconfigure.width != ev.xconfigure.height) {
                ask_for_square(t, ev.xconfigure.height);
                XFlush(t->display);
            }
            draw_icon(t);
        }
        else if (ev.type == ButtonRelease && ev.xbutton.button == Button1) t->pending.show = true;
        else if (ev.type == ButtonRelease && ev.xbutton.button == Button3) open_menu(t, ev.xbutton.x_root, ev.xbutton.y_root);
        return;
    }
    if (t->menu && ev.xany.window == t->menu) {
        if (ev.type == Expose) draw_menu(t);
        else if (ev.type == MotionNotify) {
            const int hover = (ev.xmotion.x >= 0 && ev.xmotion.x < kMenuWidth) ? menu_item_at(ev.xmotion.y) : -1;
            if (hover != t->menu_hover) {
                t->menu_hover = hover;
                draw_menu(t);
            }
        } else if (ev.type == ButtonRelease) {
            const bool inside = ev.xbutton.x >= 0 && ev.xbutton.x < kMenuWidth;
            const int item = inside ? menu_item_at(ev.xbutton.y) : -1;
            if (item == 0) t->pending.show = true;
            if (item == 1) t->pending.quit = true;
            // A release outside the menu (or on the separator) closes it without a choice.
            close_menu(t);
        }
    }
}

}  // namespace

XembedTray* xembed_tray_create(const uint8_t* rgba, int side, const std::string& tip) {
    if (!rgba || side <= 0) return nullptr;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    auto* t = new XembedTray;
    t->display = d;
    t->screen = DefaultScreen(d);
    char name[32];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", t->screen);
    t->selection = XInternAtom(d, name, False);
    t->opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    t->manager = XInternAtom(d, "MANAGER", False);
    t->xembed_info = XInternAtom(d, "_XEMBED_INFO", False);
    // Without a host there is nothing to dock into, so creation gives up before making any window.
    if (tray_owner(t) == None) {
        XCloseDisplay(d);
        delete t;
        return nullptr;
    }
    t->rgba.assign(rgba, rgba + static_cast<size_t>(side) * side * 4);
    t->side = side;
    XSetWindowAttributes attrs{};
    attrs.background_pixel = 0x404040;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    t->window = XCreateWindow(d, RootWindow(d, t->screen), 0, 0, side, side, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    ask_for_square(t, side);
    // Format 32 properties are passed to Xlib as longs, even where a long has 64 bits. The mapped
    // flag asks the host to map the window; nothing here maps it.
    const long info[2] = {0, kXembedMapped};
    XChangeProperty(d, t->window, t->xembed_info, t->xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    // Lets the MANAGER message sent to the root window reach handle_event. Selected before
    // docking, so a host that starts from here on is noticed.
    XSelectInput(d, RootWindow(d, t->screen), StructureNotifyMask);
    xembed_tray_set_tip(t, tip);
    // The host may have gone since the check above.
    if (!dock(t)) {
        xembed_tray_destroy(t);
        return nullptr;
    }
    return t;
}

void xembed_tray_destroy(XembedTray* t) {
    if (!t) return;
    close_menu(t);
    if (t->window) XDestroyWindow(t->display, t->window);
    XCloseDisplay(t->display);
    delete t;
}

// Copies the pixels, so the caller may reuse its buffer on return. The window keeps its size; the
// new image is scaled to it.
void xembed_tray_set_image(XembedTray* t, const uint8_t* rgba, int side) {
    if (!t || !rgba || side <= 0) return;
    t->rgba.assign(rgba, rgba + static_cast<size_t>(side) * side * 4);
    t->side = side;
    draw_icon(t);
    XFlush(t->display);
}

void xembed_tray_set_tip(XembedTray* t, const std::string& tip) {
    if (!t) return;
    t->tip = tip;
    // Sets the older WM_NAME; the property below carries the same text marked as UTF-8.
    XStoreName(t->display, t->window, tip.c_str());
    const Atom net_name = XInternAtom(t->display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(t->display, "UTF8_STRING", False);
    XChangeProperty(t->display, t->window, net_name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(tip.data()), static_cast<int>(tip.size()));
    XFlush(t->display);
}

TrayActions xembed_tray_poll(XembedTray* t) {
    if (!t) return {};
    // XPending does not wait, so the loop ends as soon as the queue is empty.
    while (XPending(t->display)) {
        XEvent ev;
        XNextEvent(t->display, &ev);
        handle_event(t, ev);
    }
    TrayActions out = t->pending;
    // Cleared so that a choice is reported once; several clicks between two polls merge into one
    // flag.
    t->pending = {};
    return out;
}

unsigned long xembed_tray_window_id(const XembedTray* t) { return t ? t->window : 0; }

// Places the menu under the icon, or above it when it would pass the bottom edge, and shifts it
// left to fit. For a 24x24 icon at (1900, 1056), a 130x49 menu and a 1920x1080 screen, x is 1790;
// 1056 + 24 + 49 exceeds 1080, so y is 1056 - 49 = 1007.
TrayMenuOrigin tray_menu_origin(int icon_x, int icon_y, int icon_w, int icon_h, int menu_w, int menu_h,
                                int screen_w, int screen_h) {
    TrayMenuOrigin o;
    o.x = std::max(0, std::min(icon_x, screen_w - menu_w));
    o.y = icon_y + icon_h + menu_h <= screen_h ? icon_y + icon_h : std::max(0, icon_y - menu_h);
    return o;
}

bool show_desktop_notification(const std::string& title, const std::string& text) {
    // Runs once, on the first call; if it fails then, every later call returns false too.
    static bool ready = notify_init("Jev");
    if (!ready) return false;
    NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
    if (!n) return false;
    GError* err = nullptr;
    const bool ok = notify_notification_show(n, &err);
    if (err) g_error_free(err);
    g_object_unref(G_OBJECT(n));
    return ok;
}

}  // namespace quarn::platform
