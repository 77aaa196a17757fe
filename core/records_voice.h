// Records of voice channels, calls in direct-message conversations and the soundboard.
// Every 16-byte raw field is a SessionToken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Voice channels

struct VoiceJoinRequest {
    uint32_t channel_id = 0;
    bool operator==(const VoiceJoinRequest&) const = default;
};
auto fields(RecordOf<VoiceJoinRequest> auto& v) { return field_list(v.channel_id); }

struct VoiceJoinResponse {
    bool success = false;
    uint16_t udp_port = 0;
    SessionToken session_token{};  // the client's own voice token
    std::string error;
    uint32_t max_bitrate_kbps = 128;  // kept when an older server leaves it out
    bool operator==(const VoiceJoinResponse&) const = default;
};
auto fields(RecordOf<VoiceJoinResponse> auto& v) {
    return field_list(v.success, v.udp_port, v.session_token, v.error, tail_if_whole(v.max_bitrate_kbps));
}

struct VoiceLeave {
    uint32_t channel_id = 0;
    bool operator==(const VoiceLeave&) const = default;
};
auto fields(RecordOf<VoiceLeave> auto& v) { return field_list(v.channel_id); }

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
auto fields(RecordOf<VoiceStateUpdate> auto& v) {
    return field_list(v.user_id, v.channel_id, v.username, v.muted, v.deafened, v.speaking, v.session_token);
}

struct VoiceUserList {
    uint32_t channel_id = 0;
    std::vector<VoiceStateUpdate> users;
    bool operator==(const VoiceUserList&) const = default;
};
auto fields(RecordOf<VoiceUserList> auto& v) { return field_list(v.channel_id, v.users); }

struct VoiceInvite {
    uint32_t channel_id = 0;
    uint32_t user_id = 0;  // the invited friend
    bool operator==(const VoiceInvite&) const = default;
};
auto fields(RecordOf<VoiceInvite> auto& v) { return field_list(v.channel_id, v.user_id); }

struct VoiceInviteReceived {
    uint32_t channel_id = 0;
    std::string channel_name;
    uint32_t from_user_id = 0;
    std::string from_username;
    bool operator==(const VoiceInviteReceived&) const = default;
};
auto fields(RecordOf<VoiceInviteReceived> auto& v) {
    return field_list(v.channel_id, v.channel_name, v.from_user_id, v.from_username);
}

// An empty list ends whispering.
struct VoiceWhisperSet {
    std::vector<uint32_t> targets;
    bool operator==(const VoiceWhisperSet&) const = default;
};
auto fields(RecordOf<VoiceWhisperSet> auto& v) { return field_list(v.targets); }

struct VoiceWhisperState {
    uint32_t user_id = 0;
    std::vector<uint32_t> targets;  // empty when that member stopped whispering
    bool operator==(const VoiceWhisperState&) const = default;
};
auto fields(RecordOf<VoiceWhisperState> auto& v) { return field_list(v.user_id, v.targets); }

struct VoiceChannelKeyDistribute {
    uint32_t channel_id = 0;
    uint32_t key_version = 0;
    SessionToken session_token{};  // the member the key is sealed for
    std::vector<uint8_t> sealed_key;  // u16 length on the wire, not a u32 blob
    bool operator==(const VoiceChannelKeyDistribute&) const = default;
};
// A u16 length followed by the bytes is exactly a u16-counted list of u8.
auto fields(RecordOf<VoiceChannelKeyDistribute> auto& v) {
    return field_list(v.channel_id, v.key_version, v.session_token, with_rule(v.sealed_key, kList));
}

// ---------------------------------------------------------------------------
// Calls in direct-message conversations

struct DmCallStart {
    uint64_t conversation_id = 0;
    bool operator==(const DmCallStart&) const = default;
};
auto fields(RecordOf<DmCallStart> auto& v) { return field_list(v.conversation_id); }

struct DmCallOffer {
    uint64_t conversation_id = 0;
    uint32_t caller_id = 0;
    std::string caller_name;
    SessionToken session_token{};  // the receiving client's token for the call
    uint16_t udp_port = 0;
    uint32_t call_id = 0;  // media datagrams carry it with the top bit set
    bool operator==(const DmCallOffer&) const = default;
};
auto fields(RecordOf<DmCallOffer> auto& v) {
    return field_list(v.conversation_id, v.caller_id, v.caller_name, v.session_token, v.udp_port, v.call_id);
}

struct DmCallAccept {
    uint32_t call_id = 0;
    bool operator==(const DmCallAccept&) const = default;
};
auto fields(RecordOf<DmCallAccept> auto& v) { return field_list(v.call_id); }

struct DmCallDecline {
    uint32_t call_id = 0;
    bool operator==(const DmCallDecline&) const = default;
};
auto fields(RecordOf<DmCallDecline> auto& v) { return field_list(v.call_id); }

struct DmCallEnd {
    uint32_t call_id = 0;
    bool operator==(const DmCallEnd&) const = default;
};
auto fields(RecordOf<DmCallEnd> auto& v) { return field_list(v.call_id); }

// Call participant lists: a 32-bit count, at most 100.
constexpr ListRule kCallParticipants = list32(100);

// state: 0 ended, 1 ringing, 2 in progress.
struct DmCallState {
    uint32_t call_id = 0;
    uint64_t conversation_id = 0;
    uint8_t state = 0;
    std::vector<uint32_t> participant_ids;
    std::vector<SessionToken> participant_tokens;
    bool operator==(const DmCallState&) const = default;
};
auto fields(RecordOf<DmCallState> auto& v) {
    return field_list(v.call_id, v.conversation_id, v.state, with_rule(v.participant_ids, kCallParticipants),
                      with_rule(v.participant_tokens, kCallParticipants));
}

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
auto fields(RecordOf<SoundboardEntry> auto& v) {
    return field_list(v.sound_id, v.name, v.media_id, v.duration_s, tail(v.emoji));
}

struct SoundboardUpload {
    std::string name;
    uint64_t media_id = 0;
    std::string emoji;
    bool operator==(const SoundboardUpload&) const = default;
};
auto fields(RecordOf<SoundboardUpload> auto& v) { return field_list(v.name, v.media_id, tail(v.emoji)); }

struct SoundboardUploadResponse {
    bool success = false;
    uint32_t sound_id = 0;
    std::string error;
    bool operator==(const SoundboardUploadResponse&) const = default;
};
auto fields(RecordOf<SoundboardUploadResponse> auto& v) { return field_list(v.success, v.sound_id, v.error); }

struct SoundboardListResponse {
    std::vector<SoundboardEntry> sounds;
    bool operator==(const SoundboardListResponse&) const = default;
};
auto fields(RecordOf<SoundboardListResponse> auto& v) { return field_list(v.sounds); }

// The client sends user_id 0; the server's broadcast names who played the sound.
struct SoundboardPlay {
    uint32_t sound_id = 0;
    uint32_t user_id = 0;
    bool operator==(const SoundboardPlay&) const = default;
};
auto fields(RecordOf<SoundboardPlay> auto& v) { return field_list(v.sound_id, v.user_id); }

struct SoundboardDelete {
    uint32_t sound_id = 0;
    bool operator==(const SoundboardDelete&) const = default;
};
auto fields(RecordOf<SoundboardDelete> auto& v) { return field_list(v.sound_id); }

struct SoundboardDeleteResponse {
    bool success = false;
    std::string error;
    bool operator==(const SoundboardDeleteResponse&) const = default;
};
auto fields(RecordOf<SoundboardDeleteResponse> auto& v) { return field_list(v.success, v.error); }

// Sent by the client only; the server's message of the same type carries nothing to read.
struct SoundboardUpdate {
    uint32_t sound_id = 0;
    std::string emoji;  // empty clears it
    bool operator==(const SoundboardUpdate&) const = default;
};
auto fields(RecordOf<SoundboardUpdate> auto& v) { return field_list(v.sound_id, v.emoji); }

}  // namespace quarn
