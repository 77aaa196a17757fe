/*
 * Wraps a few POSIX socket calls so that each reports plain success or failure, and fills IPv4
 * addresses for callers. The option setters share two local helpers that turn a negative handle
 * away before any system call is made.
 */
#include "core/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/process_posix.h"

namespace quarn {

bool init_sockets() {
    platform::ignore_sigpipe();
    return true;
}

namespace {
bool set_fionbio(SocketHandle sock, int on) { return sock >= 0 && ::ioctl(sock, FIONBIO, &on) == 0; }

bool set_int_option(SocketHandle sock, int level, int name, int value) {
    return sock >= 0 && ::setsockopt(sock, level, name, &value, sizeof value) == 0;
}
}  // namespace

bool set_nonblocking(SocketHandle sock) { return set_fionbio(sock, 1); }
bool set_blocking(SocketHandle sock) { return set_fionbio(sock, 0); }
bool set_nodelay(SocketHandle sock) { return set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, 1); }
bool set_reuseaddr(SocketHandle sock) { return set_int_option(sock, SOL_SOCKET, SO_REUSEADDR, 1); }

bool resolve_host(const std::string& host, uint16_t port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    // Only the address of the first result is copied, because the lookup was given no service and
    // the port set above must stay.
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

}  // namespace quarn
