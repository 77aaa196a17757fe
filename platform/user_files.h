// Files the program creates for the user: readable and writable by the user alone, and never
// reached through a symbolic link, so that another user who can write in the folder cannot
// point one of our names at a file of ours (or of anyone's) and have us write into it.
#pragma once

#include <cstdio>
#include <string>

namespace quarn::platform {

// Opens `path` with open(2)'s `flags` (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT, O_EXCL,
// O_APPEND, O_TRUNC as wanted; `mode` for a file O_CREAT makes) and returns the descriptor,
// which is not inherited by child programs. Refused, with -1 and errno set, when the last
// component of `path` is a symbolic link (ELOOP: links are not followed), when it is not a
// regular file (EINVAL for a device, pipe or socket, which is never waited on; EISDIR for a
// folder), or when another user owns it (EPERM). O_TRUNC empties the file only once those
// checks have passed.
int open_own_file(const std::string& path, int flags, unsigned mode = 0600);

// Opens `path` for writing through open_own_file, creating it with mode 0600 when missing (an
// existing file keeps its mode). Appends, or empties the file first when `truncate` is set.
// Returns null with errno set on failure (ELOOP for a symbolic link).
std::FILE* open_private_file(const std::string& path, bool truncate);

// Why files kept in `dir` are open to other users' links and replacements: "" when the folder
// is the user's own (or root's) and neither its group nor others may add to it without the
// sticky bit, else "owned by another user", "writable by all users" or "writable by its group".
std::string folder_open_to_others(const std::string& dir);

}  // namespace quarn::platform
