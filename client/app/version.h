#pragma once

namespace quarn::client {

// Shown in the window title, the login window, the splash, the corner of the window and --help.
inline constexpr const char* kClientVersion = "1.5.0";

}  // namespace quarn::client
