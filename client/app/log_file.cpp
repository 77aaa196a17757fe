#include "client/app/log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/user_files.h"

namespace quarn::client {

void rotate_log_at_start() {
    // Only a log file of our own is rotated: a link under its name is not followed to learn a
    // size (what it names is none of the log's business), and is then refused when opened.
    struct stat st {};
    if (::lstat(kLogFile, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 5242879) return;
    std::error_code ec;
    const std::string one = std::string(kLogFile) + ".1", two = std::string(kLogFile) + ".2";
    std::filesystem::remove(two, ec);
    if (std::filesystem::exists(std::filesystem::symlink_status(one, ec))) std::filesystem::rename(one, two, ec);
    std::filesystem::rename(kLogFile, one, ec);
}

void warn_if_working_folder_open() {
    const std::string why = platform::folder_open_to_others(".");
    if (why.empty()) return;
    char cwd[4096];
    const char* where = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    std::fprintf(stderr,
                 "[Files] Warning: the working folder %s is %s: others could put files or links under the "
                 "names of the log and the settings (links are refused, not followed)\n",
                 where, why.c_str());
}

void redirect_output_to_log() {
    // Opened once, never through a symbolic link and only if it is our own regular file (made
    // 0600 when missing), and that one descriptor becomes standard output and error: reopening
    // the file by its name would look the name up again.
    std::FILE* f = platform::open_private_file(kLogFile, false);
    if (!f) {
        const int err = errno;
        std::fprintf(stderr, "[Log] Not writing the log file %s: %s; output stays where it was\n", kLogFile,
                     err == ELOOP ? "it is a symbolic link, and links are not followed" : std::strerror(err));
    } else {
        const int fd = ::fileno(f);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
        std::fflush(stdout);
        std::fflush(stderr);
        if (::dup2(fd, STDOUT_FILENO) < 0) std::fprintf(stderr, "[Log] Cannot send standard output to %s: %s\n", kLogFile, std::strerror(errno));
        if (::dup2(fd, STDERR_FILENO) < 0) std::fprintf(stderr, "[Log] Cannot send standard error to %s: %s\n", kLogFile, std::strerror(errno));
        std::fclose(f);
        std::clearerr(stdout);
        std::clearerr(stderr);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    warn_if_working_folder_open();
}

}  // namespace quarn::client
