#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_replace.h"
#include "tests/support/test_support.h"

using quarn::platform::replace_file;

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
