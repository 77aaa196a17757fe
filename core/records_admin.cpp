#include "core/records_admin.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Channel updates and overrides

void serialize(BinaryWriter& w, const ChannelUpdateRequest& v) {
    write_fields(w, v.channel_id, v.name, v.is_private, v.category_id, v.topic, v.slow_mode_seconds);
}

bool deserialize(BinaryReader& r, ChannelUpdateRequest& v) {
    if (!read_fields(r, v.channel_id, v.name, v.is_private)) return false;
    if (r.at_end()) return true;
    // One to three stray bytes skip the category; the topic then reads its length from them.
    if (r.remaining() >= 4) {
        if (!read_fields(r, v.category_id)) return false;
        if (r.at_end()) return true;
    }
    if (!read_fields(r, v.topic)) return false;
    if (r.remaining() < 4) return true;
    return read_fields(r, v.slow_mode_seconds);
}

// ---------------------------------------------------------------------------
// Member list of the administration panel

void serialize(BinaryWriter& w, const AdminMemberInfo& v) {
    const uint8_t flags = static_cast<uint8_t>((v.online ? 1 : 0) | (v.disabled ? 2 : 0) |
                                               (v.pending_approval ? 4 : 0) | (v.banned ? 8 : 0));
    write_fields(w, v.user_id, v.username, v.joined_at, v.last_seen, flags, v.banned_until, v.ban_reason);
}

bool deserialize(BinaryReader& r, AdminMemberInfo& v) {
    uint8_t flags = 0;
    if (!read_fields(r, v.user_id, v.username, v.joined_at, v.last_seen, flags)) return false;
    v.online = flags & 1;
    v.disabled = flags & 2;
    v.pending_approval = flags & 4;
    v.banned = flags & 8;
    return read_fields(r, v.banned_until, v.ban_reason);
}

}  // namespace quarn
