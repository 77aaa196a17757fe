/*
 * Encodes and decodes the records for voice channels, direct-message calls and the soundboard.
 * Each pair of functions handles the fields in one fixed order with no names or tags between them,
 * so a change to one side needs the same change in the other. Decoding stops with false at the
 * first required field that cannot be read, leaving earlier fields filled in, so a caller should
 * drop the record on failure. A few records accept an end before their last field, which then
 * keeps the value it had before the call.
 */
#include "core/records_voice.h"

namespace quarn {

namespace {

// Both lists of DmCallState use this rule, on writing and on reading. It sets a u32 count and a
// limit of 100 entries, whereas the lists written without a rule carry a u16 count, so dropping
// the argument on one side would break the format.
constexpr ListRule kCallParticipants = list32(100);

}  // namespace

// ---------------------------------------------------------------------------
// Voice channels

void serialize(BinaryWriter& w, const VoiceJoinRequest& v) { w.write_u32(v.channel_id); }
bool deserialize(BinaryReader& r, VoiceJoinRequest& v) { return read_elem(r, v.channel_id); }

void serialize(BinaryWriter& w, const VoiceJoinResponse& v) {
    w.write_bool(v.success);
    w.write_u16(v.udp_port);
    write_elem(w, v.session_token);
    w.write_string(v.error);
    w.write_u32(v.max_bitrate_kbps);
}

bool deserialize(BinaryReader& r, VoiceJoinResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.udp_port)) return false;
    if (!read_elem(r, v.session_token)) return false;
    if (!read_elem(r, v.error)) return false;
    // An older server may end the message after the error. Fewer than four bytes cannot hold the
    // bitrate, so 0 to 3 left over count as absent and the decode still succeeds; with 4 or more
    // the value is read.
    if (r.remaining() < 4) return true;
    return read_elem(r, v.max_bitrate_kbps);
}

void serialize(BinaryWriter& w, const VoiceLeave& v) { w.write_u32(v.channel_id); }
bool deserialize(BinaryReader& r, VoiceLeave& v) { return read_elem(r, v.channel_id); }

void serialize(BinaryWriter& w, const VoiceStateUpdate& v) {
    w.write_u32(v.user_id);
    w.write_u32(v.channel_id);
    w.write_string(v.username);
    w.write_bool(v.muted);
    w.write_bool(v.deafened);
    w.write_bool(v.speaking);
    // The token closes the record as a fixed-size raw field with no length in front. It is
    // required, so an update that ends after the speaking flag is rejected.
    write_elem(w, v.session_token);
}

bool deserialize(BinaryReader& r, VoiceStateUpdate& v) {
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.muted)) return false;
    if (!read_elem(r, v.deafened)) return false;
    if (!read_elem(r, v.speaking)) return false;
    return read_elem(r, v.session_token);
}

// The channel id is written once, ahead of the counted list. An empty channel still sends a count
// of 0, so the reader can tell an empty list from a message cut short.
void serialize(BinaryWriter& w, const VoiceUserList& v) {
    w.write_u32(v.channel_id);
    write_list(w, v.users);
}

bool deserialize(BinaryReader& r, VoiceUserList& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_list(r, v.users);
}

void serialize(BinaryWriter& w, const VoiceInvite& v) {
    w.write_u32(v.channel_id);
    w.write_u32(v.user_id);
}

// Both ids are u32, so reading them in the wrong order would succeed and exchange channel and
// user. Keep this order the same as in serialize.
bool deserialize(BinaryReader& r, VoiceInvite& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_elem(r, v.user_id);
}

void serialize(BinaryWriter& w, const VoiceInviteReceived& v) {
    w.write_u32(v.channel_id);
    w.write_string(v.channel_name);
    w.write_u32(v.from_user_id);
    w.write_string(v.from_username);
}

bool deserialize(BinaryReader& r, VoiceInviteReceived& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.channel_name)) return false;
    if (!read_elem(r, v.from_user_id)) return false;
    return read_elem(r, v.from_username);
}

// The list is the whole message. Clearing all targets is therefore sent as a count of 0, not as an
// empty message, which the reader would reject.
void serialize(BinaryWriter& w, const VoiceWhisperSet& v) { write_list(w, v.targets); }
bool deserialize(BinaryReader& r, VoiceWhisperSet& v) { return read_list(r, v.targets); }

void serialize(BinaryWriter& w, const VoiceWhisperState& v) {
    w.write_u32(v.user_id);
    write_list(w, v.targets);
}

// The user id in front is what sets this apart from VoiceWhisperSet, which names only the targets.
bool deserialize(BinaryReader& r, VoiceWhisperState& v) {
    if (!read_elem(r, v.user_id)) return false;
    return read_list(r, v.targets);
}

void serialize(BinaryWriter& w, const VoiceChannelKeyDistribute& v) {
    w.write_u32(v.channel_id);
    w.write_u32(v.key_version);
    write_elem(w, v.session_token);
    // A u16 length followed by the bytes is exactly a u16-counted list of u8.
    write_list(w, v.sealed_key);
}

// The key version and token come before the sealed bytes, which stay opaque here: nothing is
// opened or checked against the version. For a 3-byte sealed_key the last part is the count 3 in
// two bytes, then the 3 bytes, and the whole record takes 4 + 4 + 16 + 2 + 3 = 29 bytes.
bool deserialize(BinaryReader& r, VoiceChannelKeyDistribute& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.key_version)) return false;
    if (!read_elem(r, v.session_token)) return false;
    return read_list(r, v.sealed_key);
}

// ---------------------------------------------------------------------------
// Calls in direct-message conversations

void serialize(BinaryWriter& w, const DmCallStart& v) { w.write_u64(v.conversation_id); }
bool deserialize(BinaryReader& r, DmCallStart& v) { return read_elem(r, v.conversation_id); }

void serialize(BinaryWriter& w, const DmCallOffer& v) {
    w.write_u64(v.conversation_id);
    w.write_u32(v.caller_id);
    w.write_string(v.caller_name);
    write_elem(w, v.session_token);
    w.write_u16(v.udp_port);
    w.write_u32(v.call_id);
}

bool deserialize(BinaryReader& r, DmCallOffer& v) {
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.caller_id)) return false;
    if (!read_elem(r, v.caller_name)) return false;
    if (!read_elem(r, v.session_token)) return false;
    if (!read_elem(r, v.udp_port)) return false;
    return read_elem(r, v.call_id);
}

void serialize(BinaryWriter& w, const DmCallAccept& v) { w.write_u32(v.call_id); }
bool deserialize(BinaryReader& r, DmCallAccept& v) { return read_elem(r, v.call_id); }

void serialize(BinaryWriter& w, const DmCallDecline& v) { w.write_u32(v.call_id); }
bool deserialize(BinaryReader& r, DmCallDecline& v) { return read_elem(r, v.call_id); }

void serialize(BinaryWriter& w, const DmCallEnd& v) { w.write_u32(v.call_id); }
bool deserialize(BinaryReader& r, DmCallEnd& v) { return read_elem(r, v.call_id); }

// Ids and tokens travel as two separate lists, each with its own count, and not as pairs. With two
// participants the sizes are 4 + 8 + 1 for the head, 4 + 2 * 4 for the ids and 4 + 2 * 16 for the
// tokens, 61 bytes in all.
void serialize(BinaryWriter& w, const DmCallState& v) {
    w.write_u32(v.call_id);
    w.write_u64(v.conversation_id);
    w.write_u8(v.state);
    write_list(w, v.participant_ids, kCallParticipants);
    write_list(w, v.participant_tokens, kCallParticipants);
}

bool deserialize(BinaryReader& r, DmCallState& v) {
    if (!read_elem(r, v.call_id)) return false;
    if (!read_elem(r, v.conversation_id)) return false;
    if (!read_elem(r, v.state)) return false;
    // The ids must be read in full before the tokens, since the second count starts where the
    // first list ends. A refused first list ends the decode and leaves the tokens untouched.
    if (!read_list(r, v.participant_ids, kCallParticipants)) return false;
    return read_list(r, v.participant_tokens, kCallParticipants);
}

// ---------------------------------------------------------------------------
// Soundboard

void serialize(BinaryWriter& w, const SoundboardEntry& v) {
    w.write_u32(v.sound_id);
    w.write_string(v.name);
    w.write_u64(v.media_id);
    w.write_f32(v.duration_s);
    w.write_string(v.emoji);
}

bool deserialize(BinaryReader& r, SoundboardEntry& v) {
    if (!read_elem(r, v.sound_id)) return false;
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.media_id)) return false;
    if (!read_elem(r, v.duration_s)) return false;
    // at_end() looks at the whole reader, not at this entry alone. The emoji can be left out only
    // when nothing follows; if another record comes next, its bytes would be read as the emoji.
    if (r.at_end()) return true;
    return read_elem(r, v.emoji);
}

void serialize(BinaryWriter& w, const SoundboardUpload& v) {
    w.write_string(v.name);
    w.write_u64(v.media_id);
    w.write_string(v.emoji);
}

bool deserialize(BinaryReader& r, SoundboardUpload& v) {
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.media_id)) return false;
    // No bytes after media_id means an upload without an emoji. If even one byte remains, a
    // complete string is expected, and a cut one fails the decode.
    if (r.at_end()) return true;
    return read_elem(r, v.emoji);
}

void serialize(BinaryWriter& w, const SoundboardUploadResponse& v) {
    w.write_bool(v.success);
    w.write_u32(v.sound_id);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, SoundboardUploadResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.sound_id)) return false;
    // sound_id and error are both present whatever success says, so the flag has to be checked
    // before either is used.
    return read_elem(r, v.error);
}

// The count is a u16 here, so a sound list has no room for more than 65535 entries.
void serialize(BinaryWriter& w, const SoundboardListResponse& v) { write_list(w, v.sounds); }
bool deserialize(BinaryReader& r, SoundboardListResponse& v) { return read_list(r, v.sounds); }

void serialize(BinaryWriter& w, const SoundboardPlay& v) {
    w.write_u32(v.sound_id);
    w.write_u32(v.user_id);
}

bool deserialize(BinaryReader& r, SoundboardPlay& v) {
    if (!read_elem(r, v.sound_id)) return false;
    return read_elem(r, v.user_id);
}

// Only the id is sent, and SoundboardDeleteResponse does not repeat it, so whoever needs to match
// the answer to a sound must remember which one was asked for.
void serialize(BinaryWriter& w, const SoundboardDelete& v) { w.write_u32(v.sound_id); }
bool deserialize(BinaryReader& r, SoundboardDelete& v) { return read_elem(r, v.sound_id); }

void serialize(BinaryWriter& w, const SoundboardDeleteResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, SoundboardDeleteResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const SoundboardUpdate& v) {
    w.write_u32(v.sound_id);
    w.write_string(v.emoji);
}

// The emoji is required here, unlike in SoundboardUpload: an update that ends after sound_id
// fails, and removing an emoji takes an explicit empty string.
bool deserialize(BinaryReader& r, SoundboardUpdate& v) {
    if (!read_elem(r, v.sound_id)) return false;
    return read_elem(r, v.emoji);
}

}  // namespace quarn
