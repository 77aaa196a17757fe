// Whether this session has a D-Bus session bus at all. Asked before connecting, since the bus
// libraries would otherwise try to launch one.
#pragma once

namespace quarn::platform {

bool session_bus_configured();

}  // namespace quarn::platform
