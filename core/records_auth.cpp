#include "core/records_auth.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Login and registration

void serialize(BinaryWriter& w, const AuthRegisterRequest& v) {
    w.write_string(v.username);
    w.write_string(v.credential);
    w.write_string(v.server_password);
}

bool deserialize(BinaryReader& r, AuthRegisterRequest& v) {
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.credential)) return false;
    if (r.at_end()) return true;
    // A third string that does not fit reads as empty; the request still stands.
    read_elem(r, v.server_password);
    return true;
}

// ---------------------------------------------------------------------------
// Two-factor set-up and management

void serialize(BinaryWriter& w, const TrustedDeviceInfo& v) {
    w.write_u64(v.device_id);
    w.write_string(v.place);
    w.write_i64(v.aux_time_1);
    w.write_i64(v.aux_time_2);
    w.write_i64(v.trusted_until);
    w.write_u8(static_cast<uint8_t>((v.remembered ? 0x01 : 0) | (v.is_current ? 0x02 : 0)));
}

bool deserialize(BinaryReader& r, TrustedDeviceInfo& v) {
    if (!read_elem(r, v.device_id)) return false;
    if (!read_elem(r, v.place)) return false;
    if (!read_elem(r, v.aux_time_1)) return false;
    if (!read_elem(r, v.aux_time_2)) return false;
    if (!read_elem(r, v.trusted_until)) return false;
    uint8_t flags = 0;
    if (!read_elem(r, flags)) return false;
    v.remembered = (flags & 0x01) != 0;
    v.is_current = (flags & 0x02) != 0;
    return true;
}

}  // namespace quarn
