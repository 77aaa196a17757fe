// Replacing a small file whole: the new text goes to a temporary file beside it, is flushed to
// disk and renamed over the old one, so a crash or a full disk never leaves half a file.
#pragma once

#include <cstddef>
#include <string>

namespace quarn::platform {

// False (and the old file untouched) when any step fails, with errno set. A symbolic link
// where the file belongs is refused (ELOOP) and left as it is: nothing is written through it
// nor in its place. The temporary is made new (O_EXCL), so never through a link.
// `mode` applies to the new file.
bool replace_file(const std::string& path, const std::string& contents, unsigned mode = 0600);
// The same for bytes (a distinct name, so that a string literal never picks this one).
bool replace_file_bytes(const std::string& path, const void* data, size_t size, unsigned mode = 0600);
// Removes the temporaries in `dir` that writers which have ended (killed between creating and
// renaming them) left behind. The first replace_file into a folder in a process does it too.
void remove_dead_temporaries(const std::string& dir);

}  // namespace quarn::platform
