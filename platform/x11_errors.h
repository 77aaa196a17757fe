// Errors the X server reports for a request made on any of the process's display connections.
#pragma once

#include <cstdint>

struct _XDisplay;

namespace quarn::platform {

// Xlib's default handler ends the process on any error, also on one that a request meets by a
// race nobody can avoid (a window destroyed between listing it and asking for its size, a
// clipboard reader gone before the owner's answer arrives). The handler installed here writes
// one line per error to standard error and lets the program go on. The handler is one for the
// whole process: call this before the window system starts, so that SDL's own handler passes
// errors on to it and puts it back when SDL quits, and again after, so that it is the one in
// place. Calls that a library makes with a handler of its own swapped in for one call stay
// unaffected. Repeatable.
void install_x_error_handler();
// Errors the handler has logged (those on no watched connection) since the process started.
uint64_t x_errors_seen();

// A connection whose owner checks its errors itself (a window it asks about may be gone): its
// errors are noted for it instead of logged. The owner reads them after a round trip (XSync or
// a request with a reply).
void watch_x_errors(_XDisplay* d);
void unwatch_x_errors(_XDisplay* d);
// Whether an error came for `d` since the last call that cleared it.
bool x_error_on(_XDisplay* d, bool clear = true);

}  // namespace quarn::platform
