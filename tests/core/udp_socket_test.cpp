// UDPSocket and the socket helpers on real loopback sockets.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/udp_socket.h"

using quarn::UDPSocket;
using clock_type = std::chrono::steady_clock;

namespace {

// Whole milliseconds, rounded down: 49.9 ms reads as 49. The steady clock keeps changes of the
// system time out of the result.
long elapsed_ms(clock_type::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

}  // namespace

// One object holds at most one socket: a second bind is refused until reset() gives up the first,
// after which the object is as good as new.
TEST(UDPSocket, BindToPortZeroGivesAPortAndRefusesASecondBind) {
    UDPSocket s;
    EXPECT_FALSE(s.is_valid());
    EXPECT_EQ(s.get_bound_port(), 0);
    ASSERT_TRUE(s.bind(0));
    EXPECT_TRUE(s.is_valid());
    const uint16_t port = s.get_bound_port();
    EXPECT_NE(port, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.bind(0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[UDPSocket] Socket already created\n");
    // The refused call must leave the first socket and its port as they were.
    EXPECT_EQ(s.get_bound_port(), port);
    s.reset();
    EXPECT_FALSE(s.is_valid());
    EXPECT_EQ(s.get_bound_port(), 0);
    EXPECT_TRUE(s.bind(0));
}

// While `a` lives it holds its port, so the failure is certain and its errno is known in advance.
TEST(UDPSocket, PortInUseFailsAndLeavesNoSocket) {
    UDPSocket a, b;
    ASSERT_TRUE(a.bind(0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(b.bind(a.get_bound_port()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[UDPSocket] bind() failed: " + std::to_string(EADDRINUSE) + "\n");
    EXPECT_FALSE(b.is_valid());
    EXPECT_EQ(b.get_bound_port(), 0);
    // Had the failed bind left a half-made socket behind, this call would be refused with "Socket
    // already created".
    EXPECT_TRUE(b.bind(0));
}

// Both ends take ports the system picks, so runs side by side do not collide.
TEST(UDPSocket, TwoSocketsExchangeDatagrams) {
    UDPSocket a, b;
    ASSERT_TRUE(a.bind(0));
    ASSERT_TRUE(b.bind(0));
    const std::string kfrq = "KFRQ";
    EXPECT_EQ(a.send(kfrq.data(), 4, "127.0.0.1", b.get_bound_port()), 4);
    char buf[2048];
    ASSERT_EQ(b.recv(buf, sizeof buf, 1000), 4);
    EXPECT_EQ(std::string(buf, 4), kfrq);

    std::string big(1400, 'v');
    // The pattern wraps at 256 (i = 37 gives 259, stored as 3), and since 7 is odd it repeats only
    // after 256 bytes. A shifted or partly copied payload therefore fails the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(b.send(big.data(), static_cast<int>(big.size()), "127.0.0.1", a.get_bound_port()), 1400);
    ASSERT_EQ(a.recv(buf, sizeof buf, 1000), 1400);
    EXPECT_EQ(std::memcmp(buf, big.data(), big.size()), 0);

    // A datagram of no bytes reads as 0, the same as nothing.
    EXPECT_EQ(a.send(nullptr, 0, "127.0.0.1", b.get_bound_port()), 0);
    // Since an empty datagram and a timeout both give 0, these two calls cannot tell which one
    // occurred; what they rule out is an error result of -1.
    EXPECT_EQ(b.recv(buf, sizeof buf, 1000), 0);
    EXPECT_EQ(b.recv(buf, sizeof buf, 0), 0);
}

// A timeout of zero or less means one look without waiting; a positive one waits for about its
// length and then gives 0, not an error.
TEST(UDPSocket, ReceiveTimeOutWaitsAboutThatLong) {
    UDPSocket s;
    ASSERT_TRUE(s.bind(0));
    char buf[64];
    auto t0 = clock_type::now();
    EXPECT_EQ(s.recv(buf, sizeof buf, 0), 0);
    EXPECT_EQ(s.recv(buf, sizeof buf, -5), 0);
    // One limit covers both calls above, so neither may wait.
    EXPECT_LT(elapsed_ms(t0), 20);
    t0 = clock_type::now();
    EXPECT_EQ(s.recv(buf, sizeof buf, 50), 0);
    long waited = elapsed_ms(t0);
    // The lower bound allows 2 ms for rounding in the timer and in elapsed_ms; the upper one is
    // loose because a busy machine may wake the thread late.
    EXPECT_GE(waited, 48);
    EXPECT_LT(waited, 500);
}

// Ten bytes meet a buffer of four. The receiver reports EMSGSIZE rather than handing over the
// first four bytes as if they were the whole message.
TEST(UDPSocket, OversizedDatagramIsAnErrorAndIsLost) {
    UDPSocket a, b;
    ASSERT_TRUE(a.bind(0));
    ASSERT_TRUE(b.bind(0));
    ASSERT_EQ(a.send("0123456789", 10, "127.0.0.1", b.get_bound_port()), 10);
    char buf[4];
    testing::internal::CaptureStderr();
    EXPECT_EQ(b.recv(buf, sizeof buf, 1000), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[UDPSocket] recvfrom() failed: " + std::to_string(EMSGSIZE) + "\n");
    // The failed call used up the whole datagram: the tail "456789" does not turn up as a message
    // of its own.
    EXPECT_EQ(b.recv(buf, sizeof buf, 0), 0);
}

// Each row makes send() fail at a different stage (no socket, unusable address, refusal by the
// system) and expects -1 with exactly one line on stderr.
TEST(UDPSocket, BadUseGivesMinusOneWithItsLine) {
    UDPSocket s;
    char buf[16];
    struct Case {
        const char* host;
        bool bound;
        // Only the start of the line is compared, because the errno that ends a sendto() line
        // depends on the system's routing.
        std::string line_start;
    } cases[] = {
        {"127.0.0.1", false, "[UDPSocket] Socket not initialized\n"},
        {"localhost", true, "[UDPSocket] Invalid host address: localhost\n"},
        {"256.1.1.1", true, "[UDPSocket] Invalid host address: 256.1.1.1\n"},
        // A loopback socket cannot reach other networks or broadcast.
        {"192.0.2.1", true, "[UDPSocket] sendto() failed: "},
        {"255.255.255.255", true, "[UDPSocket] sendto() failed: "},
    };
    for (const auto& c : cases) {
        // Without this the socket of the row before would make bind(0) fail.
        s.reset();
        if (c.bound) {
            ASSERT_TRUE(s.bind(0));
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.send("x", 1, c.host, 9), -1) << c.host;
        std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the beginning, so this is a "starts with" test.
        EXPECT_EQ(err.rfind(c.line_start, 0), 0u) << c.host << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    s.reset();
    testing::internal::CaptureStderr();
    // Unlike send(), recv() without a socket fails silently.
    EXPECT_EQ(s.recv(buf, sizeof buf, 10), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(UDPSocket, BufferSizesNeedASocket) {
    UDPSocket s;
    EXPECT_FALSE(s.set_recv_buffer(1 << 20));
    EXPECT_FALSE(s.set_send_buffer(1 << 20));
    ASSERT_TRUE(s.bind(0));
    // Only the return value is checked: the kernel may grant a different size than the one asked
    // for.
    EXPECT_TRUE(s.set_recv_buffer(1 << 20));
    EXPECT_TRUE(s.set_send_buffer(1 << 20));
}

TEST(UDPSocket, MovedSocketKeepsWorking) {
    UDPSocket a, peer;
    ASSERT_TRUE(a.bind(0));
    ASSERT_TRUE(peer.bind(0));
    const uint16_t port = a.get_bound_port();
    UDPSocket b(std::move(a));
    // The source must give up its descriptor, or two objects would each close the same one.
    EXPECT_FALSE(a.is_valid());
    EXPECT_EQ(b.get_bound_port(), port);
    // The peer uses the port number from before the move, which shows that the same socket still
    // receives.
    ASSERT_EQ(peer.send("hi", 2, "127.0.0.1", port), 2);
    char buf[8];
    EXPECT_EQ(b.recv(buf, sizeof buf, 1000), 2);
}

// Flags and options are read back from the kernel, so a helper that merely returned true would
// fail. The socket is a stream one because TCP_NODELAY exists only for TCP.
TEST(SocketHelpers, SettersChangeTheRealSocket) {
    int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(tcp, 0);
    EXPECT_TRUE(quarn::set_nonblocking(tcp));
    EXPECT_TRUE(::fcntl(tcp, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(quarn::set_blocking(tcp));
    EXPECT_FALSE(::fcntl(tcp, F_GETFL) & O_NONBLOCK);
    int v = 0;
    socklen_t len = sizeof v;
    EXPECT_TRUE(quarn::set_nodelay(tcp));
    ASSERT_EQ(::getsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
    EXPECT_NE(v, 0);
    EXPECT_TRUE(quarn::set_reuseaddr(tcp));
    ASSERT_EQ(::getsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &v, &len), 0);
    EXPECT_NE(v, 0);
    ::close(tcp);
    // The four helpers share one signature, so a single loop can check that each refuses the
    // invalid handle.
    for (auto f : {quarn::set_nonblocking, quarn::set_blocking, quarn::set_nodelay, quarn::set_reuseaddr})
        EXPECT_FALSE(f(quarn::kInvalidSocket));
}

TEST(SocketHelpers, ResolveHostTakesDottedTextAsIsAndFailsOnUnknownNames) {
    sockaddr_in out{};
    ASSERT_TRUE(quarn::resolve_host("127.0.0.1", 7777, out));
    EXPECT_EQ(out.sin_family, AF_INET);
    // The port is passed in host order and stored in network order: 7777 is 0x1E61, kept in memory
    // as the bytes 1E 61.
    EXPECT_EQ(out.sin_port, htons(7777));
    EXPECT_EQ(out.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(quarn::resolve_host("localhost", 80, out));  // from /etc/hosts
    EXPECT_EQ(out.sin_port, htons(80));
    // The .invalid domain is reserved and never resolves. `out` still holds the localhost result
    // here, so the zero address below proves that a failure clears the old one while the port is
    // still filled in.
    EXPECT_FALSE(quarn::resolve_host("no-such-host.invalid", 80, out));
    EXPECT_EQ(out.sin_port, htons(80));
    EXPECT_EQ(out.sin_addr.s_addr, 0u);
}

TEST(UDPSocket, BindFirstFreePassesOverHeldPortsQuietlyAndMovesTheCounterPastThem) {
    UDPSocket held;
    ASSERT_TRUE(held.bind(0));
    const uint16_t port = held.get_bound_port();

    UDPSocket s;
    // Passed by reference, `next` is both where the search starts and where the following search
    // should start.
    uint16_t next = port;
    testing::internal::CaptureStderr();
    // A single try covers just the held port, yet the counter still moves past it.
    EXPECT_FALSE(s.bind_first_free(next, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[UDPSocket] No free port from " + std::to_string(port) + " (1 tried)\n");
    EXPECT_EQ(next, port + 1);
    EXPECT_FALSE(s.is_valid());

    // Ports after it may be held by other processes too; the one it gets is its own.
    next = port;
    testing::internal::CaptureStderr();
    // The search starts on the held port again, and stepping over it must print no bind() error.
    ASSERT_TRUE(s.bind_first_free(next, 100));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GT(s.get_bound_port(), port);
    // If the held port is 40000 and 40001 is free, the socket gets 40001 and the counter ends at
    // 40002.
    EXPECT_EQ(next, s.get_bound_port() + 1);
    UDPSocket again;
    testing::internal::CaptureStderr();
    // The port must be held exclusively. On Linux, two UDP sockets that both set SO_REUSEADDR
    // could share it.
    EXPECT_FALSE(again.bind(s.get_bound_port()));
    // The text does not matter, but the capture has to end before the next one can begin.
    testing::internal::GetCapturedStderr();

    // The counter never wraps to port 0, which would let the system choose.
    UDPSocket top;
    next = 65535;
    testing::internal::CaptureStderr();
    // Another process may hold 65535, so both results are accepted. Either way the counter goes
    // from 65535 to 0 in 16 bits and the search stops there, although four tries are left.
    const bool got = top.bind_first_free(next, 5);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(next, 0);
    if (got) {
        EXPECT_EQ(top.get_bound_port(), 65535);
    }
}

TEST(UDPSocket, AdoptTakesOnlyAUdpSocketOnLoopbackAtItsPort) {
    // Returns a plain blocking descriptor that the caller must close. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    auto udp_on = [](uint32_t address, uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    auto port_of = [](int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    };
    const int loopback = udp_on(INADDR_LOOPBACK, 0);
    const uint16_t port = port_of(loopback);
    const int any = udp_on(INADDR_ANY, 0);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const int file = ::open("/dev/null", O_RDONLY);
    // `loopback` is refused here under wrong ports and adopted further down under its own, so a
    // refusal that closed it would break the rest of the test.
    struct Case {
        const char* what;
        int fd;
        uint16_t port;
    } refused[] = {{"another port", loopback, static_cast<uint16_t>(port + 1)},
                   {"port 0", loopback, 0},
                   {"all interfaces", any, port_of(any)},
                   {"a stream socket", tcp, port},
                   {"a file", file, port},
                   {"no descriptor", -1, port}};
    for (const Case& c : refused) {
        UDPSocket s;
        EXPECT_FALSE(s.adopt(c.fd, c.port)) << c.what;
        EXPECT_FALSE(s.is_valid()) << c.what;
        // What it refused stays open and untouched.
        if (c.fd >= 0) {
            // On a closed descriptor fcntl gives -1, which has every bit set, so this catches a
            // closed descriptor as well as one switched to non-blocking.
            EXPECT_EQ(::fcntl(c.fd, F_GETFL) & O_NONBLOCK, 0) << c.what;
        }
    }
    ::close(any);
    ::close(tcp);
    ::close(file);

    UDPSocket s;
    ASSERT_TRUE(s.adopt(loopback, port));
    // The same number means the descriptor itself was taken over, not a duplicate.
    EXPECT_EQ(s.handle(), loopback);
    EXPECT_EQ(s.get_bound_port(), port);
    // udp_on sets neither flag, so both come from adopt(). Close-on-exec keeps the socket from
    // being passed to programs the process starts.
    EXPECT_NE(::fcntl(loopback, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(loopback, F_GETFD) & FD_CLOEXEC, 0);
    char buf[8];
    EXPECT_EQ(s.recv(buf, sizeof buf, 0), 0);  // non-blocking: nothing yet
    UDPSocket peer;
    ASSERT_TRUE(peer.bind(0));
    ASSERT_EQ(peer.send("hi", 2, "127.0.0.1", port), 2);
    EXPECT_EQ(s.recv(buf, sizeof buf, 1000), 2);
    // One socket an object.
    const int second = udp_on(INADDR_LOOPBACK, 0);
    // A refused descriptor remains the caller's, which is why the test closes it itself.
    EXPECT_FALSE(s.adopt(second, port_of(second)));
    ::close(second);
    s.reset();
    // Nothing opens a descriptor after the reset, so the number cannot have been reused and -1
    // means closed.
    EXPECT_EQ(::fcntl(loopback, F_GETFD), -1) << "the adopted socket is closed with the object";
}
