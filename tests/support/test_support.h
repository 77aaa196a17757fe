// Small helpers shared by the test binaries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace jevtest {

std::vector<uint8_t> from_hex(std::string_view hex);
std::string to_hex(const std::vector<uint8_t>& bytes);

// Runs a command line (test-owned, already quoted) and returns its standard output.
std::string run_capture(const std::string& command, int* exit_code = nullptr);

// Runs a reference script from tests/fixtures with Debian's python3. Each output line is
// "<name> <hex>"; the result maps name to bytes. Fails the calling test when the script fails.
std::map<std::string, std::vector<uint8_t>> reference_samples(const std::string& script, const std::string& args = "");

// A whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces a file's contents with `bytes`.
void write_file(const std::string& path, const std::string& bytes);

// A start through Subprocess, platform::spawn_child or posix_spawn that ends with the test (see
// tests/support/die_with_parent.h): the program and arguments that run `program` with
// `arguments` through tests/die_with_parent, which execs it in its own place (same process id).
struct TiedCommand {
    std::string program;
    std::vector<std::string> arguments;
};
TiedCommand tied(const std::string& program, const std::vector<std::string>& arguments);
// The same for popen: prefixed to a command line, `sh` execs die_with_parent in its own place.
std::string tied_shell_prefix();

// A running process's arguments. Just after a spawn returns, the child is still inside exec and
// the kernel shows no arguments yet, so this waits up to timeout_ms for them; empty when the
// process has ended.
std::vector<std::string> process_arguments(long pid, int timeout_ms = 5000);

// A deadline for something whose time depends on the machine's load: `ms` as measured on an idle
// machine, times JEV_TEST_WAIT_SCALE (6 unless set). A wait for a condition ends when it holds,
// so only a failing wait takes the longer time.
int load_tolerant_ms(int ms);

// A fresh empty directory under the build tree; removed when the test process ends.
std::string make_temp_dir(const std::string& tag);

// A lock across the test processes CTest runs in parallel, held while it lives.
class ProcessLock {
public:
    explicit ProcessLock(const std::string& name);
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace jevtest
