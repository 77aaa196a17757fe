/*
 * Spools a byte buffer to a nameless file and reads it back whole on request. A slot in the
 * process-wide count is taken before the file is made, given back on failure, and otherwise held
 * until the destructor closes the descriptor.
 */
#include "client/media/spooled_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarn::client {

namespace {

std::atomic<int> g_open{0};

// A new file only this process holds: unnamed where the file system allows it, else made new
// (never through a link) under a random name and unlinked at once.
int open_unnamed(const std::string& dir) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only errors that can mean O_TMPFILE is unsupported here lead to the named fallback; others,
    // such as a full disk, fail at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
    std::string name = dir + "/.spool-XXXXXX";
    const int made = ::mkostemp(name.data(), O_CLOEXEC);
    if (made >= 0) ::unlink(name.c_str());
    return made;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

std::shared_ptr<const SpooledFile> SpooledFile::write(const std::string& dir, const uint8_t* data, size_t size,
                                                      std::vector<uint8_t> digest) {
    if (dir.empty() || !data || size == 0) return nullptr;
    // Counting before checking keeps threads from sharing the last slot: at 255 open, one caller
    // gets 255 and goes on, the next gets 256 and backs out.
    if (g_open.fetch_add(1) >= kMaxOpen) {
        g_open.fetch_sub(1);
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(stderr, "[Media] %d animations kept on disk already; further ones keep their bytes in memory\n", kMaxOpen);
        return nullptr;
    }
    const int fd = open_unnamed(dir);
    if (fd < 0 || !write_all(fd, data, size)) {
        // Saved first, since close may overwrite errno before it is logged.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        g_open.fetch_sub(1);
        std::fprintf(stderr, "[Media] Animation kept in memory: cannot write to the cache folder (%s)\n", std::strerror(err));
        return nullptr;
    }
    return std::shared_ptr<const SpooledFile>(new SpooledFile(fd, size, std::move(digest)));
}

int SpooledFile::live_count() { return g_open.load(); }

SpooledFile::~SpooledFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        g_open.fetch_sub(1);
    }
}

std::vector<uint8_t> SpooledFile::read() const {
    std::vector<uint8_t> out(size_);
    size_t at = 0;
    while (at < size_) {
        // The write left the file offset at the end; pread takes its own offset and moves none, so
        // holders can read concurrently.
        const ssize_t r = ::pread(fd_, out.data() + at, size_ - at, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        // An early end of file also drops the partial bytes.
        if (r <= 0) return {};
        at += static_cast<size_t>(r);
    }
    return out;
}

}  // namespace quarn::client
