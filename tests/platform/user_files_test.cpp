// The files the program writes for the user: never opened through a symbolic link another
// user planted under their names (the log's, the settings'), nor when they are not regular
// files of the user's; regular files of the user's still open as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/user_files.h"
#include "tests/support/test_support.h"

using quarn::platform::folder_open_to_others;
using quarn::platform::open_own_file;
using quarn::platform::open_private_file;
namespace fs = std::filesystem;

namespace {

// A file of the user's that a link in the working folder names, with the mode the user gave it.
struct Victim {
    std::string path;
    std::string text = "the user's own file\n";
    explicit Victim(const std::string& p) : path(p) {
        jevtest::write_file(path, text);
        ::chmod(path.c_str(), 0644);
    }
    void expect_untouched(const std::string& what) const {
        EXPECT_EQ(jevtest::read_file(path), text) << what;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << what;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << what << ": its mode was changed";
    }
};

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(UserFiles, ASymlinkAtTheLogPathIsNotFollowed) {
    const std::string dir = jevtest::make_temp_dir("user-files-link");
    const Victim victim(dir + "/victim.txt");
    const std::string log = dir + "/jev_client.log";
    fs::create_symlink(victim.path, log);
    for (bool truncate : {false, true}) {
        errno = 0;
        std::FILE* f = open_private_file(log, truncate);
        EXPECT_EQ(f, nullptr) << "truncate " << truncate;
        if (f) {
            std::fputs("a log line\n", f);
            std::fclose(f);
        }
        EXPECT_EQ(errno, ELOOP);
        victim.expect_untouched(truncate ? "emptied through the link" : "appended to through the link");
        EXPECT_TRUE(fs::is_symlink(log));
    }
    EXPECT_LT(open_own_file(log, O_RDONLY), 0);
    EXPECT_EQ(errno, ELOOP);

    // A link to nothing yet: nothing is made where it points.
    const std::string dangling = dir + "/dangling.log";
    fs::create_symlink(dir + "/made-through-the-link", dangling);
    EXPECT_EQ(open_private_file(dangling, false), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(dir + "/made-through-the-link"));
    fs::remove_all(dir);
}

TEST(UserFiles, RegularFilesOfTheUsersStillOpen) {
    const std::string dir = jevtest::make_temp_dir("user-files-regular");
    const std::string log = dir + "/jev_client.log";
    // Missing: made for the user alone.
    std::FILE* f = open_private_file(log, false);
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    std::fputs("one\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(mode_of(log), 0600u);
    // Present: appended to, its mode kept.
    ::chmod(log.c_str(), 0640);
    f = open_private_file(log, false);
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    std::fputs("two\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(jevtest::read_file(log), "one\ntwo\n");
    EXPECT_EQ(mode_of(log), 0640u);
    // Emptied first when asked.
    f = open_private_file(log, true);
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    std::fputs("three\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(jevtest::read_file(log), "three\n");
    // The descriptor is a blocking one, not inherited by child programs.
    const int fd = open_own_file(log, O_RDWR | O_APPEND);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    fs::remove_all(dir);
}

TEST(UserFiles, PipesFoldersAndOtherUsersFilesAreRefusedAtOnce) {
    const std::string dir = jevtest::make_temp_dir("user-files-odd");
    const std::string pipe = dir + "/pipe.log", folder = dir + "/folder.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(folder);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open_private_file(pipe, false), nullptr);  // no reader: must not block, nor wait for one
    EXPECT_EQ(errno, ENXIO);
    EXPECT_LT(open_own_file(pipe, O_RDONLY), 0);  // opened (no writer needed), then refused
    EXPECT_EQ(errno, EINVAL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(open_private_file(folder, false), nullptr);
    EXPECT_EQ(errno, EISDIR);
    if (::geteuid() == 0) {
        // Only root can give a file away: another user's file is neither written nor emptied.
        const std::string theirs = dir + "/theirs.log";
        jevtest::write_file(theirs, "their text\n");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_EQ(open_private_file(theirs, true), nullptr);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(jevtest::read_file(theirs), "their text\n");
    }
    fs::remove_all(dir);
}

TEST(UserFiles, AWorkingFolderOthersMayAddToIsNamed) {
    const std::string dir = jevtest::make_temp_dir("user-files-folder");
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(folder_open_to_others(dir), "");
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(folder_open_to_others(dir), "");
    ::chmod(dir.c_str(), 0777);
    EXPECT_EQ(folder_open_to_others(dir), "writable by all users");
    ::chmod(dir.c_str(), 0770);
    EXPECT_EQ(folder_open_to_others(dir), "writable by its group");
    ::chmod(dir.c_str(), 01777);  // as /tmp: others may add, but not take ours away
    EXPECT_EQ(folder_open_to_others(dir), "");
    ::chmod(dir.c_str(), 0700);
    if (::geteuid() == 0) {
        const std::string theirs = dir + "/theirs";
        fs::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_EQ(folder_open_to_others(theirs), "owned by another user");
    }
    fs::remove_all(dir);
}
