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

}  // namespace quarn
