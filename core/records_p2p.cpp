#include "core/records_p2p.h"

#include <cstring>

namespace quarn {

namespace {

// Peers rely on this list being tested against its cap only, with no count check.
constexpr ListRule kIceServers{CountWidth::U16, kMaxIceServers, false, false};

// A blob whose length prefix is above `cap` is refused before anything is copied.
bool read_bytes_capped(BinaryReader& r, std::vector<uint8_t>& out, size_t cap) {
    if (r.remaining() >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, r.data + r.pos, 4);
        if (length > cap) return false;
    }
    return read_elem(r, out);
}

}  // namespace

void serialize(BinaryWriter& w, const P2pConfig& v) {
    w.write_bool(v.enabled);
    w.write_string(v.stun_host);
    w.write_u16(v.stun_port);
    w.write_bool(v.relay_available);
    write_list(w, v.ice_servers, kIceServers);
    w.write_bool(v.rendezvous_allowed);
}

bool deserialize(BinaryReader& r, P2pConfig& v) {
    if (!read_elem(r, v.enabled)) return false;
    if (!read_elem(r, v.stun_host)) return false;
    if (!read_elem(r, v.stun_port)) return false;
    if (!read_elem(r, v.relay_available)) return false;
    if (!read_list(r, v.ice_servers, kIceServers)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.rendezvous_allowed);
}

void serialize(BinaryWriter& w, const P2pSignal& v) {
    w.write_u64(v.conversation_id);
    w.write_u32(v.from_user_id);
    w.write_u32(v.to_user_id);
    w.write_u32(v.link_id);
    w.write_bytes(v.payload);
}

bool deserialize(BinaryReader& r, P2pSignal& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.from_user_id)) return false;
    if (!read_elem(r, v.to_user_id)) return false;
    if (!read_elem(r, v.link_id)) return false;
    return read_bytes_capped(r, v.payload, kMaxP2pSignalPayload);
}

void serialize(BinaryWriter& w, const P2pTurnRequest& v) { w.write_u32(v.link_id); }
bool deserialize(BinaryReader& r, P2pTurnRequest& v) { return read_elem(r, v.link_id); }

void serialize(BinaryWriter& w, const P2pTurnCredentials& v) {
    w.write_u32(v.link_id);
    w.write_bool(v.ok);
    w.write_string(v.username);
    w.write_string(v.credential);
    w.write_u32(v.relay_port);
    w.write_string(v.relay_host);
}

bool deserialize(BinaryReader& r, P2pTurnCredentials& v) {
    if (!read_elem(r, v.link_id)) return false;
    if (!read_elem(r, v.ok)) return false;
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.credential)) return false;
    if (!read_elem(r, v.relay_port)) return false;
    return read_elem(r, v.relay_host);
}

void serialize(BinaryWriter& w, const RendezvousFrame& v) { w.write_bytes(v.frame); }
bool deserialize(BinaryReader& r, RendezvousFrame& v) { return read_bytes_capped(r, v.frame, kMaxRendezvousFrame); }

}  // namespace quarn
