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
// Nested records

void serialize(BinaryWriter& w, const ScheduledMessageDescriptor& v) {
    w.write_u64(v.scheduled_id);
    w.write_u32(v.channel_id);
    w.write_string(v.channel_name);
    w.write_string(v.content);
    w.write_bytes(v.encrypted_content);
    w.write_u64(v.send_at);
    w.write_u64(v.aux_value);
}

bool deserialize(BinaryReader& r, ScheduledMessageDescriptor& v) {
    if (!read_elem(r, v.scheduled_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.channel_name)) return false;
    if (!read_elem(r, v.content)) return false;
    if (!read_elem(r, v.encrypted_content)) return false;
    if (!read_elem(r, v.send_at)) return false;
    return read_elem(r, v.aux_value);
}

void serialize(BinaryWriter& w, const PollOption& v) {
    w.write_u8(v.option_id);
    w.write_string(v.text);
    w.write_u16(v.votes);
    write_list(w, v.voter_ids);
}

bool deserialize(BinaryReader& r, PollOption& v) {
    if (!read_elem(r, v.option_id)) return false;
    if (!read_elem(r, v.text)) return false;
    if (!read_elem(r, v.votes)) return false;
    return read_list(r, v.voter_ids);
}

// ---------------------------------------------------------------------------
// Scheduled messages

void serialize(BinaryWriter& w, const ScheduledMessageCreate& v) {
    w.write_u32(v.channel_id);
    w.write_string(v.content);
    w.write_bytes(v.encrypted_content);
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
    v.attachment_ids.assign(count, 0);
    for (auto& id : v.attachment_ids)
        if (!read_low32(r, id)) return false;
    return read_elem(r, v.send_at);
}

void serialize(BinaryWriter& w, const ScheduledMessageCreated& v) {
    w.write_bool(v.success);
    w.write_u64(v.scheduled_id);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, ScheduledMessageCreated& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.scheduled_id)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const ScheduledMessageListResponse& v) { write_list(w, v.messages); }

bool deserialize(BinaryReader& r, ScheduledMessageListResponse& v) { return read_list(r, v.messages); }

void serialize(BinaryWriter& w, const ScheduledMessageDelete& v) { w.write_u64(v.scheduled_id); }

bool deserialize(BinaryReader& r, ScheduledMessageDelete& v) { return read_elem(r, v.scheduled_id); }

void serialize(BinaryWriter& w, const ScheduledMessageDeleted& v) {
    w.write_bool(v.success);
    w.write_u64(v.scheduled_id);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, ScheduledMessageDeleted& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.scheduled_id)) return false;
    return read_elem(r, v.error);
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

// ---------------------------------------------------------------------------
// Polls

void serialize(BinaryWriter& w, const PollCreate& v) {
    w.write_u32(v.channel_id);
    w.write_string(v.question);
    write_list(w, v.options, kList8);
    w.write_bool(v.anonymous);
    w.write_bool(v.allow_multiple);
    w.write_u32(v.duration_seconds);
}

bool deserialize(BinaryReader& r, PollCreate& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.question)) return false;
    if (!read_list(r, v.options, kList8)) return false;
    if (!read_elem(r, v.anonymous)) return false;
    if (!read_elem(r, v.allow_multiple)) return false;
    return read_elem(r, v.duration_seconds);
}

void serialize(BinaryWriter& w, const PollCreateResponse& v) {
    w.write_bool(v.success);
    w.write_u64(v.poll_id);
    w.write_u64(v.message_id);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, PollCreateResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.poll_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const PollVote& v) {
    w.write_u64(v.poll_id);
    w.write_u8(v.option_id);
    w.write_bool(v.unvote);
}

bool deserialize(BinaryReader& r, PollVote& v) {
    if (!read_elem(r, v.poll_id)) return false;
    if (!read_elem(r, v.option_id)) return false;
    return read_elem(r, v.unvote);
}

void serialize(BinaryWriter& w, const PollVoteBroadcast& v) {
    w.write_u64(v.poll_id);
    w.write_u64(v.message_id);
    w.write_u32(v.channel_id);
    write_list(w, v.options, kList8);
    w.write_bool(v.closed);
}

bool deserialize(BinaryReader& r, PollVoteBroadcast& v) {
    if (!read_elem(r, v.poll_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_list(r, v.options, kList8)) return false;
    return read_elem(r, v.closed);
}

void serialize(BinaryWriter& w, const PollClose& v) { w.write_u64(v.poll_id); }

bool deserialize(BinaryReader& r, PollClose& v) { return read_elem(r, v.poll_id); }

void serialize(BinaryWriter& w, const PollCloseBroadcast& v) {
    w.write_u64(v.poll_id);
    w.write_u64(v.message_id);
    w.write_u32(v.channel_id);
    write_list(w, v.options, kList8);
}

bool deserialize(BinaryReader& r, PollCloseBroadcast& v) {
    if (!read_elem(r, v.poll_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    return read_list(r, v.options, kList8);
}

}  // namespace quarn
