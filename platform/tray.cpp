#include "platform/tray.h"

#include <cstdio>
#include <vector>

#include "platform/tray_sni.h"
#include "platform/tray_x11.h"

namespace quarn::platform {

struct TrayIcon {
    SniTray* sni = nullptr;        // on the session bus whenever there is one
    XembedTray* xembed = nullptr;  // only while no watcher shows the item
    std::vector<uint8_t> rgba;
    int side = 0;
    std::string tip;
    bool shown_by_watcher = false;  // as of the last poll
};

namespace {

bool sni_shown(const TrayIcon* t) { return sni_tray_watched(t->sni); }

void log_backend(const TrayIcon* t) { std::printf("[Tray] Tray icon through %s\n", tray_backend(t)); }

// A watcher took the item over, or went away and left the X11 tray as the only host. Acted on
// when that changes, not every poll: opening a display to look for a tray host costs.
void follow_watcher(TrayIcon* t) {
    const bool shown = sni_shown(t);
    if (shown == t->shown_by_watcher) return;
    t->shown_by_watcher = shown;
    if (shown && t->xembed) {
        xembed_tray_destroy(t->xembed);
        t->xembed = nullptr;
    } else if (!shown && !t->xembed) {
        t->xembed = xembed_tray_create(t->rgba.data(), t->side, t->tip);
        if (!t->xembed) std::fprintf(stderr, "[Tray] The StatusNotifierItem watcher went away and no X11 tray is there\n");
    }
    log_backend(t);
}

}  // namespace

TrayIcon* tray_create(const uint8_t* rgba, int side, const std::string& tip) {
    if (!rgba || side <= 0) return nullptr;
    auto* t = new TrayIcon;
    t->rgba.assign(rgba, rgba + static_cast<size_t>(side) * side * 4);
    t->side = side;
    t->tip = tip;
    t->sni = sni_tray_create(rgba, side, tip);
    if (!sni_shown(t)) t->xembed = xembed_tray_create(rgba, side, tip);
    if (!sni_shown(t) && !t->xembed) {
        tray_destroy(t);
        return nullptr;
    }
    t->shown_by_watcher = sni_shown(t);
    log_backend(t);
    return t;
}

void tray_destroy(TrayIcon* t) {
    if (!t) return;
    xembed_tray_destroy(t->xembed);
    sni_tray_destroy(t->sni);
    delete t;
}

void tray_set_image(TrayIcon* t, const uint8_t* rgba, int side) {
    if (!t || !rgba || side <= 0) return;
    t->rgba.assign(rgba, rgba + static_cast<size_t>(side) * side * 4);
    t->side = side;
    sni_tray_set_image(t->sni, rgba, side);
    xembed_tray_set_image(t->xembed, rgba, side);
}

void tray_set_tip(TrayIcon* t, const std::string& tip) {
    if (!t) return;
    t->tip = tip;
    sni_tray_set_tip(t->sni, tip);
    xembed_tray_set_tip(t->xembed, tip);
}

// The X11 tray has no attention state; its badge already says it.
void tray_set_attention(TrayIcon* t, bool attention) {
    if (t) sni_tray_set_attention(t->sni, attention);
}

TrayActions tray_poll(TrayIcon* t) {
    if (!t) return {};
    TrayActions out = sni_tray_poll(t->sni);
    if (t->xembed) {
        const TrayActions x = xembed_tray_poll(t->xembed);
        out.show = out.show || x.show;
        out.quit = out.quit || x.quit;
    }
    follow_watcher(t);
    return out;
}

const char* tray_backend(const TrayIcon* t) {
    if (t && sni_shown(t)) return "StatusNotifierItem";
    return t && t->xembed ? "XEmbed" : "none";
}

unsigned long tray_window_id(const TrayIcon* t) { return t ? xembed_tray_window_id(t->xembed) : 0; }

std::string tray_item_service(const TrayIcon* t) { return t ? sni_tray_service(t->sni) : std::string(); }

}  // namespace quarn::platform
