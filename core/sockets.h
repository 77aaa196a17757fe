// Socket helpers over POSIX sockets: option setters and an IPv4 resolver.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace quarn {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// Call once at program start, before any socket is used. Makes writes to a peer that has
// gone fail with EPIPE instead of ending the program (TLS writes cannot pass MSG_NOSIGNAL).
// Always true: there is nothing to start on this platform.
bool init_sockets();

bool set_nonblocking(SocketHandle sock);
bool set_blocking(SocketHandle sock);
bool set_nodelay(SocketHandle sock);
bool set_reuseaddr(SocketHandle sock);

// Dotted IPv4 text is used as is; anything else goes to the system resolver (IPv4 only).
bool resolve_host(const std::string& host, uint16_t port, sockaddr_in& out);

}  // namespace quarn
