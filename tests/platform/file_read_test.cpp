// The capped whole-file read: what it takes, what it refuses, and that it never blocks or reads
// past its limit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_read.h"

using quarn::platform::ReadResult;
using quarn::platform::read_file_capped;
namespace fs = std::filesystem;

// One table drives every case with a limit of 100 bytes. The files sit in a temporary folder named
// after the process id, so that two runs at the same time do not share it.
TEST(FileRead, TakesRegularFilesUpToTheLimitAndRefusesTheRest) {
    const fs::path dir = fs::temp_directory_path() / ("jev-file-read-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    // One file is exactly at the limit and one a single byte past it, which pins the limit as
    // inclusive: 100 is read, 101 is refused.
    const std::string at = write("at", std::string(100, 'a')), over = write("over", std::string(101, 'b')),
                      empty = write("empty", "");
    fs::create_symlink(dir / "at", dir / "link");
    // Reading this device never reaches an end. The link shows that the kind of the target
    // decides, since a link to a regular file is accepted.
    fs::create_symlink("/dev/zero", dir / "zero");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    const struct {
        std::string path;
        ReadResult result;
        std::string text;
    } cases[] = {
        {at, ReadResult::Ok, std::string(100, 'a')},
        {(dir / "link").string(), ReadResult::Ok, std::string(100, 'a')},
        {empty, ReadResult::Ok, ""},
        {over, ReadResult::TooLarge, "untouched"},
        {(dir / "zero").string(), ReadResult::NotRegular, "untouched"},
        {(dir / "pipe").string(), ReadResult::NotRegular, "untouched"},  // no writer: must not block
        {(dir / "folder").string(), ReadResult::NotRegular, "untouched"},
        {(dir / "missing").string(), ReadResult::Missing, "untouched"},
    };
    for (const auto& c : cases) {
        // Set afresh for each case: a refusal must leave it as it is, while the empty file must
        // clear it.
        std::string out = "untouched";
        EXPECT_EQ(read_file_capped(c.path, 100, out), c.result) << c.path;
        EXPECT_EQ(out, c.text) << c.path;
    }
    fs::remove_all(dir);
}
