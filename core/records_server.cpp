/*
 * Codes WebhookInfo by hand, since last_status is signed in memory but travels as a u32.
 */
#include "core/records_server.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Webhooks

void serialize(BinaryWriter& w, const WebhookInfo& v) {
    write_fields(w, v.webhook_id, v.channel_id, v.name, v.creator_id, v.creator_name, v.created_at, v.last_used,
                 v.url, static_cast<uint32_t>(v.last_status), v.failure_count);
}

bool deserialize(BinaryReader& r, WebhookInfo& v) {
    // Takes the raw u32, as the field itself is an int32_t.
    uint32_t status = 0;
    if (!read_fields(r, v.webhook_id, v.channel_id, v.name, v.creator_id, v.creator_name, v.created_at, v.last_used,
                     v.url, status))
        return false;
    // Undoes the writer's cast: -1 travels as 0xFFFFFFFF and becomes -1 again.
    v.last_status = static_cast<int32_t>(status);
    return read_fields(r, v.failure_count);
}

}  // namespace quarn
