/*
 * Finds the D-Bus session bus from two environment variables and opens private connections to it,
 * with the check for a bus run before any connection attempt.
 */
#include "platform/session_bus.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace quarn::platform {

// A non-empty address is taken at its word, without testing that a bus listens there. Otherwise a
// socket named "bus" must exist in the runtime directory; a plain file of that name does not
// count.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

DBusConnection* open_session_bus() {
    if (!session_bus_configured()) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string where = address && *address ? address : std::string("unix:path=") + (runtime ? runtime : "") + "/bus";
    DBusConnection* bus = dbus_connection_open_private(where.c_str(), &error);
    // A private connection has to be closed before its last reference is dropped, so a failed
    // registration does both.
    if (bus && !dbus_bus_register(bus, &error)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    dbus_error_free(&error);
    if (bus) dbus_connection_set_exit_on_disconnect(bus, FALSE);
    return bus;
}

}  // namespace quarn::platform
