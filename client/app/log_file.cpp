#include "client/app/log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/user_files.h"

namespace quarn::client {

void rotate_log_at_start() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(kLogFile, ec);
    if (ec || size <= 5242879) return;
    const std::string one = std::string(kLogFile) + ".1", two = std::string(kLogFile) + ".2";
    std::filesystem::remove(two, ec);
    if (std::filesystem::exists(one, ec)) std::filesystem::rename(one, two, ec);
    std::filesystem::rename(kLogFile, one, ec);
}

void redirect_output_to_log() {
    // freopen would create the file with the umask's mode; made here first, it is only opened.
    if (std::FILE* f = platform::open_private_file(kLogFile, false)) {
        struct stat st {};
        if (::fstat(::fileno(f), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::getuid())
            ::fchmod(::fileno(f), 0600);
        std::fclose(f);
    }
    if (!std::freopen(kLogFile, "a", stdout)) std::clearerr(stdout);
    if (!std::freopen(kLogFile, "a", stderr)) std::clearerr(stderr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace quarn::client
