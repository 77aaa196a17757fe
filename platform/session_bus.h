// Whether this session has a D-Bus session bus at all. Asked before connecting, since the bus
// libraries would otherwise try to launch one.
#pragma once

struct DBusConnection;

namespace quarn::platform {

bool session_bus_configured();

// A private connection to the session bus the environment names now, registered on the bus and
// not ending the program when the bus goes; nullptr without one. Opened from the address each
// time: libdbus's own session-bus look-up keeps the address it found first.
DBusConnection* open_session_bus();

}  // namespace quarn::platform
