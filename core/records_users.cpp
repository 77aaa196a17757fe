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

void serialize(BinaryWriter& w, const FriendInfo& v) {
    w.write_u32(v.user_id);
    w.write_string(v.username);
    w.write_u8(v.friend_state);
    w.write_bool(v.online);
    w.write_bytes(v.public_key);
    w.write_u64(v.last_active);
    w.write_string(v.note);
    w.write_i64(v.requested_at);
}

bool deserialize(BinaryReader& r, FriendInfo& v) {
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.friend_state)) return false;
    if (!read_elem(r, v.online)) return false;
    if (!read_elem(r, v.public_key)) return false;
    if (r.at_end()) return true;
    // Fewer than 8 bytes: no last_active, and what is there starts the note.
    if (r.remaining() >= 8) {
        if (!read_elem(r, v.last_active)) return false;
        if (r.at_end()) return true;
    }
    if (!read_elem(r, v.note)) return false;
    if (r.remaining() < 8) return true;
    return read_elem(r, v.requested_at);
}

// ---------------------------------------------------------------------------
// Users and presence

void serialize(BinaryWriter& w, const UserListResponse& v) { write_sized_list(w, v.users); }

bool deserialize(BinaryReader& r, UserListResponse& v) { return read_list(r, v.users); }

void serialize(BinaryWriter& w, const UserStatusUpdate& v) {
    w.write_u8(v.status);
    w.write_string(v.status_text);
}

bool deserialize(BinaryReader& r, UserStatusUpdate& v) {
    if (!read_elem(r, v.status)) return false;
    return read_elem(r, v.status_text);
}

// ---------------------------------------------------------------------------
// Friends

void serialize(BinaryWriter& w, const FriendRequestSend& v) {
    w.write_string(v.username);
    w.write_string(v.note);
}

bool deserialize(BinaryReader& r, FriendRequestSend& v) {
    if (!read_elem(r, v.username)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.note);
}

void serialize(BinaryWriter& w, const FriendRequestReceived& v) {
    w.write_u32(v.user_id);
    w.write_string(v.username);
    w.write_string(v.note);
}

bool deserialize(BinaryReader& r, FriendRequestReceived& v) {
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.username)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.note);
}

void serialize(BinaryWriter& w, const FriendRequestAccept& v) { w.write_u32(v.user_id); }

bool deserialize(BinaryReader& r, FriendRequestAccept& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const FriendRequestDecline& v) { w.write_u32(v.user_id); }

bool deserialize(BinaryReader& r, FriendRequestDecline& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const FriendRemove& v) { w.write_u32(v.user_id); }

bool deserialize(BinaryReader& r, FriendRemove& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const FriendListResponse& v) { write_list(w, v.friends); }

bool deserialize(BinaryReader& r, FriendListResponse& v) { return read_list(r, v.friends); }

void serialize(BinaryWriter& w, const FriendStatusUpdate& v) {
    w.write_u32(v.user_id);
    w.write_bool(v.online);
}

bool deserialize(BinaryReader& r, FriendStatusUpdate& v) {
    if (!read_elem(r, v.user_id)) return false;
    return read_elem(r, v.online);
}

void serialize(BinaryWriter& w, const FriendRequestResult& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
    w.write_string(v.action);
}

bool deserialize(BinaryReader& r, FriendRequestResult& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.error)) return false;
    return read_elem(r, v.action);
}

// ---------------------------------------------------------------------------
// DM public keys

void serialize(BinaryWriter& w, const PublicKeyUpload& v) { w.write_bytes(v.public_key); }

bool deserialize(BinaryReader& r, PublicKeyUpload& v) { return read_elem(r, v.public_key); }

void serialize(BinaryWriter& w, const PublicKeyUploadAck& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, PublicKeyUploadAck& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const PublicKeyRequest& v) { w.write_u32(v.user_id); }

bool deserialize(BinaryReader& r, PublicKeyRequest& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const PublicKeyResponse& v) {
    w.write_u32(v.user_id);
    w.write_bytes(v.public_key);
}

bool deserialize(BinaryReader& r, PublicKeyResponse& v) {
    if (!read_elem(r, v.user_id)) return false;
    return read_elem(r, v.public_key);
}

// ---------------------------------------------------------------------------
// Blocks

void serialize(BinaryWriter& w, const UserBlockAdd& v) { w.write_u32(v.user_id); }

bool deserialize(BinaryReader& r, UserBlockAdd& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const UserBlockRemove& v) { w.write_u32(v.user_id); }

bool deserialize(BinaryReader& r, UserBlockRemove& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const UserBlockList& v) {
    write_list(w, v.blocked_user_ids, list32(kMaxBlockedUsers));
}

bool deserialize(BinaryReader& r, UserBlockList& v) {
    return read_list(r, v.blocked_user_ids, list32(kMaxBlockedUsers));
}

}  // namespace quarn
