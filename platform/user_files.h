// Files the program creates for the user: readable and writable by the user alone.
#pragma once

#include <cstdio>
#include <string>

namespace quarn::platform {

// Opens `path` for writing, creating it with mode 0600 when missing (an existing file keeps
// its mode). Appends, or empties the file first when `truncate` is set. The descriptor is
// not inherited by child programs. Returns null with errno set on failure.
std::FILE* open_private_file(const std::string& path, bool truncate);

}  // namespace quarn::platform
