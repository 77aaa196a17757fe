// Errors the X server reports for a request made on any of the process's display connections.
#pragma once

#include <cstdint>

namespace quarn::platform {

// Xlib's default handler ends the process on any error, also on one that a library's request
// meets by a race nobody can avoid (a clipboard reader's window destroyed before the owner's
// answer arrives). Installs a handler that writes one line per error to standard error and lets
// the program go on. Handlers that a library swaps in for one call and puts back stay unaffected.
// Call once the window system is up; later calls do nothing.
void install_x_error_handler();
// Errors the handler has seen since it was installed.
uint64_t x_errors_seen();

}  // namespace quarn::platform
