#include "platform/x11_errors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quarn::platform {

namespace {

std::atomic<uint64_t> g_seen{0};
// A peer that keeps provoking errors must not fill the log.
constexpr uint64_t kLoggedMax = 100;

int log_x_error(Display* d, XErrorEvent* e) {
    const uint64_t n = ++g_seen;
    if (n > kLoggedMax) return 0;
    char text[128] = "unknown error";
    XGetErrorText(d, e->error_code, text, sizeof text);
    char code[16], request[64] = "";
    std::snprintf(code, sizeof code, "%d", e->request_code);
    XGetErrorDatabaseText(d, "XRequest", code, code, request, sizeof request);
    std::fprintf(stderr, "[X11] Ignored error: %s on request %s (minor %d), resource 0x%lx\n", text, request,
                 e->minor_code, e->resourceid);
    if (n == kLoggedMax) std::fprintf(stderr, "[X11] Further errors are not logged\n");
    return 0;
}

}  // namespace

void install_x_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(log_x_error); });
}

uint64_t x_errors_seen() { return g_seen.load(); }

}  // namespace quarn::platform
