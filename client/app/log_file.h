// The client's log file "jev_client.log" in the working directory: rotated at start, and
// standard output and error appended to it.
#pragma once

namespace quarn::client {

inline constexpr const char* kLogFile = "jev_client.log";

// At 5 MiB and above: ".1" becomes ".2", the log becomes ".1". Errors are ignored, and
// anything but a regular file under the log's name (a symbolic link) is left where it is.
void rotate_log_at_start();
// Appends standard output and standard error to the log file, which only the user may read
// (it holds server, user and channel names): made 0600, and an older, more open one is
// narrowed to 0600. Standard output is line-buffered, standard error unbuffered. A symbolic
// link, a file that is not regular or another user's under the log's name is not opened: a
// line on standard error says so and the output stays where it was. Then warns as
// warn_if_working_folder_open does.
void redirect_output_to_log();
// A line on standard error when the working folder, where the log and the settings are kept,
// is another user's or others may add to it (group or all users, without the sticky bit).
void warn_if_working_folder_open();

}  // namespace quarn::client
