// A non-blocking UDP socket on the loopback interface, for the programs the client starts.
#pragma once

#include <cstdint>
#include <string>

#include "core/sockets.h"

namespace quarn {

// A program the client starts with a loopback port to listen on finds that port's socket
// already bound at this descriptor: the port is never free between the client's choice and
// the child's use, so no other process can take it in between.
inline constexpr SocketHandle kHandedOverSocket = 3;

class UDPSocket {
public:
    UDPSocket() = default;
    ~UDPSocket();
    UDPSocket(UDPSocket&& other) noexcept;
    UDPSocket& operator=(UDPSocket&& other) noexcept;
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Binds to 127.0.0.1:port; port 0 lets the system choose. A failure leaves no socket.
    bool bind(uint16_t port);
    // Binds the first port from `next` on that no other socket holds, trying at most `tries`
    // ports; `next` ends past every port tried. The socket keeps the port it got.
    bool bind_first_free(uint16_t& next, int tries);
    // Takes over `handle` when it is a UDP socket bound to 127.0.0.1:port (a socket handed
    // over at start); anything else is left alone and false returned.
    bool adopt(SocketHandle handle, uint16_t port);
    // Fixes the peer to dotted IPv4 `host`: from then on only that sender's datagrams arrive.
    // False, leaving the socket as it was, for a bad address or without a socket.
    bool connect(const std::string& host, uint16_t port);
    // One datagram to dotted IPv4 `host` (names are not resolved). Bytes sent, or -1 (also
    // when the send would block, which is not reported).
    int send(const void* data, int length, const std::string& host, uint16_t port);
    // One datagram: its length, 0 when nothing came within timeout_ms (never waits when 0 or
    // less), -1 on error. A datagram longer than capacity is an error and is lost.
    int recv(void* buffer, int capacity, int timeout_ms);
    bool set_recv_buffer(int bytes);
    bool set_send_buffer(int bytes);
    uint16_t get_bound_port() const { return bound_port; }
    bool is_valid() const { return sock != kInvalidSocket; }
    // For handing the socket to a child process; the object keeps owning it.
    SocketHandle handle() const { return sock; }
    void reset();

private:
    bool bind_port(uint16_t port, bool report_in_use);

    SocketHandle sock = kInvalidSocket;
    uint16_t bound_port = 0;
};

}  // namespace quarn
