// One client per data folder: a later start hands its message to the first over a socket in a
// private runtime folder, and nothing else gets in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance_socket.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using quarn::platform::claim_instance;
using quarn::platform::InstanceRole;

namespace {

// A private runtime folder for the test, set as XDG_RUNTIME_DIR while it lives.
struct Runtime {
    std::string dir = jevtest::make_temp_dir("runtime");
    std::string saved;
    bool had = false;
    Runtime() {
        ::chmod(dir.c_str(), 0700);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            had = true;
            saved = old;
        }
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~Runtime() {
        if (had) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
};

// What the first start's listener received, waited for.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    void add(const std::string& m) {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(m);
        changed.notify_all();
    }
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(jevtest::load_tolerant_ms(2000)),
                                [&] { return messages.size() >= count; });
    }
};

}  // namespace

TEST(InstanceSocket, ALaterStartInTheSameFolderHandsItsMessageToTheFirst) {
    Runtime rt;
    const std::string folder = jevtest::make_temp_dir("profile");
    auto first = claim_instance(folder, "unused");
    ASSERT_EQ(first.role, InstanceRole::First) << first.error;
    Inbox inbox;
    first.listener->start([&](const std::string& m) { inbox.add(m); });

    // The same folder by another spelling, then with no link (just raise).
    auto second = claim_instance(folder + "/.", "quarn://127.0.0.1:7001/Room");
    EXPECT_EQ(second.role, InstanceRole::HandedOver) << second.error;
    EXPECT_EQ(claim_instance(folder, "").role, InstanceRole::HandedOver);
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.messages[0], "quarn://127.0.0.1:7001/Room");
    EXPECT_EQ(inbox.messages[1], "");

    // Another folder is another profile: a first start of its own.
    auto other = claim_instance(jevtest::make_temp_dir("profile"), "");
    EXPECT_EQ(other.role, InstanceRole::First) << other.error;

    struct stat st{};
    ASSERT_EQ(::stat((rt.dir + "/jev").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string sock = first.listener->socket_path();
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Raw peers: a line past the bound and one that never ends are dropped, and the listener
    // goes on serving the next start.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    for (const std::string& raw : {std::string(quarn::platform::kInstanceMessageMax + 10, 'x') + "\n", std::string("no end")}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char reply[8];
        EXPECT_LE(::recv(fd, reply, sizeof reply, 0), 0);  // closed without "ok"
        ::close(fd);
    }
    EXPECT_EQ(claim_instance(folder, "quarn://h:1").role, InstanceRole::HandedOver);
    ASSERT_TRUE(inbox.wait_for(3));
    EXPECT_EQ(inbox.messages.size(), 3u);
    EXPECT_EQ(inbox.messages[2], "quarn://h:1");

    // When the first ends its socket goes, and the next start is first again.
    first.listener.reset();
    EXPECT_FALSE(fs::exists(sock));
    auto again = claim_instance(folder, "");
    EXPECT_EQ(again.role, InstanceRole::First) << again.error;
}

TEST(InstanceSocket, ASocketLeftByACrashedClientIsReplaced) {
    Runtime rt;
    const std::string folder = jevtest::make_temp_dir("profile");
    std::string sock;
    {
        auto first = claim_instance(folder, "");
        ASSERT_EQ(first.role, InstanceRole::First) << first.error;
        sock = first.listener->socket_path();
        // What a crash leaves: the socket file, with its lock released.
        const std::string kept = sock + ".kept";
        ASSERT_EQ(::link(sock.c_str(), kept.c_str()), 0);
        first.listener.reset();
        ASSERT_EQ(::rename(kept.c_str(), sock.c_str()), 0);
    }
    auto next = claim_instance(folder, "");
    EXPECT_EQ(next.role, InstanceRole::First) << next.error;
}

TEST(InstanceSocket, AHeldLockWithoutAnAnswerEndsTheStartWithTheReason) {
    Runtime rt;
    const std::string folder = jevtest::make_temp_dir("profile");
    std::string lock_path;
    {
        auto first = claim_instance(folder, "");
        ASSERT_EQ(first.role, InstanceRole::First) << first.error;
        lock_path = first.listener->socket_path();
        lock_path.replace(lock_path.size() - 5, 5, ".lock");
    }
    // A client that holds the lock but does not listen (hung while starting).
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto claim = claim_instance(folder, "quarn://h:1");
    EXPECT_EQ(claim.role, InstanceRole::NoAnswer);
    EXPECT_NE(claim.error.find("did not answer"), std::string::npos) << claim.error;
    ::close(fd);
}

TEST(InstanceSocket, ARuntimeFolderThatIsNotPrivateIsNotUsed) {
    Runtime rt;
    const std::string folder = jevtest::make_temp_dir("profile");
    // Open to others; then our folder replaced by a link elsewhere; then no runtime folder at all.
    ::chmod(rt.dir.c_str(), 0755);
    auto open_to_others = claim_instance(folder, "");
    EXPECT_EQ(open_to_others.role, InstanceRole::Alone);
    EXPECT_NE(open_to_others.error.find("not a folder private to this user"), std::string::npos) << open_to_others.error;
    ::chmod(rt.dir.c_str(), 0700);
    const std::string elsewhere = jevtest::make_temp_dir("elsewhere");
    ::chmod(elsewhere.c_str(), 0700);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (rt.dir + "/jev").c_str()), 0);
    auto linked = claim_instance(folder, "");
    EXPECT_EQ(linked.role, InstanceRole::Alone);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(claim_instance(folder, "").role, InstanceRole::Alone);
}
