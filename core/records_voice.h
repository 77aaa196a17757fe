// Records of voice channels, calls in direct-message conversations and the soundboard.
// Every 16-byte raw field is a SessionToken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Voice channels

struct VoiceJoinRequest {
    uint32_t channel_id = 0;
    bool operator==(const VoiceJoinRequest&) const = default;
};
void serialize(BinaryWriter& w, const VoiceJoinRequest& v);
bool deserialize(BinaryReader& r, VoiceJoinRequest& v);

struct VoiceJoinResponse {
    bool success = false;
    uint16_t udp_port = 0;
    SessionToken session_token{};  // the client's own voice token
    std::string error;
    uint32_t max_bitrate_kbps = 128;  // kept when an older server leaves it out
    bool operator==(const VoiceJoinResponse&) const = default;
};
void serialize(BinaryWriter& w, const VoiceJoinResponse& v);
bool deserialize(BinaryReader& r, VoiceJoinResponse& v);

struct VoiceLeave {
    uint32_t channel_id = 0;
    bool operator==(const VoiceLeave&) const = default;
};
void serialize(BinaryWriter& w, const VoiceLeave& v);
bool deserialize(BinaryReader& r, VoiceLeave& v);

// Also the element of VoiceUserList. The client sends an empty name, speaking false
// and a zero token.
struct VoiceStateUpdate {
    uint32_t user_id = 0;
    uint32_t channel_id = 0;
    std::string username;
    bool muted = false;
    bool deafened = false;
    bool speaking = false;
    SessionToken session_token{};
    bool operator==(const VoiceStateUpdate&) const = default;
};
void serialize(BinaryWriter& w, const VoiceStateUpdate& v);
bool deserialize(BinaryReader& r, VoiceStateUpdate& v);

struct VoiceUserList {
    uint32_t channel_id = 0;
    std::vector<VoiceStateUpdate> users;
    bool operator==(const VoiceUserList&) const = default;
};
void serialize(BinaryWriter& w, const VoiceUserList& v);
bool deserialize(BinaryReader& r, VoiceUserList& v);

struct VoiceInvite {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;  // the invited friend
    bool operator==(const VoiceInvite&) const = default;
};
void serialize(BinaryWriter& w, const VoiceInvite& v);
bool deserialize(BinaryReader& r, VoiceInvite& v);

struct VoiceInviteReceived {
    uint32_t channel_id = 0;
    std::string channel_name;
    uint32_t from_user_id = 0;
    std::string from_username;
    bool operator==(const VoiceInviteReceived&) const = default;
};
void serialize(BinaryWriter& w, const VoiceInviteReceived& v);
bool deserialize(BinaryReader& r, VoiceInviteReceived& v);

// An empty list ends whispering.
struct VoiceWhisperSet {
    std::vector<uint32_t> targets;
    bool operator==(const VoiceWhisperSet&) const = default;
};
void serialize(BinaryWriter& w, const VoiceWhisperSet& v);
bool deserialize(BinaryReader& r, VoiceWhisperSet& v);

struct VoiceWhisperState {
    uint32_t user_id = 0;
    std::vector<uint32_t> targets;  // empty when that member stopped whispering
    bool operator==(const VoiceWhisperState&) const = default;
};
void serialize(BinaryWriter& w, const VoiceWhisperState& v);
bool deserialize(BinaryReader& r, VoiceWhisperState& v);

struct VoiceChannelKeyDistribute {
    uint32_t channel_id = 0;
    uint32_t key_version = 0;
    SessionToken session_token{};  // the member the key is sealed for
    std::vector<uint8_t> sealed_key;  // u16 length on the wire, not a u32 blob
    bool operator==(const VoiceChannelKeyDistribute&) const = default;
};
void serialize(BinaryWriter& w, const VoiceChannelKeyDistribute& v);
bool deserialize(BinaryReader& r, VoiceChannelKeyDistribute& v);

// ---------------------------------------------------------------------------
// Calls in direct-message conversations

struct DmCallStart {
    uint64_t conversation_id = 0;
    bool operator==(const DmCallStart&) const = default;
};
void serialize(BinaryWriter& w, const DmCallStart& v);
bool deserialize(BinaryReader& r, DmCallStart& v);

struct DmCallOffer {
    uint64_t conversation_id = 0;
    uint32_t caller_id = 0;
    std::string caller_name;
    SessionToken session_token{};  // the receiving client's token for the call
    uint16_t udp_port = 0;
    uint32_t call_id = 0;  // media datagrams carry it with the top bit set
    bool operator==(const DmCallOffer&) const = default;
};
void serialize(BinaryWriter& w, const DmCallOffer& v);
bool deserialize(BinaryReader& r, DmCallOffer& v);

struct DmCallAccept {
    uint32_t call_id = 0;
    bool operator==(const DmCallAccept&) const = default;
};
void serialize(BinaryWriter& w, const DmCallAccept& v);
bool deserialize(BinaryReader& r, DmCallAccept& v);

struct DmCallDecline {
    uint32_t call_id = 0;
    bool operator==(const DmCallDecline&) const = default;
};
void serialize(BinaryWriter& w, const DmCallDecline& v);
bool deserialize(BinaryReader& r, DmCallDecline& v);

struct DmCallEnd {
    uint32_t call_id = 0;
    bool operator==(const DmCallEnd&) const = default;
};
void serialize(BinaryWriter& w, const DmCallEnd& v);
bool deserialize(BinaryReader& r, DmCallEnd& v);

// state: 0 ended, 1 ringing, 2 in progress.
struct DmCallState {
    uint32_t call_id = 0;
    uint64_t conversation_id = 0;
    uint8_t state = 0;
    std::vector<uint32_t> participant_ids;
    std::vector<SessionToken> participant_tokens;
    bool operator==(const DmCallState&) const = default;
};
void serialize(BinaryWriter& w, const DmCallState& v);
bool deserialize(BinaryReader& r, DmCallState& v);

// ---------------------------------------------------------------------------
// Soundboard (the list request has no payload)

// Element of SoundboardListResponse. `emoji` may be missing only at the very end of the
// data, so every entry of a list but the last must carry it.
struct SoundboardEntry {
    uint32_t sound_id = 0;
    std::string name;
    uint64_t media_id = 0;
    float duration_s = 0.0f;
    std::string emoji;  // built-in id or "custom:" + name; may be empty
    bool operator==(const SoundboardEntry&) const = default;
};
void serialize(BinaryWriter& w, const SoundboardEntry& v);
bool deserialize(BinaryReader& r, SoundboardEntry& v);

struct SoundboardUpload {
    std::string name;
    uint64_t media_id = 0;
    std::string emoji;
    bool operator==(const SoundboardUpload&) const = default;
};
void serialize(BinaryWriter& w, const SoundboardUpload& v);
bool deserialize(BinaryReader& r, SoundboardUpload& v);

struct SoundboardUploadResponse {
    bool success = false;
    uint32_t sound_id = 0;
    std::string error;
    bool operator==(const SoundboardUploadResponse&) const = default;
};
void serialize(BinaryWriter& w, const SoundboardUploadResponse& v);
bool deserialize(BinaryReader& r, SoundboardUploadResponse& v);

struct SoundboardListResponse {
    std::vector<SoundboardEntry> sounds;
    bool operator==(const SoundboardListResponse&) const = default;
};
void serialize(BinaryWriter& w, const SoundboardListResponse& v);
bool deserialize(BinaryReader& r, SoundboardListResponse& v);

// The client sends user_id 0; the server's broadcast names who played the sound.
struct SoundboardPlay {
    uint32_t sound_id = 0;
    uint32_t user_id = 0;
    bool operator==(const SoundboardPlay&) const = default;
};
void serialize(BinaryWriter& w, const SoundboardPlay& v);
bool deserialize(BinaryReader& r, SoundboardPlay& v);

struct SoundboardDelete {
    uint32_t sound_id = 0;
    bool operator==(const SoundboardDelete&) const = default;
};
void serialize(BinaryWriter& w, const SoundboardDelete& v);
bool deserialize(BinaryReader& r, SoundboardDelete& v);

struct SoundboardDeleteResponse {
    bool success = false;
    std::string error;
    bool operator==(const SoundboardDeleteResponse&) const = default;
};
void serialize(BinaryWriter& w, const SoundboardDeleteResponse& v);
bool deserialize(BinaryReader& r, SoundboardDeleteResponse& v);

// Sent by the client only; the server's message of the same type carries nothing to read.
struct SoundboardUpdate {
    uint32_t sound_id = 0;
    std::string emoji;  // empty clears it
    bool operator==(const SoundboardUpdate&) const = default;
};
void serialize(BinaryWriter& w, const SoundboardUpdate& v);
bool deserialize(BinaryReader& r, SoundboardUpdate& v);

}  // namespace quarn
