// Every test of this binary protects secrets under its own key folder, never the user's own,
// and leaves no file dialog answer behind for the tests after it. A crash leaves its stack and
// the whole output before it in the log.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/paths.h"
#include "tests/support/test_support.h"

namespace {

class PrivateKeyFolder : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string dir = jevtest::make_temp_dir("app-xdg");
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PrivateKeyFolder);

// A test that stopped at a failed assertion never reached its own reset, and its answer would
// call into the test's ended frame when a later test opens a dialog.
class FileDialogReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { quarn::set_file_dialog_override(nullptr); }
};

const bool kFileDialogReset = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FileDialogReset);
    return true;
}();

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCrashStacks = false;  // the sanitizer's own report says more
#else
constexpr bool kCrashStacks = true;
#endif

void put(const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, text, n);
}

void put_number(long v) {
    char digits[24];
    int i = sizeof digits - 1;
    digits[i] = 0;
    do {
        digits[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && i > 0);
    put(digits + i);
}

// Only calls that stay safe on a damaged heap: glibc's abort on a corrupted heap and a
// segfault name the thread and the frames that met it (addr2line -e BINARY +OFFSET).
void print_crash_stack(int sig) {
    put("\n*** fatal signal ");
    put_number(sig);
    put(" in thread ");
    put_number(static_cast<long>(::syscall(SYS_gettid)));
    put(", its stack:\n");
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    ::raise(sig);  // the default action again (SA_RESETHAND): the process ends as it would have
}

// Standard output goes out line by line: a crash loses what a full buffer held back, and the
// log would end long before the place it happened.
const bool kCrashReport = [] {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (kCrashStacks) {
        void* warm[1];
        backtrace(warm, 1);  // loads the unwinder now, not inside the handler
        struct sigaction sa {};
        sa.sa_handler = print_crash_stack;
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
    }
    return true;
}();

}  // namespace

TEST(CrashReport, AnAbortPrintsTheThreadAndItsStack) {
    if (!kCrashStacks) GTEST_SKIP() << "the sanitizer reports crashes itself";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::abort(), "fatal signal 6 in thread [0-9]+, its stack:\n(.*\n)*.*test_client_app");
}
