#include "platform/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::platform {

int open_own_file(const std::string& path, int flags, unsigned mode) {
    const bool truncate = (flags & O_TRUNC) != 0;
    const bool nonblock = (flags & O_NONBLOCK) != 0;
    // Non-blocking while it is looked at, so that a pipe planted under the name cannot hang us;
    // emptied only once it is known to be ours.
    const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (st.st_uid != ::geteuid()) err = EPERM;
    else if (!nonblock && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    else if (truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::FILE* open_private_file(const std::string& path, bool truncate) {
    const int fd = open_own_file(path, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND), 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, truncate ? "w" : "a");
    if (!f) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

std::string folder_open_to_others(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    // Root may do anything anyway: a folder of root's is trusted as the user's own is.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) return "writable by all users";
    if ((st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX)) return "writable by its group";
    return "";
}

}  // namespace quarn::platform
