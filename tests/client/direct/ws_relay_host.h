// A real WebSocket relay for the tests: a Beast server on 127.0.0.1 around the product's
// rendezvous hub, plain or TLS, on a thread of its own. It records what it received and can
// push raw messages or drop every connection, as a hostile or failing relay would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/direct/rendezvous_hub.h"

namespace jevtest {

class WsRelayHost {
public:
    // Empty cert and key: plain ws://. Port 0 picks a free one.
    WsRelayHost(const std::string& cert_pem, const std::string& key_pem, uint16_t port = 0);
    ~WsRelayHost();
    WsRelayHost(const WsRelayHost&) = delete;
    WsRelayHost& operator=(const WsRelayHost&) = delete;

    uint16_t port() const;
    // Every binary message received, in order (all connections).
    std::vector<std::vector<uint8_t>> received() const;
    size_t connections_accepted() const;
    size_t open_connections() const;
    // Sends these bytes as one binary message (or a text one) to every open connection.
    void push_to_all(const std::vector<uint8_t>& bytes, bool text = false);
    // Closes every connection from the relay's side.
    void drop_all();
    // Stop answering the hub's WELCOME (a relay that accepts and says nothing).
    void set_silent(bool silent);
    // For the benchmark: other hub limits, and received messages not kept.
    void set_limits(const quarn::rendezvous::Limits& limits);
    void set_recording(bool on);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace jevtest
