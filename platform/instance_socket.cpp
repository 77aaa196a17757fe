#include "platform/instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace quarn::platform {

namespace {

constexpr const char* kReply = "ok\n";
// How long a start waits for the running client (which may itself be starting) to answer.
constexpr int kAnswerTimeoutMs = 3000;
constexpr int kRetryEveryMs = 20;
constexpr mode_t kPrivateBits = 077;

// The folder must be ours alone: a real folder (not a link), owned by us, closed to others.
bool private_folder(const std::string& path, std::string& error) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & kPrivateBits) != 0) {
        error = path + " is not a folder private to this user";
        return false;
    }
    return true;
}

// FNV-1a: a short stable name for the folder's canonical path.
std::string folder_tag(const std::string& folder) {
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec).string();
    uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : canonical) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Sends the message to the client that holds the lock and waits for its answer. That client may
// still be between taking the lock and listening, so a missing or refusing socket is retried.
bool hand_over(const std::string& path, const std::string& message, std::string& error) {
    sockaddr_un addr{};
    if (!socket_address(path, addr)) {
        error = "runtime folder path too long";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string line = message + "\n";
            bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
            char reply[8] = {};
            ssize_t got = 0;
            if (sent && wait_fd(fd, POLLIN, deadline)) got = ::recv(fd, reply, sizeof reply - 1, 0);
            ::close(fd);
            if (sent && got > 0 && std::strcmp(reply, kReply) == 0) return true;
            error = "the running client did not answer";
            return false;
        }
        const int err = errno;
        ::close(fd);
        if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
            error = "the running client did not answer (" + std::string(std::strerror(err)) + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryEveryMs));
    }
}

// Listens on `path`, replacing a socket a crashed client left (the lock says none runs).
int listen_at(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    if (!socket_address(path, addr)) {
        error = "runtime folder path too long";
        return -1;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            error = path + " is not our socket; leaving it";
            return -1;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Private from the start: the folder is 0700 already, the socket is 0600 as it appears.
    const mode_t old = ::umask(kPrivateBits | S_IXUSR);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    const int bind_errno = errno;
    ::umask(old);
    if (!bound || ::listen(fd, 8) != 0) {
        error = path + ": " + std::strerror(bound ? errno : bind_errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

InstanceClaim claim_instance(const std::string& folder, const std::string& message) {
    InstanceClaim claim;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        claim.error = "XDG_RUNTIME_DIR is not set";
        return claim;
    }
    const std::string dir = std::string(runtime) + "/jev";
    if (!private_folder(runtime, claim.error)) return claim;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        claim.error = dir + ": " + std::strerror(errno);
        return claim;
    }
    if (!private_folder(dir, claim.error)) return claim;
    const std::string base = dir + "/client-" + folder_tag(folder);
    const std::string socket_path = base + ".sock";
    const int lock_fd = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        claim.error = base + ".lock: " + std::strerror(errno);
        return claim;
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        if (errno != EWOULDBLOCK) {
            claim.error = base + ".lock: " + std::strerror(errno);
            return claim;
        }
        claim.role = hand_over(socket_path, message, claim.error) ? InstanceRole::HandedOver : InstanceRole::NoAnswer;
        return claim;
    }
    const int fd = listen_at(socket_path, claim.error);
    if (fd < 0) {
        ::close(lock_fd);
        return claim;
    }
    claim.role = InstanceRole::First;
    claim.listener = std::make_unique<InstanceListener>(lock_fd, fd, socket_path);
    return claim;
}

// ---------------------------------------------------------------- the listener

struct InstanceListener::Impl {
    int lock_fd = -1;
    int listen_fd = -1;
    int stop_pipe[2] = {-1, -1};
    std::thread thread;
    std::function<void(const std::string&)> on_message;

    // One connection: the same user only, one line of at most kInstanceMessageMax bytes, read
    // within the answer time-out.
    void serve(int fd) {
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            std::fprintf(stderr, "[Instance] Ignoring a connection from another user\n");
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        std::string line;
        char buf[512];
        while (line.find('\n') == std::string::npos && line.size() <= kInstanceMessageMax) {
            if (!wait_fd(fd, POLLIN, deadline)) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        const size_t end = line.find('\n');
        if (end == std::string::npos || end > kInstanceMessageMax) {
            std::fprintf(stderr, "[Instance] Ignoring a message from a second start: %s\n",
                         end == std::string::npos && line.size() <= kInstanceMessageMax ? "incomplete" : "too long");
            return;
        }
        line.resize(end);
        ::send(fd, kReply, std::strlen(kReply), MSG_NOSIGNAL);
        on_message(line);
    }

    void loop() {
        for (;;) {
            pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) continue;
            serve(fd);
            ::close(fd);
        }
    }
};

InstanceListener::InstanceListener(int lock_fd, int listen_fd, std::string socket_path)
    : impl_(std::make_unique<Impl>()), socket_path_(std::move(socket_path)) {
    impl_->lock_fd = lock_fd;
    impl_->listen_fd = listen_fd;
}

InstanceListener::~InstanceListener() {
    if (impl_->thread.joinable()) {
        const char stop = 1;
        if (::write(impl_->stop_pipe[1], &stop, 1) < 0) std::fprintf(stderr, "[Instance] Could not stop the listener\n");
        impl_->thread.join();
    }
    for (int fd : impl_->stop_pipe)
        if (fd >= 0) ::close(fd);
    // Removed while the lock is still held, so that it never takes away a newer client's socket.
    ::unlink(socket_path_.c_str());
    ::close(impl_->listen_fd);
    ::close(impl_->lock_fd);
}

void InstanceListener::start(std::function<void(const std::string&)> on_message) {
    if (impl_->thread.joinable() || ::pipe2(impl_->stop_pipe, O_CLOEXEC) != 0) return;
    impl_->on_message = std::move(on_message);
    impl_->thread = std::thread([this] { impl_->loop(); });
}

}  // namespace quarn::platform
