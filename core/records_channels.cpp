/*
 * Writes and reads the channel messages field by field, with a serialize and a deserialize for
 * each record. No names or tags are written with the fields, so a reader has to take them in the
 * exact order of its writer, and the two bodies change together. Readers stop at the first field
 * that fails and return false with the earlier fields already filled, so a record is usable only
 * after true. The create answer runs the descriptor's codec on its own reader and writer, and
 * lists go through write_list and read_list.
 */
#include "core/records_channels.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Channel descriptor

void serialize(BinaryWriter& w, const ChannelDescriptor& v) {
    w.write_u32(v.channel_id);
    w.write_u8(v.channel_type);
    w.write_string(v.name);
    w.write_u32(v.label_count);
    w.write_bool(v.is_private);
    w.write_bool(v.is_encrypted);
    w.write_u32(v.owner_id);
    // Written whatever is_encrypted says, because the reader takes it unconditionally.
    w.write_bytes(v.wrapped_key);
    // Topic and slow mode are written even when empty or 0, although the reader can do without
    // them. A record nested before other fields depends on this.
    w.write_string(v.topic);
    w.write_u32(v.slow_mode_seconds);
}

bool deserialize(BinaryReader& r, ChannelDescriptor& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.channel_type)) return false;
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.label_count)) return false;
    if (!read_elem(r, v.is_private)) return false;
    if (!read_elem(r, v.is_encrypted)) return false;
    if (!read_elem(r, v.owner_id)) return false;
    if (!read_elem(r, v.wrapped_key)) return false;
    // Tests the end of the whole input and not of this descriptor. One that stands last may stop
    // here, and topic and slow mode keep the values they had. One with more data behind it, as in
    // ChannelCreateResponse, has to carry both, or the bytes that follow would be read as its
    // topic.
    if (r.at_end()) return true;
    // Once a byte follows the key, a topic that does not fit fails the record.
    if (!read_elem(r, v.topic)) return false;
    // 1 to 3 trailing bytes are ignored.
    if (r.remaining() < 4) return true;
    // Reached with four or more bytes left. A descriptor that ends right after its topic has
    // already returned true with slow_mode_seconds untouched.
    return read_elem(r, v.slow_mode_seconds);
}

// ---------------------------------------------------------------------------
// Listing, creating and deleting

void serialize(BinaryWriter& w, const ChannelListResponse& v) { write_list(w, v.channels); }

bool deserialize(BinaryReader& r, ChannelListResponse& v) { return read_list(r, v.channels); }

void serialize(BinaryWriter& w, const ChannelCreateRequest& v) {
    w.write_string(v.name);
    w.write_u8(v.channel_type);
    w.write_bool(v.is_encrypted);
    // The two lists are written separately and their lengths are not compared here, so code that
    // pairs them by index has to check that first.
    write_list(w, v.member_ids);
    write_list(w, v.wrapped_keys);
}

bool deserialize(BinaryReader& r, ChannelCreateRequest& v) {
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.channel_type)) return false;
    if (!read_elem(r, v.is_encrypted)) return false;
    if (!read_list(r, v.member_ids)) return false;
    return read_list(r, v.wrapped_keys);
}

void serialize(BinaryWriter& w, const ChannelCreateResponse& v) {
    w.write_bool(v.success);
    // Written on a refusal too, since the reader passes through the descriptor to reach the error.
    serialize(w, v.channel);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, ChannelCreateResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!deserialize(r, v.channel)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const ChannelDeleteRequest& v) { w.write_u32(v.channel_id); }

bool deserialize(BinaryReader& r, ChannelDeleteRequest& v) { return read_elem(r, v.channel_id); }

void serialize(BinaryWriter& w, const ChannelDeleteResponse& v) {
    w.write_bool(v.success);
    // The id between flag and reason sets this apart from the two-field answers below, so their
    // reader cannot be used for it.
    w.write_u32(v.channel_id);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, ChannelDeleteResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    return read_elem(r, v.error);
}

// ---------------------------------------------------------------------------
// Joining, leaving and members

void serialize(BinaryWriter& w, const ChannelJoin& v) { w.write_u32(v.channel_id); }

bool deserialize(BinaryReader& r, ChannelJoin& v) { return read_elem(r, v.channel_id); }

// The bytes are the same as for ChannelJoin; nothing in them says which of the two it is.
void serialize(BinaryWriter& w, const ChannelLeave& v) { w.write_u32(v.channel_id); }

bool deserialize(BinaryReader& r, ChannelLeave& v) { return read_elem(r, v.channel_id); }

// Does not say whether the user came or went, so the receiver has to know that from the message
// that carried it.
void serialize(BinaryWriter& w, const ChannelUserEvent& v) {
    w.write_u32(v.channel_id);
    w.write_u32(v.user_id);
    w.write_string(v.username);
}

bool deserialize(BinaryReader& r, ChannelUserEvent& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.user_id)) return false;
    return read_elem(r, v.username);
}

void serialize(BinaryWriter& w, const EncryptedChannelAddMember& v) {
    w.write_u32(v.channel_id);
    w.write_u32(v.user_id);
    w.write_bytes(v.wrapped_key);
}

bool deserialize(BinaryReader& r, EncryptedChannelAddMember& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.user_id)) return false;
    return read_elem(r, v.wrapped_key);
}

void serialize(BinaryWriter& w, const EncryptedChannelAddMemberResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, EncryptedChannelAddMemberResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

// ---------------------------------------------------------------------------
// Moderator operations

void serialize(BinaryWriter& w, const ChannelRemoveUserRequest& v) {
    w.write_u32(v.channel_id);
    w.write_u32(v.user_id);
}

bool deserialize(BinaryReader& r, ChannelRemoveUserRequest& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_elem(r, v.user_id);
}

void serialize(BinaryWriter& w, const ChannelRemoveUserResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, ChannelRemoveUserResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const ChannelPurgeRequest& v) { w.write_u32(v.channel_id); }

bool deserialize(BinaryReader& r, ChannelPurgeRequest& v) { return read_elem(r, v.channel_id); }

void serialize(BinaryWriter& w, const ChannelPurgeResponse& v) {
    w.write_bool(v.success);
    // Sent on a refusal as well, so check success before reporting the count.
    w.write_u32(v.deleted_count);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, ChannelPurgeResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.deleted_count)) return false;
    return read_elem(r, v.error);
}

}  // namespace quarn
