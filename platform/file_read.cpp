/*
 * Reads a regular file whole, up to a limit, and says why when it cannot. Type and size are taken
 * from the open descriptor, so they belong to the very file that is then read, even if the path
 * changes meanwhile. The text is gathered in a local string and handed over only on success.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quarn::platform {

ReadResult read_file_capped(const std::string& path, size_t limit, std::string& out) {
    // Non-blocking, so that opening a pipe with no writer cannot hang us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    struct stat st {};
    ReadResult result = ReadResult::Ok;
    if (::fstat(fd, &st) != 0) result = ReadResult::Unreadable;
    else if (!S_ISREG(st.st_mode)) result = ReadResult::NotRegular;
    else if (static_cast<unsigned long long>(st.st_size) > limit) result = ReadResult::TooLarge;
    std::string text;
    if (result == ReadResult::Ok) {
        // The file may grow while we read: reading one byte past the limit shows it.
        const size_t want = limit + 1;
        // The spare byte lets the read that finds the end return 0 without growing the buffer: a
        // 10-byte file gets 11.
        text.resize(std::min(want, static_cast<size_t>(st.st_size) + 1));
        size_t have = 0;
        while (have < want) {
            // Reached when the file holds more than its reported size: the buffer doubles, to at
            // least 4096 bytes but never past `want`.
            if (have == text.size()) text.resize(std::min(want, std::max(text.size() * 2, size_t(4096))));
            const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = ReadResult::Unreadable;
                break;
            }
            if (n == 0) break;
            have += static_cast<size_t>(n);
        }
        if (result == ReadResult::Ok && have > limit) result = ReadResult::TooLarge;
        text.resize(have);
    }
    ::close(fd);
    if (result == ReadResult::Ok) out = std::move(text);
    return result;
}

const char* read_result_text(ReadResult r) {
    switch (r) {
        case ReadResult::Ok: return "read";
        case ReadResult::Missing: return "missing";
        case ReadResult::Unreadable: return "unreadable";
        case ReadResult::NotRegular: return "not a regular file";
        case ReadResult::TooLarge: return "too large";
    }
    // Reached only by a value outside the enum.
    return "unreadable";
}

}  // namespace quarn::platform
