#include "core/records_users.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Nested records

// User lists run to thousands of entries: sized first, then written raw in one resize.
static size_t wire_size(const UserInfo& v) {
    return 4 + wire_size(v.username) + 1 + 1 + wire_size(v.bio) + 1 + wire_size(v.status_text);
}
static void serialize(RawWriter& w, const UserInfo& v) {
    w.write_u32(v.user_id);
    w.write_string(v.username);
    w.write_bool(v.online);
    w.write_bool(v.has_avatar);
    w.write_string(v.bio);
    w.write_u8(v.status);
    w.write_string(v.status_text);
}
void serialize(BinaryWriter& w, const UserInfo& v) { write_sized(w, v); }

bool deserialize(BinaryReader& r, UserInfo& v) {
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.online)) return false;
    // Each tail field is read when any byte remains. A short one ends the record as a
    // success with `failed` left set: later fields keep their defaults and the
    // enclosing list's next element is the one that fails.
    if (r.at_end() || !read_elem(r, v.has_avatar)) return true;
    if (r.at_end() || !read_elem(r, v.bio)) return true;
    if (r.at_end() || !read_elem(r, v.status)) return true;
    if (r.at_end()) return true;
    read_elem(r, v.status_text);
    return true;
}

// ---------------------------------------------------------------------------
// Users and presence

void serialize(BinaryWriter& w, const UserListResponse& v) { write_sized_list(w, v.users); }

bool deserialize(BinaryReader& r, UserListResponse& v) { return read_list(r, v.users); }

}  // namespace quarn
