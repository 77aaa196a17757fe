/*
 * Takes the errors Xlib reports for the whole process and sorts them by connection. An error on a
 * connection in g_watched is only recorded in g_failed, for its owner to collect with
 * x_error_on(); the others are counted and logged up to a limit. One mutex guards both sets.
 */
#include "platform/x11_errors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

namespace quarn::platform {

namespace {

std::atomic<uint64_t> g_seen{0};
// A peer that keeps provoking errors must not fill the log.
constexpr uint64_t kLoggedMax = 100;

std::mutex g_mutex;
std::set<Display*> g_watched;
std::set<Display*> g_failed;

int log_x_error(Display* d, XErrorEvent* e) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_watched.count(d)) {
            g_failed.insert(d);
            return 0;
        }
    }
    // Counting goes on past the limit, so x_errors_seen() can report 150 although only 100 were
    // printed.
    const uint64_t n = ++g_seen;
    if (n > kLoggedMax) return 0;
    char text[128] = "unknown error";
    XGetErrorText(d, e->error_code, text, sizeof text);
    // The error database is keyed by the request code as decimal text. The same text is the
    // default, so a code without an entry is printed as its number.
    char code[16], request[64] = "";
    std::snprintf(code, sizeof code, "%d", e->request_code);
    XGetErrorDatabaseText(d, "XRequest", code, code, request, sizeof request);
    std::fprintf(stderr, "[X11] Ignored error: %s on request %s (minor %d), resource 0x%lx\n", text, request,
                 e->minor_code, e->resourceid);
    if (n == kLoggedMax) std::fprintf(stderr, "[X11] Further errors are not logged\n");
    return 0;
}

// A lost connection to the X server: Xlib ends the process after this returns, so the log
// says why.
int log_x_io_error(Display* d) {
    std::fprintf(stderr, "[X11] Lost the connection to the X server %s\n", d ? DisplayString(d) : "");
    std::fflush(stderr);
    return 0;
}

}  // namespace

void install_x_error_handler() {
    XSetErrorHandler(log_x_error);
    XSetIOErrorHandler(log_x_io_error);
}

uint64_t x_errors_seen() { return g_seen.load(); }

void watch_x_errors(Display* d) {
    if (!d) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_watched.insert(d);
    // A failure left from earlier use of this connection must not be taken for a new one.
    g_failed.erase(d);
}

void unwatch_x_errors(Display* d) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_watched.erase(d);
    g_failed.erase(d);
}

bool x_error_on(Display* d, bool clear) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return clear ? g_failed.erase(d) > 0 : g_failed.count(d) > 0;
}

}  // namespace quarn::platform
