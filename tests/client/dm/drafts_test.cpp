// Composer drafts and their file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "client/dm/drafts.h"
#include "tests/support/test_support.h"

using quarn::client::Drafts;

// Checks that channel and DM drafts survive a trip through a file and that damaged or failed files
// do no harm. Tests that touch the disk point path into a temporary directory, and reload through
// a second object so that leftover memory cannot pass for saved data. The later tests cover
// erasing, file permissions and saves that cannot finish.
TEST(Drafts, SaveAndLoadKeepTextWithLineBreaksBackslashesAndEquals) {
    const std::string dir = jevtest::make_temp_dir("drafts");
    Drafts d;
    d.path = dir + "/jev_drafts.ini";
    d.set_channel(4, "line one\nline two\r\\ a=b");
    d.set_channel(6, "typed \\n and \\r literally, then a trailing backslash \\");
    d.set_channel(0xFFFFFFFFu, "==");
    d.set_dm(1ull << 40, "dm text");
    // The literal has ten characters, so length 11 also takes its terminating NUL; both NUL bytes
    // must come back.
    d.set_dm(UINT64_MAX, std::string("nul\0inside", 11));
    d.set_channel(5, "gone");
    // Empty text erases the entry, so id 5 must be absent from both maps compared below.
    d.set_channel(5, "");
    d.save();
    Drafts loaded;
    loaded.path = d.path;
    loaded.load();
    EXPECT_EQ(loaded.channels, d.channels);
    EXPECT_EQ(loaded.dms, d.dms);
}

TEST(Drafts, LoadSkipsMalformedLinesAndIdZero) {
    const std::string dir = jevtest::make_temp_dir("drafts_bad");
    {
        std::ofstream f(dir + "/jev_drafts.ini", std::ios::binary);
        // Bad prefixes, missing digits, id 0 and empty text are dropped. The id 12abc reads as 12,
        // and unknown or trailing backslashes stay as typed. CRLF and LF endings mix, and the last
        // line has none.
        f << "no equals\r\n=x\r\nch:0=zero\r\nch:7=ok\r\nxx:1=other\r\ndm:9=\r\ndm:12abc=tail\\q\\\r\nc:=short\n"
             "ch5=no colon\nch:=no digits\ndm:3=first\ndm:3=second\nch:8=a\\tb=c\n\nch:9=last line";
    }
    Drafts d;
    d.path = dir + "/jev_drafts.ini";
    // Loading replaces the maps instead of merging, so this entry must vanish.
    d.channels[99] = "dropped on load";
    d.load();
    EXPECT_EQ(d.channels, (std::unordered_map<uint32_t, std::string>{{7, "ok"}, {8, "a\\tb=c"}, {9, "last line"}}));
    EXPECT_EQ(d.dms, (std::unordered_map<uint64_t, std::string>{{12, "tail\\q\\"}, {3, "second"}}));
    Drafts missing;
    missing.path = dir + "/none.ini";
    missing.load();
    EXPECT_TRUE(missing.channels.empty());
}

TEST(Drafts, EmptyTextRemovesTheDraftAndMissingDraftsReadEmpty) {
    Drafts d;
    d.set_channel(3, "");
    EXPECT_TRUE(d.channels.empty());
    EXPECT_EQ(d.get_dm(42), "");
    d.set_dm(42, "x");
    d.set_dm(42, "y");
    EXPECT_EQ(d.get_dm(42), "y");
    d.set_dm(42, "");
    EXPECT_TRUE(d.dms.empty());
}

TEST(Drafts, SavingNoDraftsLeavesAnEmptyPrivateFile) {
    const std::string dir = jevtest::make_temp_dir("drafts_empty");
    Drafts d;
    d.path = dir + "/jev_drafts.ini";
    d.set_channel(1, "soon gone");
    d.save();
    struct stat st {};
    ASSERT_EQ(::stat(d.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    d.set_channel(1, "");
    // The second save must overwrite the first, or the erased draft would return on the next load.
    d.save();
    std::ifstream in(d.path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
    Drafts loaded;
    loaded.path = d.path;
    loaded.channels[5] = "stale";
    loaded.load();
    EXPECT_TRUE(loaded.channels.empty());
    EXPECT_TRUE(loaded.dms.empty());
}

TEST(Drafts, UnwritablePathLeavesNothingBehind) {
    const std::string dir = jevtest::make_temp_dir("drafts_unwritable");
    Drafts d;
    d.path = dir + "/missing/jev_drafts.ini";
    d.set_dm(1, "x");
    d.save();
    struct stat st {};
    EXPECT_NE(::stat(d.path.c_str(), &st), 0);
}

TEST(Drafts, ASaveCutShortLeavesTheLastSavedDraftsWhole) {
    const std::string dir = jevtest::make_temp_dir("drafts_cut");
    Drafts d;
    d.path = dir + "/jev_drafts.ini";
    d.set_channel(1, "kept");
    d.set_dm(7, "kept too");
    d.save();
    // A child that may write only a few bytes per file saves far more: its write fails half way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // SIGXFSZ would kill the process by default; ignored, it lets the oversized write return an
    // error that save has to handle. Leaving through _exit keeps the child from running the
    // remaining tests.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With 16 bytes allowed per file, the 4096-character draft cannot fit. The limit binds
        // only the child.
        const rlimit small{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &small);
        d.set_channel(2, std::string(4096, 'x'));
        d.save();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    Drafts loaded;
    loaded.path = d.path;
    loaded.load();
    EXPECT_EQ(loaded.get_channel(1), "kept");
    EXPECT_EQ(loaded.get_dm(7), "kept too");
    EXPECT_EQ(loaded.get_channel(2), "");
    // A partly written helper file would show up here as a second name.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename(), "jev_drafts.ini") << "left behind: " << e.path();
    std::filesystem::remove_all(dir);
}
