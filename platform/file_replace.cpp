#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

namespace quarn::platform {

namespace {

constexpr char kTempMark[] = ".tmp-";

// When process `pid` started, in seconds since the epoch; -1 when it cannot be told. The kernel
// gives the start in clock ticks since boot; the boot's moment comes from the two clocks now,
// to the microsecond (/proc/stat's btime is whole seconds).
double process_start(long pid) {
    timespec real{}, boot{};
    if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return -1;
    const double booted = static_cast<double>(real.tv_sec - boot.tv_sec) + static_cast<double>(real.tv_nsec - boot.tv_nsec) / 1e9;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return -1;
    char name[64], text[1024];
    std::snprintf(name, sizeof name, "/proc/%ld/stat", pid);
    std::FILE* f = std::fopen(name, "r");
    if (!f) return -1;
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // The start time is the 22nd field, the 20th after the name's closing parenthesis.
    const char* at = std::strrchr(text, ')');
    for (int field = 2; at && field < 22; ++field) at = std::strchr(at + 1, ' ');
    if (!at) return -1;
    return booted + std::strtod(at + 1, nullptr) / static_cast<double>(ticks);
}

// A writer looks through each folder once per process.
void remove_dead_temporaries_beside(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    static std::mutex lock;
    static std::set<std::string> seen;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!seen.insert(dir).second) return;
    }
    remove_dead_temporaries(dir);
}

}  // namespace

// Temporaries are named "<file>.tmp-<pid>-XXXXXX". One whose process has ended was left by a
// kill or a crash between its creation and its rename: nothing ever reads it, and it may hold
// a copy of private text, so a later process removes it when it first writes into the folder
// or, for the media cache, indexes it.
void remove_dead_temporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const size_t mark = name.rfind(kTempMark);
        if (mark == std::string::npos || mark == 0) continue;
        const char* digits = name.c_str() + mark + sizeof kTempMark - 1;
        char* end = nullptr;
        const long pid = std::strtol(digits, &end, 10);
        if (end == digits || *end != '-' || std::char_traits<char>::length(end + 1) != 6 || pid <= 0) continue;
        if (pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            // A process of that id may be another one that was given the id of the dead writer
            // later: one that started after the file's last write is not its writer. The start
            // is cut to a clock tick and the file time to the kernel's coarse clock, hence the
            // 50 ms. Ids come round again soon on a busy machine (32768 of them by default), and
            // a wider margin (it was 2 s) could keep a dead writer's file while the id's new
            // owner lived.
            struct stat st {};
            const double started = process_start(pid);
            if (started < 0 || ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                started <= static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9 + 0.05)
                continue;
        }
        ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

bool replace_file(const std::string& path, const std::string& contents, unsigned mode) {
    return replace_file_bytes(path, contents.data(), contents.size(), mode);
}

bool replace_file_bytes(const std::string& path, const void* data, size_t size, unsigned mode) {
    // The rename would only replace a link, not write through it; but a link where our file
    // belongs was put there by someone, and the file is then not kept there at all.
    struct stat at {};
    if (::lstat(path.c_str(), &at) == 0 && S_ISLNK(at.st_mode)) {
        errno = ELOOP;
        return false;
    }
    remove_dead_temporaries_beside(path);
    const char* bytes = static_cast<const char*>(data);
    // mkostemp makes the temporary new (O_EXCL), so nothing planted at its name is followed.
    std::string tmp = path + kTempMark + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    int err = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    size_t done = 0;
    while (err == 0 && done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else if (n == 0) err = EIO;
        else done += static_cast<size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err == 0) return true;
    ::unlink(tmp.c_str());
    errno = err;
    return false;
}

}  // namespace quarn::platform
