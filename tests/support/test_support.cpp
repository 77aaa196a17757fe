#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <unistd.h>

namespace jevtest {

std::vector<uint8_t> from_hex(std::string_view hex) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(nib(hex[i]) << 4 | nib(hex[i + 1])));
    return out;
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s.push_back(d[b >> 4]);
        s.push_back(d[b & 15]);
    }
    return s;
}

TiedCommand tied(const std::string& program, const std::vector<std::string>& arguments) {
    TiedCommand c{std::string(JEV_BINARY_DIR) + "/tests/die_with_parent", {std::to_string(::getpid()), program}};
    c.arguments.insert(c.arguments.end(), arguments.begin(), arguments.end());
    return c;
}

std::string tied_shell_prefix() {
    return "exec '" + std::string(JEV_BINARY_DIR) + "/tests/die_with_parent' " + std::to_string(::getpid()) + " ";
}

int load_tolerant_ms(int ms) {
    static const int scale = [] {
        const char* v = std::getenv("JEV_TEST_WAIT_SCALE");
        const int n = v ? std::atoi(v) : 0;
        return n > 0 ? n : 6;
    }();
    const long long scaled = static_cast<long long>(ms) * scale;
    return scaled > 3600000 ? 3600000 : static_cast<int>(scaled);
}

std::string run_capture(const std::string& command, int* exit_code) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (exit_code) *exit_code = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (exit_code) *exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::map<std::string, std::vector<uint8_t>> reference_samples(const std::string& script, const std::string& args) {
    int rc = 0;
    std::string out = run_capture(std::string(JEV_PYTHON) + " " + JEV_FIXTURES_DIR + "/" + script + " " + args, &rc);
    EXPECT_EQ(rc, 0) << script << " failed";
    std::map<std::string, std::vector<uint8_t>> samples;
    std::istringstream in(out);
    std::string name, hex;
    while (in >> name >> hex) {
        if (hex == "-") hex.clear();
        EXPECT_TRUE(samples.emplace(name, from_hex(hex)).second) << "duplicate sample " << name;
    }
    return samples;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Through the stream, which takes a read error as the end: the file buffer throws for one, as
    // for a file under /proc whose process ends while it is read (ESRCH).
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> process_arguments(long pid, int timeout_ms) {
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string cmdline;
    while ((cmdline = read_file(path)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::istringstream in(cmdline);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    return args;
}

namespace {

// Every folder a test made is removed when its process ends, whether the test passed or not
// (they hold key files and settings). Only by the process that made them: a forked child that
// exits must not take its parent's folders.
struct TempDirs {
    std::mutex mutex;
    std::vector<std::string> dirs;
    pid_t owner = ::getpid();
    ~TempDirs() {
        if (::getpid() != owner) return;
        for (const std::string& d : dirs) {
            std::error_code ec;
            std::filesystem::permissions(d, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
            std::filesystem::remove_all(d, ec);
        }
    }
};

TempDirs& temp_dirs() {
    static TempDirs dirs;
    return dirs;
}

}  // namespace

std::string make_temp_dir(const std::string& tag) {
    std::string tmpl = std::string(JEV_BINARY_DIR) + "/tmp-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    TempDirs& registry = temp_dirs();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.dirs.push_back(buf.data());
    return buf.data();
}

namespace {

// A folder of its own for what the libraries and helper programs a test starts keep in the
// temporary folder, removed with the test's other folders: libpulse makes a runtime folder
// under /tmp for every process without XDG_RUNTIME_DIR, and the chat server's demo media folder
// outlives a server that is killed; both stayed behind by the thousand.
const bool kOwnTemporaryFolder = [] {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    if ((runtime && *runtime) && (tmp && *tmp)) return false;
    const std::string dir = make_temp_dir("run");
    if (!runtime || !*runtime) setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    if (!tmp || !*tmp) setenv("TMPDIR", dir.c_str(), 1);
    return true;
}();

}  // namespace

ProcessLock::ProcessLock(const std::string& name) {
    fd_ = ::open(("/tmp/jev-tests-" + name + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

ProcessLock::~ProcessLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace jevtest
