/*
 * Writes and reads two records that end in a byte blob, field by field in one fixed order; the
 * size caps are tested on reading, not on writing.
 */
#include "core/records_p2p.h"

#include <cstring>

namespace quarn {

namespace {

// A blob whose length prefix is above `cap` is refused before anything is copied.
bool read_bytes_capped(BinaryReader& r, std::vector<uint8_t>& out, size_t cap) {
    // With under four bytes left there is no whole prefix to peek at, so the outcome is left to
    // read_elem.
    if (r.remaining() >= 4) {
        uint32_t length = 0;
        // Leaves r.pos alone, so read_elem still finds the prefix. With a cap of 16384, 16384
        // passes and 16385 is refused.
        std::memcpy(&length, r.data + r.pos, 4);
        if (length > cap) return false;
    }
    return read_elem(r, out);
}

}  // namespace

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

void serialize(BinaryWriter& w, const RendezvousFrame& v) { w.write_bytes(v.frame); }
bool deserialize(BinaryReader& r, RendezvousFrame& v) { return read_bytes_capped(r, v.frame, kMaxRendezvousFrame); }

}  // namespace quarn
