/*
 * Hand-written wire code for two scheduled-message records whose 64-bit ids travel as 32 bits,
 * through write_low32 and read_low32. Readers take the fields in the writer's order and stop at
 * the first failure.
 */
#include "core/records_polls.h"

namespace quarn {

namespace {

// 64-bit ids in 32-bit wire fields: the low half travels, the high half is lost.
void write_low32(BinaryWriter& w, uint64_t v) { w.write_u32(static_cast<uint32_t>(v)); }

bool read_low32(BinaryReader& r, uint64_t& v) {
    v = r.read_u32();
    return !r.failed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scheduled messages

void serialize(BinaryWriter& w, const ScheduledMessageCreate& v) {
    w.write_u32(v.channel_id);
    w.write_string(v.content);
    w.write_bytes(v.encrypted_content);
    // The count is 16 bits wide, so of 70000 ids the first 65535 are sent. Count and loop share n,
    // which keeps the announced number equal to the ids that follow.
    const size_t n = v.attachment_ids.size() < 0xFFFF ? v.attachment_ids.size() : 0xFFFF;
    write_count(w, n, CountWidth::U16);
    for (size_t i = 0; i < n; ++i) write_low32(w, v.attachment_ids[i]);
    w.write_u64(v.send_at);
}

bool deserialize(BinaryReader& r, ScheduledMessageCreate& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.content)) return false;
    if (!read_elem(r, v.encrypted_content)) return false;
    uint32_t count = 0;
    if (!read_count(r, count)) return false;
    // Drops ids left from an earlier use of v and makes the slots that the loop fills. If a read
    // fails midway, the later slots stay 0.
    v.attachment_ids.assign(count, 0);
    for (auto& id : v.attachment_ids)
        if (!read_low32(r, id)) return false;
    return read_elem(r, v.send_at);
}

void serialize(BinaryWriter& w, const ScheduledMessageFired& v) {
    w.write_u64(v.scheduled_id);
    w.write_u32(v.channel_id);
    write_low32(w, v.message_id);
}

bool deserialize(BinaryReader& r, ScheduledMessageFired& v) {
    if (!read_elem(r, v.scheduled_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    return read_low32(r, v.message_id);
}

}  // namespace quarn
