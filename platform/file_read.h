// Reading a small file whole, with a limit: a device, a pipe or a huge file named where a
// settings or connection file belongs must cost neither memory nor a hang.
#pragma once

#include <cstddef>
#include <string>

namespace quarn::platform {

enum class ReadResult {
    Ok,
    Missing,     // no such file
    Unreadable,  // cannot be opened or read
    NotRegular,  // a folder, device, pipe or socket (symbolic links are followed)
    TooLarge,    // more than the limit
};

// Fills `out` only on Ok; never reads more than limit + 1 bytes.
ReadResult read_file_capped(const std::string& path, size_t limit, std::string& out);

// For log lines: "missing", "not a regular file", ...
const char* read_result_text(ReadResult r);

}  // namespace quarn::platform
