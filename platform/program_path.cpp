#include "platform/program_path.h"

#include <limits.h>
#include <unistd.h>

namespace quarn::platform {

std::string program_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // A full buffer may be a cut path.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace quarn::platform
