// Replacing a small file whole: the new text goes to a temporary file beside it, is flushed to
// disk and renamed over the old one, so a crash or a full disk never leaves half a file.
#pragma once

#include <cstddef>
#include <string>

namespace quarn::platform {

// False (and the old file untouched) when any step fails. `mode` applies to the new file.
bool replace_file(const std::string& path, const std::string& contents, unsigned mode = 0600);
// The same for bytes (a distinct name, so that a string literal never picks this one).
bool replace_file_bytes(const std::string& path, const void* data, size_t size, unsigned mode = 0600);

}  // namespace quarn::platform
