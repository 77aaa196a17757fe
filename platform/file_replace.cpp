#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

namespace quarn::platform {

namespace {

constexpr char kTempMark[] = ".tmp-";

// Temporaries are named "<file>.tmp-<pid>-XXXXXX". One whose process has ended was left by a
// kill or a crash between its creation and its rename: nothing ever reads it, and it may hold
// a copy of private text, so the first write into its folder by a later process removes it.
// Each folder is looked through once per process.
void remove_dead_temporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    static std::mutex lock;
    static std::set<std::string> seen;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!seen.insert(dir).second) return;
    }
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
        if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

bool replace_file(const std::string& path, const std::string& contents, unsigned mode) {
    return replace_file_bytes(path, contents.data(), contents.size(), mode);
}

bool replace_file_bytes(const std::string& path, const void* data, size_t size, unsigned mode) {
    remove_dead_temporaries(path);
    const char* bytes = static_cast<const char*>(data);
    std::string tmp = path + kTempMark + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace quarn::platform
