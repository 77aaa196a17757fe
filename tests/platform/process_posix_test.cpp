// The process layer: what a child inherits from us.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/process_posix.h"

namespace pf = quarn::platform;

namespace {

std::string run_and_read(const std::string& program, const std::vector<std::string>& args, int descriptor3 = -1) {
    pf::ChildIo io;
    io.out = pf::ChildStream::Pipe;
    io.err = pf::ChildStream::Null;
    io.descriptor3 = descriptor3;
    pf::Child child;
    pf::SpawnError err;
    EXPECT_TRUE(pf::spawn_child(program, args, io, child, err)) << err.code;
    std::string out;
    char buf[4096];
    for (long n; (n = pf::read_some(child.stdout_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    pf::close_fd(child.stdout_fd);
    EXPECT_EQ(pf::reap_child(child.pid), 0);
    return out;
}

}  // namespace

TEST(ProcessLayer, ChildInheritsNoDescriptorBeyondItsStandardStreams) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    int high = ::fcntl(leaked, F_DUPFD, 200);
    ASSERT_GE(high, 200);
    std::string listing = run_and_read("ls", {"/proc/self/fd"});
    ::close(leaked);
    ::close(high);
    std::istringstream in(listing);
    for (std::string fd; in >> fd;) EXPECT_LE(std::stoi(fd), 3) << listing;  // 3 is ls's own directory
}

// A descriptor handed to the child arrives as its descriptor 3, close-on-exec or not and
// whatever its number here (3 itself included), and nothing else comes with it.
TEST(ProcessLayer, AHandedOverDescriptorIsTheChildsThirdAndTheOnlyExtra) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    const int high = ::fcntl(sock, F_DUPFD_CLOEXEC, 200);
    ASSERT_GE(high, 200);
    // Descriptor 3 of this process, when it is free, handed over as itself.
    int three = -1;
    if (::fcntl(3, F_GETFD) == -1 && ::dup3(sock, 3, O_CLOEXEC) == 3) three = 3;
    char link[64] = {};
    ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(sock)).c_str(), link, sizeof link - 1), 0);
    for (int fd : {high, three}) {
        if (fd < 0) continue;
        SCOPED_TRACE(fd);
        EXPECT_EQ(run_and_read("readlink", {"/proc/self/fd/3"}, fd), std::string(link) + "\n");
        std::istringstream in(run_and_read("ls", {"/proc/self/fd"}, fd));
        for (std::string f; in >> f;) EXPECT_LE(std::stoi(f), 4) << f;  // 4 is ls's own directory
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the parent keeps its own";
    }
    if (three == 3) ::close(3);
    ::close(high);
    ::close(sock);
}

TEST(ProcessLayer, ChildStartsWithDefaultSigpipeEvenThoughWeIgnoreIt) {
    pf::ignore_sigpipe();
    std::string status = run_and_read("cat", {"/proc/self/status"});
    auto at = status.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    unsigned long long ignored = std::stoull(status.substr(at + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (13 - 1)), 0u) << "SIGPIPE still ignored in the child";
}

TEST(ProcessLayer, ReportsWhichStepFailed) {
    pf::Child child;
    pf::SpawnError err;
    EXPECT_FALSE(pf::spawn_child("jev-no-such-program-anywhere", {}, {}, child, err));
    EXPECT_EQ(err.step, pf::SpawnStep::Start);
    EXPECT_EQ(err.code, ENOENT);
    EXPECT_EQ(child.pid, 0);
}
