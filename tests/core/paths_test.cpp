// The clock, the program's folder and the dialog hook.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/paths.h"

TEST(Clock, NowMsIsWallClockMilliseconds) {
    int64_t a = quarn::now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int64_t b = quarn::now_ms();
    // The sleep lasts at least 10 ms, so the lower bound holds even after rounding down. The upper
    // bound pins the unit: microseconds would give 10000 or more.
    EXPECT_GE(b - a, 10);
    EXPECT_LT(b - a, 200);
    // One second of slack, because the second may change between the two clock readings.
    EXPECT_LE(std::llabs(b / 1000 - static_cast<int64_t>(std::time(nullptr))), 1);
}

TEST(ProgramPaths, ExecutableDirIsTheFolderOfThisTestProgram) {
    std::string dir = quarn::get_executable_dir();
    // Compares the directories themselves, so a symbolic link or another spelling of the same path
    // still matches.
    EXPECT_TRUE(std::filesystem::equivalent(dir, std::string(JEV_BINARY_DIR) + "/tests")) << dir;
    EXPECT_NE(dir.back(), '/');
    EXPECT_EQ(quarn::get_resources_dir(), dir);
}

TEST(ProgramPaths, DirectoryIsEverythingBeforeTheLastSlash) {
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/opt/jev/bin/jev_client", "/opt/jev/bin"},
        {"relative/dir/prog", "relative/dir"},
        {"prog", "."},
        {"", "."},
        {"/prog", ""},  // "" + "/assets" is still the right place
        {"/odd\\name/prog", "/odd\\name"},  // a backslash is a file-name character here
    };
    // A path without any slash gives ".", while a slash at the very start gives an empty string,
    // since nothing stands before it.
    for (const auto& c : cases) EXPECT_EQ(quarn::directory_of(c.path), c.dir) << c.path;
}

TEST(FileDialogs, DefaultExtensionComesFromTheFirstPattern) {
    struct Case {
        const char* pattern;
        const char* ext;
    } cases[] = {
        {"*.json", "json"}, {"*.ttf;*.otf", "ttf"}, {"*.*", ""}, {"", ""}, {"*.abcdefghijklmnopq", "abcdefghijklmno"},
    };
    // Only the first pattern counts, a wildcard extension gives none, and a long one is cut at 15
    // characters.
    for (const auto& c : cases) EXPECT_EQ(quarn::default_extension(c.pattern), c.ext) << c.pattern;
}

TEST(FileDialogs, OverrideHookAnswersInsteadOfADialog) {
    quarn::FileDialogCall seen;
    // The hook writes to a local by reference, so it has to be removed before this test returns.
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& call) {
        seen = call;
        return std::string(call.save ? "/tmp/saved.json" : "/tmp/opened.ttf");
    });
    EXPECT_EQ(quarn::open_file_dialog("Font files", "*.ttf;*.otf"), "/tmp/opened.ttf");
    EXPECT_FALSE(seen.save);
    EXPECT_EQ(seen.filter_name, "Font files");
    EXPECT_EQ(seen.filter_pattern, "*.ttf;*.otf");
    EXPECT_EQ(quarn::save_file_dialog("Theme files", "*.json", std::string(400, 'n')), "/tmp/saved.json");
    EXPECT_TRUE(seen.save);
    EXPECT_EQ(seen.default_name, std::string(259, 'n'));  // the suggested name is cut at 259
    quarn::set_file_dialog_override(nullptr);
}
