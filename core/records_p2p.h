// Records of peer-link signalling between two clients of one server, relay credentials,
// and rendezvous frames that the server carries for Direct mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace quarn {

constexpr size_t kMaxP2pSignalPayload = 16384;
constexpr size_t kMaxRendezvousFrame = 20480;
constexpr uint32_t kMaxIceServers = 8;

// Peers rely on this list being tested against its cap only, with no count check.
constexpr ListRule kIceServers{CountWidth::U16, kMaxIceServers, false, false};

// Only received; the writer serves the server side.
struct P2pConfig {
    bool enabled = false;
    std::string stun_host;  // empty = the chat server's own host
    uint16_t stun_port = 0;  // 0 = no STUN service, and no relay entry either
    bool relay_available = false;  // ask with P2pTurnRequest before opening a link
    std::vector<std::string> ice_servers;  // used exactly as given
    bool rendezvous_allowed = false;  // absent from older servers
    bool operator==(const P2pConfig&) const = default;
};
auto fields(RecordOf<P2pConfig> auto& v) {
    return field_list(v.enabled, v.stun_host, v.stun_port, v.relay_available, with_rule(v.ice_servers, kIceServers),
                      tail(v.rendezvous_allowed));
}

struct P2pSignal {
    uint64_t conversation_id = 0;  // whose DM key seals the payload
    uint32_t from_user_id = 0;  // 0 when sending; the server fills it in
    uint32_t to_user_id = 0;
    uint32_t link_id = 0;  // random, non-zero, chosen by the side that starts the attempt
    std::vector<uint8_t> payload;  // sealed signal, at most kMaxP2pSignalPayload bytes
    bool operator==(const P2pSignal&) const = default;
};
void serialize(BinaryWriter& w, const P2pSignal& v);
bool deserialize(BinaryReader& r, P2pSignal& v);

struct P2pTurnRequest {
    uint32_t link_id = 0;
    bool operator==(const P2pTurnRequest&) const = default;
};
auto fields(RecordOf<P2pTurnRequest> auto& v) { return field_list(v.link_id); }

// The relay entry is built from P2pConfig's host and port, never from relay_host/relay_port.
struct P2pTurnCredentials {
    uint32_t link_id = 0;
    bool ok = false;
    std::string username;
    std::string credential;
    uint32_t relay_port = 0;
    std::string relay_host;
    bool operator==(const P2pTurnCredentials&) const = default;
};
auto fields(RecordOf<P2pTurnCredentials> auto& v) {
    return field_list(v.link_id, v.ok, v.username, v.credential, v.relay_port, v.relay_host);
}

// One rendezvous protocol frame, carried unchanged; at most kMaxRendezvousFrame bytes.
struct RendezvousFrame {
    std::vector<uint8_t> frame;
    bool operator==(const RendezvousFrame&) const = default;
};
void serialize(BinaryWriter& w, const RendezvousFrame& v);
bool deserialize(BinaryReader& r, RendezvousFrame& v);

}  // namespace quarn
