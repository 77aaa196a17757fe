// What a later start in the same folder hands to the client already running there, in place of
// a second window over the same settings: its link, a note that its connection file was bad, or
// nothing (just raise the window).
#pragma once

#include <string>

#include "client/app/client_config.h"
#include "client/app/connection_info.h"

namespace quarn::client {

inline constexpr const char* kBadConnectionFileMessage = "!bad-connection-file";

// The server a command line's link or connection file named (`link_connect_pending`).
ConnectionInfo link_of(const ClientConfig& config);
std::string second_start_message(const LoadedConfig& loaded);

}  // namespace quarn::client
