/*
 * Owns one non-blocking IPv4 datagram socket, obtained either by binding a loopback port or by
 * adopting a descriptor that is already bound to one. Both binding calls end in bind_port(), and
 * all ways in refuse to replace a socket already held, so reset() must come first. After that
 * send() names its receiver on each call, while connect() fixes the peer. recv() adds an optional
 * wait in front of a read that itself never blocks. The descriptor is closed by reset(), which the
 * destructor and move assignment also use.
 */
#include "core/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace quarn {

UDPSocket::~UDPSocket() { reset(); }

// The source is left without a socket, so its destructor does not close the descriptor that moved
// here.
UDPSocket::UDPSocket(UDPSocket&& other) noexcept
    : sock(std::exchange(other.sock, kInvalidSocket)), bound_port(std::exchange(other.bound_port, 0)) {}

UDPSocket& UDPSocket::operator=(UDPSocket&& other) noexcept {
    if (this != &other) {
        reset();
        sock = std::exchange(other.sock, kInvalidSocket);
        bound_port = std::exchange(other.bound_port, 0);
    }
    return *this;
}

bool UDPSocket::bind(uint16_t port) { return bind_port(port, true); }

// Works on a local descriptor and stores it only once bound, so every failure path closes it and
// leaves the object empty. With report_in_use false only the port-in-use message is held back;
// other bind errors are still printed.
bool UDPSocket::bind_port(uint16_t port, bool report_in_use) {
    if (sock != kInvalidSocket) {
        std::fprintf(stderr, "[UDPSocket] Socket already created\n");
        return false;
    }
    init_sockets();
    // Close-on-exec keeps the socket out of programs started later unless it is handed over on
    // purpose.
    SocketHandle s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        std::fprintf(stderr, "[UDPSocket] socket() failed: %d\n", errno);
        return false;
    }
    if (!set_nonblocking(s)) {
        std::fprintf(stderr, "[UDPSocket] ioctlsocket(FIONBIO) failed: %d\n", errno);
        ::close(s);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (report_in_use || errno != EADDRINUSE) std::fprintf(stderr, "[UDPSocket] bind() failed: %d\n", errno);
        ::close(s);
        return false;
    }
    sock = s;
    bound_port = 0;
    sockaddr_in got{};
    socklen_t len = sizeof got;
    // Asking the system gives the real port even when 0 was requested; if the question fails, the
    // port reads as 0 although the socket is bound.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&got), &len) == 0) bound_port = ntohs(got.sin_port);
    return true;
}

bool UDPSocket::bind_first_free(uint16_t& next, int tries) {
    // Checked before the loop, because otherwise each attempt would fail on the held socket and
    // use up a port number.
    if (sock != kInvalidSocket) {
        std::fprintf(stderr, "[UDPSocket] Socket already created\n");
        return false;
    }
    // Kept for the message: the 16-bit difference still counts right after a wrap. Starting at
    // 65534 and trying two ports leaves next at 0, and 0 minus 65534 is 2.
    const uint16_t first = next;
    // Port 0 would let the system choose: the counter stops short of wrapping to it.
    for (int i = 0; i < tries && next != 0; ++i)
        if (bind_port(next++, false)) return true;
    std::fprintf(stderr, "[UDPSocket] No free port from %u (%d tried)\n", static_cast<unsigned>(first),
                 static_cast<int>(static_cast<uint16_t>(next - first)));
    return false;
}

// Ownership passes only when everything has succeeded; on false the caller still has to close the
// handle. The type and address are checked before any flag is changed, so a descriptor of another
// kind is not altered.
bool UDPSocket::adopt(SocketHandle handle, uint16_t port) {
    if (sock != kInvalidSocket || handle < 0 || port == 0) return false;
    int type = 0;
    socklen_t type_len = sizeof type;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_DGRAM) return false;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || len != sizeof addr ||
        addr.sin_family != AF_INET || addr.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(addr.sin_port) != port)
        return false;
    // A descriptor inherited through exec arrives without close-on-exec, so the flag is set here
    // to keep it from being passed on again.
    if (!set_nonblocking(handle) || ::fcntl(handle, F_SETFD, FD_CLOEXEC) != 0) return false;
    sock = handle;
    bound_port = port;
    return true;
}

bool UDPSocket::connect(const std::string& host, uint16_t port) {
    if (sock == kInvalidSocket) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
        std::fprintf(stderr, "[UDPSocket] Invalid host address: %s\n", host.c_str());
        return false;
    }
    // For UDP this sends nothing and only records the peer in the kernel, so success does not show
    // that anyone is listening.
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "[UDPSocket] connect() failed: %d\n", errno);
        return false;
    }
    return true;
}

int UDPSocket::send(const void* data, int length, const std::string& host, uint16_t port) {
    if (sock == kInvalidSocket) {
        std::fprintf(stderr, "[UDPSocket] Socket not initialized\n");
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
        std::fprintf(stderr, "[UDPSocket] Invalid host address: %s\n", host.c_str());
        return -1;
    }
    // Length 0 is allowed and sends an empty datagram, for which data may be null.
    if (length < 0 || (!data && length > 0)) return -1;
    ssize_t n = ::sendto(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) std::fprintf(stderr, "[UDPSocket] sendto() failed: %d\n", errno);
        return -1;
    }
    return static_cast<int>(n);
}

// A result of 0 covers both silence and an empty datagram.
int UDPSocket::recv(void* buffer, int capacity, int timeout_ms) {
    if (sock == kInvalidSocket) return -1;
    if (timeout_ms > 0) {
        using clock = std::chrono::steady_clock;
        // The deadline is fixed once so that signals cannot stretch the wait: a 100 ms wait
        // interrupted after 40 ms goes on for about 60.
        const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            // A negative timeout would make poll() wait without limit.
            if (left < 0) left = 0;
            pollfd p{sock, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r > 0) break;
            if (r == 0) return 0;
            if (errno != EINTR) return -1;
        }
    }
    if (capacity < 0 || (!buffer && capacity > 0)) return -1;
    // MSG_TRUNC gives the real length, so that a cut datagram is an error, not short data.
    ssize_t n;
    do n = ::recvfrom(sock, buffer, static_cast<size_t>(capacity), MSG_TRUNC, nullptr, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Reached when no wait was asked for, and also when poll() reported data that is gone by
        // the time of the read.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        std::fprintf(stderr, "[UDPSocket] recvfrom() failed: %d\n", errno);
        return -1;
    }
    // A 1500-byte datagram read into 1200 bytes reports 1500 and ends here.
    if (n > capacity) {
        std::fprintf(stderr, "[UDPSocket] recvfrom() failed: %d\n", EMSGSIZE);
        return -1;
    }
    return static_cast<int>(n);
}

namespace {
// The size is a request, and the kernel may settle on another one while still reporting success.
bool set_buffer(SocketHandle s, int name, int bytes) {
    return s != kInvalidSocket && ::setsockopt(s, SOL_SOCKET, name, &bytes, sizeof bytes) == 0;
}
}  // namespace

bool UDPSocket::set_recv_buffer(int bytes) { return set_buffer(sock, SO_RCVBUF, bytes); }
bool UDPSocket::set_send_buffer(int bytes) { return set_buffer(sock, SO_SNDBUF, bytes); }

void UDPSocket::reset() {
    if (sock != kInvalidSocket) ::close(sock);
    // Forgetting the number makes a repeated reset harmless; closing it twice could hit a
    // descriptor opened since.
    sock = kInvalidSocket;
    bound_port = 0;
}

}  // namespace quarn
