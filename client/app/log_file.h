// The client's log file "jev_client.log" in the working directory: rotated at start, and
// standard output and error appended to it.
#pragma once

namespace quarn::client {

inline constexpr const char* kLogFile = "jev_client.log";

// At 5 MiB and above: ".1" becomes ".2", the log becomes ".1". Errors are ignored.
void rotate_log_at_start();
// Appends standard output and standard error to the log file, which only the user may read
// (it holds server, user and channel names): made 0600, and an older, more open one is
// narrowed to 0600. Standard output is line-buffered, standard error unbuffered.
void redirect_output_to_log();

}  // namespace quarn::client
