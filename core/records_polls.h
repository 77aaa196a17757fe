// Records of scheduled messages and polls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Nested records

struct ScheduledMessageDescriptor {
    uint64_t scheduled_id = 0;
    uint32_t channel_id = 0;
    std::string channel_name;
    std::string content;  // empty in an end-to-end encrypted channel
    std::vector<uint8_t> encrypted_content;
    uint64_t send_at = 0;  // ms since the Unix epoch
    uint64_t aux_value = 0;
};
// The order given to field_list is the order on the wire, so moving a name here changes the format
// even if the struct stays the same.
auto fields(RecordOf<ScheduledMessageDescriptor> auto& v) {
    return field_list(v.scheduled_id, v.channel_id, v.channel_name, v.content, v.encrypted_content, v.send_at,
                      v.aux_value);
}

// One answer of a poll with its tally, nested in both poll broadcasts. votes travels on its own
// and is not derived from voter_ids, so code that fills the record has to set both.
struct PollOption {
    uint8_t option_id = 0;
    std::string text;
    uint16_t votes = 0;
    std::vector<uint32_t> voter_ids;
};
auto fields(RecordOf<PollOption> auto& v) { return field_list(v.option_id, v.text, v.votes, v.voter_ids); }

// ---------------------------------------------------------------------------
// Scheduled messages

struct ScheduledMessageCreate {
    uint32_t channel_id = 0;
    std::string content;  // empty in an end-to-end encrypted channel
    std::vector<uint8_t> encrypted_content;
    // Held as 64-bit ids, but only the low 32 bits of each travel (read back zero-extended).
    std::vector<uint64_t> attachment_ids;
    uint64_t send_at = 0;  // ms since the Unix epoch
};
// Declared by hand instead of through fields(), because the attachment ids are narrower on the
// wire than in memory.
void serialize(BinaryWriter& w, const ScheduledMessageCreate& v);
bool deserialize(BinaryReader& r, ScheduledMessageCreate& v);

// All three fields travel whatever success says, so error and scheduled_id are present in both
// outcomes.
struct ScheduledMessageCreated {
    bool success = false;
    uint64_t scheduled_id = 0;
    std::string error;
};
auto fields(RecordOf<ScheduledMessageCreated> auto& v) { return field_list(v.success, v.scheduled_id, v.error); }

struct ScheduledMessageListResponse {
    std::vector<ScheduledMessageDescriptor> messages;
};
auto fields(RecordOf<ScheduledMessageListResponse> auto& v) { return field_list(v.messages); }

struct ScheduledMessageDelete {
    uint64_t scheduled_id = 0;
};
auto fields(RecordOf<ScheduledMessageDelete> auto& v) { return field_list(v.scheduled_id); }

struct ScheduledMessageDeleted {
    bool success = false;
    uint64_t scheduled_id = 0;
    std::string error;
};
auto fields(RecordOf<ScheduledMessageDeleted> auto& v) { return field_list(v.success, v.scheduled_id, v.error); }

struct ScheduledMessageFired {
    uint64_t scheduled_id = 0;
    uint32_t channel_id = 0;
    uint64_t message_id = 0;  // only the low 32 bits travel (read back zero-extended)
};
// A message_id of 0x100000002 arrives as 2, so a receiver that matches it against full 64-bit ids
// has to compare the low 32 bits. scheduled_id keeps its full width.
void serialize(BinaryWriter& w, const ScheduledMessageFired& v);
bool deserialize(BinaryReader& r, ScheduledMessageFired& v);

// ---------------------------------------------------------------------------
// Polls

struct PollCreate {
    uint32_t channel_id = 0;
    std::string question;
    // Plain texts without ids; option_id first appears in PollOption and PollVote.
    std::vector<std::string> options;  // u8 count
    bool anonymous = false;
    bool allow_multiple = false;
    uint32_t duration_seconds = 0;  // 0 = no time limit
};
// kList8 must stay on options here: without it the list would fall back to the default rule, and
// peers expecting a one-byte count would misread what follows. One byte can count up to 255
// options.
auto fields(RecordOf<PollCreate> auto& v) {
    return field_list(v.channel_id, v.question, with_rule(v.options, kList8), v.anonymous, v.allow_multiple,
                      v.duration_seconds);
}

struct PollCreateResponse {
    bool success = false;
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    std::string error;
};
auto fields(RecordOf<PollCreateResponse> auto& v) { return field_list(v.success, v.poll_id, v.message_id, v.error); }

// Names a single option, so picking two options of a poll that allows several takes two of these
// records.
struct PollVote {
    uint64_t poll_id = 0;
    uint8_t option_id = 0;
    bool unvote = false;  // the click withdraws an earlier vote
};
auto fields(RecordOf<PollVote> auto& v) { return field_list(v.poll_id, v.option_id, v.unvote); }

// State of a poll after a vote. It holds whole PollOption entries, with totals and not
// differences: an option going from 4 to 5 votes is carried as 5.
struct PollVoteBroadcast {
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::vector<PollOption> options;  // u8 count
    bool closed = false;
};
// closed comes after the list, so a reader reaches it only once the options have been read in
// full.
auto fields(RecordOf<PollVoteBroadcast> auto& v) {
    return field_list(v.poll_id, v.message_id, v.channel_id, with_rule(v.options, kList8), v.closed);
}

struct PollClose {
    uint64_t poll_id = 0;
};
auto fields(RecordOf<PollClose> auto& v) { return field_list(v.poll_id); }

// Has the same leading fields as PollVoteBroadcast but no closed flag, as the record type itself
// says that the poll ended. The two are therefore not interchangeable on the wire.
struct PollCloseBroadcast {
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::vector<PollOption> options;  // u8 count
};
auto fields(RecordOf<PollCloseBroadcast> auto& v) {
    return field_list(v.poll_id, v.message_id, v.channel_id, with_rule(v.options, kList8));
}

}  // namespace quarn
