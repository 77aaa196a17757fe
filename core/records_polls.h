// Records of scheduled messages and polls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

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
void serialize(BinaryWriter& w, const ScheduledMessageDescriptor& v);
bool deserialize(BinaryReader& r, ScheduledMessageDescriptor& v);

struct PollOption {
    uint8_t option_id = 0;
    std::string text;
    uint16_t votes = 0;
    std::vector<uint32_t> voter_ids;
};
void serialize(BinaryWriter& w, const PollOption& v);
bool deserialize(BinaryReader& r, PollOption& v);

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
void serialize(BinaryWriter& w, const ScheduledMessageCreate& v);
bool deserialize(BinaryReader& r, ScheduledMessageCreate& v);

struct ScheduledMessageCreated {
    bool success = false;
    uint64_t scheduled_id = 0;
    std::string error;
};
void serialize(BinaryWriter& w, const ScheduledMessageCreated& v);
bool deserialize(BinaryReader& r, ScheduledMessageCreated& v);

struct ScheduledMessageListResponse {
    std::vector<ScheduledMessageDescriptor> messages;
};
void serialize(BinaryWriter& w, const ScheduledMessageListResponse& v);
bool deserialize(BinaryReader& r, ScheduledMessageListResponse& v);

struct ScheduledMessageDelete {
    uint64_t scheduled_id = 0;
};
void serialize(BinaryWriter& w, const ScheduledMessageDelete& v);
bool deserialize(BinaryReader& r, ScheduledMessageDelete& v);

struct ScheduledMessageDeleted {
    bool success = false;
    uint64_t scheduled_id = 0;
    std::string error;
};
void serialize(BinaryWriter& w, const ScheduledMessageDeleted& v);
bool deserialize(BinaryReader& r, ScheduledMessageDeleted& v);

struct ScheduledMessageFired {
    uint64_t scheduled_id = 0;
    uint32_t channel_id = 0;
    uint64_t message_id = 0;  // only the low 32 bits travel (read back zero-extended)
};
void serialize(BinaryWriter& w, const ScheduledMessageFired& v);
bool deserialize(BinaryReader& r, ScheduledMessageFired& v);

// ---------------------------------------------------------------------------
// Polls

struct PollCreate {
    uint32_t channel_id = 0;
    std::string question;
    std::vector<std::string> options;  // u8 count
    bool anonymous = false;
    bool allow_multiple = false;
    uint32_t duration_seconds = 0;  // 0 = no time limit
};
void serialize(BinaryWriter& w, const PollCreate& v);
bool deserialize(BinaryReader& r, PollCreate& v);

struct PollCreateResponse {
    bool success = false;
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    std::string error;
};
void serialize(BinaryWriter& w, const PollCreateResponse& v);
bool deserialize(BinaryReader& r, PollCreateResponse& v);

struct PollVote {
    uint64_t poll_id = 0;
    uint8_t option_id = 0;
    bool unvote = false;  // the click withdraws an earlier vote
};
void serialize(BinaryWriter& w, const PollVote& v);
bool deserialize(BinaryReader& r, PollVote& v);

struct PollVoteBroadcast {
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::vector<PollOption> options;  // u8 count
    bool closed = false;
};
void serialize(BinaryWriter& w, const PollVoteBroadcast& v);
bool deserialize(BinaryReader& r, PollVoteBroadcast& v);

struct PollClose {
    uint64_t poll_id = 0;
};
void serialize(BinaryWriter& w, const PollClose& v);
bool deserialize(BinaryReader& r, PollClose& v);

struct PollCloseBroadcast {
    uint64_t poll_id = 0;
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::vector<PollOption> options;  // u8 count
};
void serialize(BinaryWriter& w, const PollCloseBroadcast& v);
bool deserialize(BinaryReader& r, PollCloseBroadcast& v);

}  // namespace quarn
