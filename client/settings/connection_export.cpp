/*
 * Gathers the current server's address, name and fingerprint with a UTC creation time, then writes
 * them to the path chosen in a save dialog and reports the result as a toast.
 */
#include "client/settings/connection_export.h"

#include <ctime>

#include "client/app/connection_info.h"
#include "core/paths.h"

namespace quarn::client {

void export_connection_file(AppState& state, const ClientConfig& config) {
    ConnectionInfo info;
    info.host = config.server_host;
    info.port = config.server_port;
    info.server_name = state.server_name;
    info.fingerprint = state.server_fingerprint;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // A four-digit year gives 20 characters plus the terminator, which fits in 32.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    info.created_at = stamp;
    save_file_dialog_then("Jev Connection Files (*.jev)", "*.jev", "server.jev", "Export Connection File",
                          [&state, info](const std::string& path) {
                              if (path.empty()) return;
                              if (write_connection_file(path, info)) {
                                  state.toast_ok("Connection file exported!");
                              } else {
                                  state.toast_error("Failed to export file");
                              }
                          });
}

}  // namespace quarn::client
