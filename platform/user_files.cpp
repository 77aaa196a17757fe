#include "platform/user_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::platform {

std::FILE* open_private_file(const std::string& path, bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, truncate ? "w" : "a");
    if (!f) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

}  // namespace quarn::platform
