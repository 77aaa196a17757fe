// The process-wide logger against real files in a fresh folder per test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using quarn::log::Level;

namespace {

// A last piece without a line break counts as a line too, while a closing line break adds no empty
// one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Sends standard error to /dev/null for the lines the test does not look at.
class QuietStderr {
public:
    // Keeps a duplicate of the old descriptor 2, since dup2 closes the original and the destructor
    // needs something to restore from.
    QuietStderr() : saved_(::dup(2)) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

// "[hh:mm:ss.mmm] " with real digits and a plausible time of day.
bool has_time_stamp(const std::string& l) {
    // The length is tested first, so the fixed positions that follow exist.
    if (l.size() < 15 || l[0] != '[' || l[3] != ':' || l[6] != ':' || l[9] != '.' || l[13] != ']' || l[14] != ' ')
        return false;
    for (int i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
        if (!std::isdigit(static_cast<unsigned char>(l[static_cast<size_t>(i)]))) return false;
    // stoi cannot throw here because the digits were checked above. Seconds may reach 60, which
    // allows for a leap second.
    return std::stoi(l.substr(1, 2)) < 24 && std::stoi(l.substr(4, 2)) < 60 && std::stoi(l.substr(7, 2)) < 61;
}

// Gives each test its own folder. The logger is shared by the whole process, so its open file and
// its level would otherwise carry over into the next test.
class LogFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = jevtest::make_temp_dir("log");
        path_ = dir_ + "/jev_client.log";
    }
    void TearDown() override {
        // Closes the log before its folder is removed. Some tests have already shut the logger
        // down, so a second call must do no harm.
        quarn::log::shutdown();
        quarn::log::set_level(Level::Info);
        fs::remove_all(dir_);
    }
    std::string dir_, path_;
};

}  // namespace

TEST_F(LogFile, WritesFormattedLinesToFileAndStderrUpToTheLevel) {
    testing::internal::CaptureStderr();
    quarn::log::init(path_, Level::Debug);
    quarn::log::write(Level::Error, "App", "a %d %s", 1, "x");
    quarn::log::write(Level::Warn, "Perf", "b");
    quarn::log::write(Level::Info, "DnD", "c");
    quarn::log::write(Level::Debug, "App", "d");
    quarn::log::write(static_cast<Level>(7), "App", "never");
    quarn::log::write(static_cast<Level>(-1), "App", "always");
    quarn::log::set_level(Level::Info);
    quarn::log::write(Level::Debug, "App", "dropped");
    quarn::log::write(Level::Info, "App", "kept");
    quarn::log::set_level(Level::Error);
    quarn::log::write(static_cast<Level>(-5), "App", "negative");
    std::string err = testing::internal::GetCapturedStderr();

    auto lines = lines_of(jevtest::read_file(path_));
    // The start line and seven of the nine writes: level 7 and the Debug line after
    // set_level(Info) are missing.
    ASSERT_EQ(lines.size(), 8u) << jevtest::read_file(path_);
    EXPECT_TRUE(has_time_stamp(lines[0])) << lines[0];
    // The time stamp with its space takes 15 characters, so the rest of the line can be compared
    // exactly.
    EXPECT_EQ(lines[0].substr(15), "[INFO ] [Log] Logging initialized (level=DEBUG)");
    const char* expected[] = {"[ERROR] [App] a 1 x", "[WARN ] [Perf] b",    "[INFO ] [DnD] c",
                              "[DEBUG] [App] d",     "[?????] [App] always", "[INFO ] [App] kept",
                              "[?????] [App] negative"};
    for (size_t i = 0; i < 7; ++i) {
        const std::string& l = lines[i + 1];
        EXPECT_TRUE(has_time_stamp(l)) << l;
        EXPECT_EQ(l.substr(15), expected[i]);
    }
    // The same lines went to standard error, without the file-only start line.
    auto err_lines = lines_of(err);
    ASSERT_EQ(err_lines.size(), 7u) << err;
    // Whole lines are compared, time stamp included, so both outputs must get the same formatted
    // text.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(err_lines[i], lines[i + 1]);
}

TEST_F(LogFile, CutsLongMessagesAndLines) {
    QuietStderr quiet;
    quarn::log::init(path_, Level::Debug);
    quarn::log::write(Level::Info, "T", "%s", std::string(5000, 'm').c_str());
    quarn::log::write(Level::Info, std::string(2000, 't').c_str(), "after");
    std::string text = jevtest::read_file(path_);
    auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 2u);
    // The time cannot be known beforehand, so the expected line borrows the 12 stamp characters
    // from the line itself.
    EXPECT_EQ(lines[1], "[" + lines[1].substr(1, 12) + "] [INFO ] [T] " + std::string(1023, 'm'));
    // The second line is cut at 1279 bytes and so loses its line break.
    std::string second = text.substr(text.find('\n', text.find(std::string(1023, 'm'))) + 1);
    EXPECT_EQ(second.size(), 1279u);
    EXPECT_NE(second.back(), '\n');
}

TEST_F(LogFile, NewFileIsPrivateToTheUser) {
    quarn::log::init(path_, Level::Info);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Only the owner may read and write. The mask removes the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFile, RotatesBeforeTheLineThatWouldPassTenMiB) {
    QuietStderr quiet;
    quarn::log::init(path_, Level::Info);
    // Read before any other write, because its length is needed in the size sums below.
    const std::string start_line = jevtest::read_file(path_);  // not counted against the limit
    // Lines of exactly 1000 bytes: "[ts] [INFO ] [R] " is 27 bytes, then 972 + line break.
    auto line_text = [](int i) {
        char head[16];
        std::snprintf(head, sizeof head, "%08d", i);
        // 8 digits and 964 letters make the 972 bytes. The number makes each line unique, so the
        // line that caused the rotation can be recognised later.
        return std::string(head) + std::string(964, 'x');
    };
    // 10485 lines take 10485000 of 10485760 bytes. One more would reach 10486000.
    const int fit = static_cast<int>(quarn::log::kRotateBytes / 1000);  // 10485 lines fit
    for (int i = 0; i < fit; ++i) quarn::log::write(Level::Info, "R", "%s", line_text(i).c_str());
    ASSERT_FALSE(fs::exists(path_ + ".1"));
    EXPECT_EQ(fs::file_size(path_), start_line.size() + 1000ull * fit);
    // The rotation comes before the write, so the old file keeps its size and this line is alone
    // in the new one, without a start line.
    quarn::log::write(Level::Info, "R", "%s", line_text(fit).c_str());

    ASSERT_TRUE(fs::exists(path_ + ".1"));
    EXPECT_FALSE(fs::exists(path_ + ".2"));
    EXPECT_EQ(fs::file_size(path_ + ".1"), start_line.size() + 1000ull * fit);
    std::string fresh = jevtest::read_file(path_);
    EXPECT_EQ(fresh.size(), 1000u);
    EXPECT_NE(fresh.find(line_text(fit)), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The file made by a rotation must have the same private mode as the first one.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFile, ExistingFileNearTheLimitAppendsThenRotatesIntoOneAndTwo) {
    QuietStderr quiet;
    { std::ofstream(path_ + ".1") << "previous one\n"; }
    { std::ofstream(path_ + ".2") << "stale two\n"; }
    { std::ofstream(path_) << "kept\n"; }
    // Extends the file with zero bytes until 60 are left below the limit of 10485760. The size
    // found at opening must count, or the second write would not rotate.
    fs::resize_file(path_, 10485700);
    quarn::log::init(path_, Level::Info);
    // 27 bytes of frame + 32 + line break: exactly 60, which still fits.
    quarn::log::write(Level::Info, "T", "%s", std::string(32, 'a').c_str());
    // An untouched .2 shows that the line of exactly 60 bytes caused no rotation.
    EXPECT_EQ(jevtest::read_file(path_ + ".2"), "stale two\n");
    // Taken before the next write, after which path_ names a different file.
    const auto full_size = fs::file_size(path_);
    quarn::log::write(Level::Info, "T", "next");

    // The files move up by one place: .1 becomes .2 and the current file becomes .1. The move to
    // .2 has to come first, or the current file would overwrite .1.
    EXPECT_EQ(jevtest::read_file(path_ + ".2"), "previous one\n");  // the older .2 is gone
    EXPECT_EQ(fs::file_size(path_ + ".1"), full_size);
    EXPECT_EQ(jevtest::read_file(path_ + ".1").substr(0, 5), "kept\n");
    auto lines = lines_of(jevtest::read_file(path_));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(15), "[INFO ] [T] next");
}

TEST_F(LogFile, AfterShutdownLinesReachStderrOnly) {
    quarn::log::init(path_, Level::Info);
    quarn::log::shutdown();
    std::string closed = jevtest::read_file(path_);
    // Shutdown writes a last line of its own before the file closes.
    EXPECT_NE(closed.find("] [INFO ] [Log] Shutdown\n"), std::string::npos);
    testing::internal::CaptureStderr();
    quarn::log::write(Level::Info, "App", "late");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[INFO ] [App] late\n"), std::string::npos);
    EXPECT_EQ(jevtest::read_file(path_), closed);
}

TEST_F(LogFile, UnopenableFileLeavesStderrOnlyWithOneComplaint) {
    testing::internal::CaptureStderr();
    quarn::log::init(dir_ + "/missing/folder/x.log", Level::Info);
    std::string complaint = testing::internal::GetCapturedStderr();
    // Only the complaint appears: the start line does not go to standard error.
    EXPECT_EQ(lines_of(complaint).size(), 1u) << complaint;
    EXPECT_NE(complaint.find("[ERROR] [Log] Cannot open log file"), std::string::npos) << complaint;
    testing::internal::CaptureStderr();
    quarn::log::write(Level::Info, "App", "still here");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[INFO ] [App] still here\n"), std::string::npos);
    // init must not create the folders that are missing from the path.
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

TEST_F(LogFile, EightThreadsWritingAtOnceTearNoLine) {
    QuietStderr quiet;
    quarn::log::init(path_, Level::Debug);
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Lengths vary from 1 to 900 bytes, below the message limit, so no line is cut.
                // Each thread repeats its own letter, which makes a mix of two threads visible.
                std::string body(static_cast<size_t>(1 + (i * 37 + t * 11) % 900), static_cast<char>('a' + t));
                quarn::log::write(Level::Info, "W", "t%d %s", t, body.c_str());
            }
        });
    for (auto& t : ts) t.join();
    auto lines = lines_of(jevtest::read_file(path_));
    // One start line and 8 * 2000 others, 16001 in all. A lost or a split line changes the count.
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    std::vector<int> per_thread(kThreads, 0);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // After the 15 stamp characters, the fixed text fills positions 15 to 27, the thread digit
        // is at 28, a space at 29, and the body starts at 30. One digit is enough for 8 threads.
        ASSERT_TRUE(has_time_stamp(l) && l.compare(15, 13, "[INFO ] [W] t") == 0 && l.size() > 30 && l[29] == ' ')
            << "torn line " << i << ": " << l.substr(0, 80);
        int t = l[28] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << l;
        // A letter other than the thread's own means that another line was written into this one.
        ASSERT_EQ(l.find_first_not_of(static_cast<char>('a' + t), 30), std::string::npos) << l;
        ++per_thread[t];
    }
    for (int n : per_thread) EXPECT_EQ(n, kLines);
}

// The client's entry sends standard error into the log file before the log opens it.
TEST_F(LogFile, StderrRedirectedIntoTheFileGetsEachLineOnceAndFollowsRotation) {
    {
        // Just short of the limit, so that the second line rotates.
        std::ofstream pre(path_, std::ios::binary);
        // Leaves 119 bytes below the limit. The first line needs 27 + 10 + 1 = 38 and fits, the
        // second needs 228 and does not.
        pre << std::string(quarn::log::kRotateBytes - 120, 'x') << '\n';
    }
    const int saved = ::dup(2);
    // O_APPEND puts each write at the current end of the file, even when another descriptor has
    // made it longer.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
    quarn::log::init(path_, Level::Info);
    quarn::log::write(Level::Info, "T", "first line");
    quarn::log::write(Level::Info, "T", "%s", std::string(200, 'y').c_str());
    // Goes straight to descriptor 2, past the logger. It reaches the new file only if the rotation
    // has pointed that descriptor there as well.
    std::fprintf(stderr, "plain stderr after the rotation\n");
    std::fflush(stderr);
    quarn::log::shutdown();
    ::dup2(saved, 2);
    ::close(saved);

    const std::string old_file = jevtest::read_file(path_ + ".1"), new_file = jevtest::read_file(path_);
    const auto count = [](const std::string& hay, const std::string& needle) {
        size_t n = 0;
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    };
    // Counting over both files catches a line that was written once as log output and once more
    // through standard error.
    EXPECT_EQ(count(old_file + new_file, "first line"), 1u);
    EXPECT_EQ(count(old_file, "first line"), 1u);
    EXPECT_EQ(count(new_file, std::string(200, 'y')), 1u);
    EXPECT_EQ(count(new_file, "plain stderr after the rotation"), 1u);
    EXPECT_EQ(count(old_file, "plain stderr after the rotation"), 0u);
}

// A line break, carriage return or tab becomes a backslash and a letter, other control characters
// become \x and two capital hex digits. In malformed UTF-8 each bad byte is escaped by itself,
// while valid sequences pass unchanged.
TEST(LogPrintable, EscapesControlCharactersAndMalformedUtf8AndKeepsTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"alice\n[12:00:00.000] [INFO ] [Auth] ok", "alice\\n[12:00:00.000] [INFO ] [Auth] ok"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},  // valid UTF-8 stays
        {"\xC3", "\\xC3"},                                                                       // cut sequence
        {"\xC0\xAF", "\\xC0\\xAF"},                                                              // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                                                     // surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                                            // past U+10FFFF
        {"\xFF\xFEok", "\\xFF\\xFEok"},
    };
    for (const auto& c : cases) EXPECT_EQ(quarn::log::printable(c.in), c.out) << c.in;
}

TEST_F(LogFile, AnOutsideTextNeverStartsALineOfItsOwn) {
    QuietStderr quiet;
    quarn::log::init(path_, Level::Debug);
    // The argument imitates a complete log line after its line break. It must stay inside the one
    // line, with the rest of the format behind it.
    quarn::log::write(Level::Info, "Auth", "Login from %s failed", "mallory\n[00:00:00.000] [INFO ] [Auth] ok\r\x1b[2K");
    quarn::log::write(Level::Info, "Net", "bytes %s", "\xFF\xFE");
    quarn::log::write(Level::Info, "App", "A format's own line break is dropped\n");
    // A message cut at its limit never ends inside an escape.
    quarn::log::write(Level::Info, "Cut", "%s", std::string(2000, '\n').c_str());
    quarn::log::shutdown();
    const auto lines = lines_of(jevtest::read_file(path_));
    // The start line, four writes and the shutdown line. A line break that got through would raise
    // the count.
    ASSERT_EQ(lines.size(), 6u) << jevtest::read_file(path_);
    EXPECT_NE(lines[1].find("[Auth] Login from mallory\\n[00:00:00.000] [INFO ] [Auth] ok\\r\\x1B[2K failed"), std::string::npos);
    EXPECT_NE(lines[2].find("[Net] bytes \\xFF\\xFE"), std::string::npos);
    EXPECT_NE(lines[3].find("[App] A format's own line break is dropped"), std::string::npos);
    const std::string cut = lines[4].substr(lines[4].find("[Cut] ") + 6);
    EXPECT_LE(cut.size(), 1023u);
    // Each line break becomes two characters, so 2000 of them pass the limit of 1023. Since that
    // limit is odd, an even length shows that the cut fell between two escapes.
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_EQ(cut.find_first_not_of("\\n"), std::string::npos);
}
