#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_replace.h"
#include "tests/support/die_with_parent.h"
#include "tests/support/test_support.h"

using quarn::platform::replace_file;
using quarn::platform::remove_dead_temporaries;

TEST(FileReplace, ReplacesWholeOrLeavesTheOldFile) {
    const std::string dir = jevtest::make_temp_dir("replace");
    const std::string path = dir + "/f.ini";
    std::ofstream(path) << "a much longer old text than the new one\n";
    ASSERT_TRUE(replace_file(path, "new\n", 0600));
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "new\n");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::filesystem::create_directory(dir + "/taken");  // a rename over a folder fails
    EXPECT_FALSE(replace_file(dir + "/taken", "x", 0600));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/taken"));
    EXPECT_FALSE(replace_file(dir + "/missing/f.ini", "x", 0600));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);  // no temporary left
    std::filesystem::remove_all(dir);
}

TEST(FileReplace, TemporariesLeftByEndedProcessesGoAtTheNextWriteOrLookInTheirFolder) {
    const std::string dir = jevtest::make_temp_dir("replace_left");
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const auto before_alive = std::filesystem::file_time_type::clock::now();
    const pid_t parent = ::getpid();
    const pid_t alive = ::fork();
    if (alive == 0) {
        jevtest::die_with_parent(parent);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(alive, 0);
    const std::string e = std::to_string(ended), a = std::to_string(alive);
    // name -> whether it stays
    const std::vector<std::pair<std::string, bool>> files = {
        {"f.ini.tmp-" + e + "-AbC123", false},          // the same file's, its process gone
        {"keys.txt.tmp-" + e + "-Zz9Zz9", false},       // another file's in the folder
        {"f.ini.tmp-" + a + "-AbC123", true},           // a write still going on
        {"f.ini.tmp-XyZ123", true},                     // no process named: cannot tell
        {"f.ini.tmp-" + e + "-short", true},            // not a name this writer makes
        {"notes.tmp-" + e + "-AbC123.txt", true},
        {"plain.txt", true},
    };
    for (const auto& [name, stays] : files) std::ofstream(dir + "/" + name) << "left";
    // Last written an hour before the live process began: its writer had that id before it.
    const std::string reused = "f.ini.tmp-" + a + "-Old123";
    std::ofstream(dir + "/" + reused) << "left";
    std::filesystem::last_write_time(dir + "/" + reused,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // Last written a moment before it began: still not its writer, however close.
    const std::string reused_soon = "f.ini.tmp-" + a + "-New123";
    std::ofstream(dir + "/" + reused_soon) << "left";
    std::filesystem::last_write_time(dir + "/" + reused_soon, before_alive - std::chrono::milliseconds(300));
    ASSERT_TRUE(replace_file(dir + "/f.ini", "new\n", 0600));
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + reused));
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + reused_soon));
    for (const auto& [name, stays] : files) EXPECT_EQ(std::filesystem::exists(dir + "/" + name), stays) << name;
    EXPECT_TRUE(std::filesystem::exists(dir + "/f.ini"));

    // A folder looked through without a write, as the media cache does when it indexes one.
    const std::string other = dir + "/cache";
    std::filesystem::create_directory(other);
    std::ofstream(other + "/7.bin.tmp-" + e + "-AbC123") << "left";
    std::ofstream(other + "/7.bin.tmp-" + a + "-AbC123") << "left";
    remove_dead_temporaries(other);
    EXPECT_FALSE(std::filesystem::exists(other + "/7.bin.tmp-" + e + "-AbC123"));
    EXPECT_TRUE(std::filesystem::exists(other + "/7.bin.tmp-" + a + "-AbC123"));
    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
    std::filesystem::remove_all(dir);
}

namespace {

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
        EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << what << ": its mode was changed";
    }
};

size_t entries(const std::string& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

// A link planted where the settings file belongs is neither written through nor replaced: the
// call says it failed (ELOOP), the link and what it names stay as they were.
TEST(FileReplace, ASymlinkAtTheSettingsPathIsRefused) {
    const std::string dir = jevtest::make_temp_dir("replace_link");
    const Victim victim(dir + "/victim.txt");
    const std::string settings = dir + "/jev_settings.ini";
    std::filesystem::create_symlink(victim.path, settings);
    errno = 0;
    EXPECT_FALSE(replace_file(settings, "server_host=evil\n", 0600));
    EXPECT_EQ(errno, ELOOP);
    victim.expect_untouched("settings saved through the link");
    ASSERT_TRUE(std::filesystem::is_symlink(settings)) << "the link was replaced";
    EXPECT_EQ(std::filesystem::read_symlink(settings), victim.path);
    EXPECT_EQ(entries(dir), 2u) << "no temporary left";

    // A link to nothing: nothing is made where it points, nor in its place.
    const std::string dangling = dir + "/other.ini";
    std::filesystem::create_symlink(dir + "/made-through-the-link", dangling);
    EXPECT_FALSE(replace_file(dangling, "x", 0600));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(std::filesystem::exists(dir + "/made-through-the-link"));
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));

    // A regular file there is still replaced.
    std::filesystem::remove(settings);
    jevtest::write_file(settings, "old\n");
    EXPECT_TRUE(replace_file(settings, "server_host=10.0.0.1\n", 0600));
    EXPECT_EQ(jevtest::read_file(settings), "server_host=10.0.0.1\n");
    EXPECT_FALSE(std::filesystem::is_symlink(settings));
    std::filesystem::remove_all(dir);
}

