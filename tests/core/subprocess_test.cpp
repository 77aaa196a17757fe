// Subprocess with real children, and the Windows quoting rules as pure functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/subprocess.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarn::Subprocess;

namespace {

bool proc_exists(int pid) { return pid > 0 && fs::exists("/proc/" + std::to_string(pid)); }

template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string read_to_end(Subprocess& p) {
    std::string out;
    char buf[4096];
    for (int n; (n = p.read_stdout(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
}

size_t open_fd_count() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

TEST(QuoteWindowsArg, FollowsTheCommandLineSplittingRules) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"a b", "\"a b\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {" \\\\", "\" \\\\\\\\\""},
        {"a\\b", "a\\b"},
        {"a\\\"b", "\"a\\\\\\\"b\""},  // backslash before a quote doubles, plus one for the quote
        {"a\\\\b c", "\"a\\\\b c\""},  // backslashes not before a quote stay as they are
        {"t\tx", "\"t\tx\""},
        {"n\nx", "\"n\nx\""},
        {"v\vx", "\"v\vx\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quarn::quote_windows_arg(c.in), c.out) << c.in;
}

TEST(BuildWindowsCmdline, QuotesProgramUnlessAlreadyQuotedAndJoinsWithOneSpace) {
    EXPECT_EQ(quarn::build_windows_cmdline("\"C:\\my apps\\v.exe\"", {}), "\"C:\\my apps\\v.exe\"");
    EXPECT_EQ(quarn::build_windows_cmdline("C:\\my apps\\v.exe", {}), "\"C:\\my apps\\v.exe\"");
    EXPECT_EQ(quarn::build_windows_cmdline("v.exe", {"--port", "50001", "", "a b"}),
              "v.exe --port 50001 \"\" \"a b\"");
}

TEST(Subprocess, SleepingChildRunsUntilTerminatedAndIsReaped) {
    Subprocess p;
    EXPECT_EQ(p.get_pid(), 0);
    p.terminate();  // nothing spawned: nothing happens
    EXPECT_FALSE(p.is_running());
    ASSERT_TRUE(p.spawn("sleep", {"30"}));
    const int pid = p.get_pid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(p.is_running());
    p.terminate();
    EXPECT_TRUE(eventually([&] { return !p.is_running(); }));
    EXPECT_EQ(p.get_pid(), pid);  // still spawned until reset
    EXPECT_FALSE(proc_exists(pid)) << "ended child left as a zombie";
    p.reset();
    EXPECT_EQ(p.get_pid(), 0);
}

TEST(Subprocess, CatEchoesInputAndSeesEndOfFileWhenInputCloses) {
    Subprocess p;
    ASSERT_TRUE(p.spawn_with_io_pipes("cat", {}));
    const std::string text = "hello through a pipe\n";
    EXPECT_EQ(p.write_stdin(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    std::string got;
    char buf[256];
    while (got.size() < text.size()) {
        int n = p.read_stdout(buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, text);
    p.close_stdin();
    EXPECT_EQ(p.read_stdout(buf, sizeof buf), 0);  // cat saw the end and closed its side
    EXPECT_EQ(p.read_stderr(buf, sizeof buf), 0);
    EXPECT_TRUE(eventually([&] { return !p.is_running(); }));
    EXPECT_EQ(p.write_stdin("x", 1), -1);
}

TEST(Subprocess, ArgumentsReachTheChildUnchanged) {
    const std::string dir = jevtest::make_temp_dir("subprocess-args");
    const std::vector<std::string> args = {
        "a b", "quote\"d", "back\\slash\\", "\\\\\"", "$(touch " + dir + "/pwned)", "`touch " + dir + "/pwned2`",
        "", "semi; colon | pipe > " + dir + "/out", "*", "'single'", "tab\tnew\nline", "~", "-n",
    };
    std::vector<std::string> full = {"-c", "import sys; sys.stdout.write('\\0'.join(sys.argv[1:]))"};
    full.insert(full.end(), args.begin(), args.end());
    Subprocess p;
    ASSERT_TRUE(p.spawn_with_pipe(JEV_PYTHON, full));
    std::string out = read_to_end(p);
    std::vector<std::string> got;
    size_t start = 0;
    for (size_t i = 0; i <= out.size(); ++i)
        if (i == out.size() || out[i] == '\0') {
            got.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    EXPECT_EQ(got, args);
    EXPECT_TRUE(fs::is_empty(dir)) << "an argument was run by a shell";
    fs::remove_all(dir);
}

TEST(Subprocess, SecondSpawnWithoutResetFails) {
    Subprocess p;
    ASSERT_TRUE(p.spawn("sleep", {"30"}));
    const int pid = p.get_pid();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.spawn("sleep", {"30"}));
    EXPECT_FALSE(p.spawn_with_pipe("sleep", {"30"}));
    EXPECT_FALSE(p.spawn_with_io_pipes("sleep", {"30"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Subprocess] Already spawned\n[Subprocess] Already spawned\n[Subprocess] Already spawned\n");
    EXPECT_EQ(p.get_pid(), pid);
    p.reset();
    EXPECT_FALSE(proc_exists(pid));
    ASSERT_TRUE(p.spawn("sleep", {"30"}));
    EXPECT_NE(p.get_pid(), 0);
}

TEST(Subprocess, ChildThatCannotStartFailsWithOneLineAndLeavesNothingOpen) {
    Subprocess p;
    const size_t fds_before = open_fd_count();
    struct Case {
        bool (Subprocess::*spawn)(const std::string&, const std::vector<std::string>&);
        const char* line;
    } cases[] = {
        {&Subprocess::spawn, "[Subprocess] CreateProcess failed: 2\n"},
        {&Subprocess::spawn_with_pipe, "[Subprocess] CreateProcess (pipe) failed: 2\n"},
        {&Subprocess::spawn_with_io_pipes, "[Subprocess] CreateProcess (io_pipes) failed: 2\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE((p.*c.spawn)("/nonexistent/jev-no-such-program", {"x"}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(p.get_pid(), 0);
        EXPECT_FALSE(p.is_running());
        char buf[8];
        EXPECT_EQ(p.read_stdout(buf, sizeof buf), -1);
        EXPECT_EQ(p.write_stdin("x", 1), -1);
    }
    EXPECT_EQ(open_fd_count(), fds_before);
    ASSERT_TRUE(p.spawn("true", {}));  // the object is still usable
}

TEST(Subprocess, NoZombieRemainsAfterExitResetOrDestruction) {
    int exited_pid = 0, killed_pid = 0, polled_pid = 0;
    {
        Subprocess quick, slow;
        ASSERT_TRUE(quick.spawn("true", {}));
        ASSERT_TRUE(slow.spawn_with_pipe("sleep", {"30"}));
        exited_pid = quick.get_pid();
        killed_pid = slow.get_pid();
        std::this_thread::sleep_for(50ms);  // `true` has ended but nobody polled it
    }
    EXPECT_FALSE(proc_exists(exited_pid));
    EXPECT_FALSE(proc_exists(killed_pid));

    Subprocess p;
    ASSERT_TRUE(p.spawn("true", {}));
    polled_pid = p.get_pid();
    EXPECT_TRUE(eventually([&] { return !p.is_running(); }));
    EXPECT_FALSE(proc_exists(polled_pid)) << "polling an ended child reaps it";
    p.reset();
}

TEST(Subprocess, PlainSpawnHasNoPipesAndWritingToAGoneChildFails) {
    Subprocess plain;
    ASSERT_TRUE(plain.spawn("true", {}));
    char buf[8];
    EXPECT_EQ(plain.read_stdout(buf, sizeof buf), -1);
    EXPECT_EQ(plain.read_stderr(buf, sizeof buf), -1);
    EXPECT_EQ(plain.write_stdin("x", 1), -1);

    // The child never reads: the write must fail with EPIPE, not end this process.
    Subprocess gone;
    ASSERT_TRUE(gone.spawn_with_io_pipes("true", {}));
    EXPECT_TRUE(eventually([&] { return !gone.is_running(); }));
    EXPECT_EQ(gone.write_stdin("data", 4), -1);
}

TEST(Subprocess, MovedObjectOwnsTheChild) {
    Subprocess a;
    ASSERT_TRUE(a.spawn("sleep", {"30"}));
    const int pid = a.get_pid();
    Subprocess b(std::move(a));
    EXPECT_EQ(a.get_pid(), 0);
    EXPECT_FALSE(a.is_running());
    EXPECT_EQ(b.get_pid(), pid);
    EXPECT_TRUE(b.is_running());
    b.reset();
    EXPECT_FALSE(proc_exists(pid));
}
