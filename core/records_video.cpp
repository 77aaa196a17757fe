/*
 * Encodes and decodes the stream records field by field, in the order of the header's fields()
 * lists. Each serialize writes the full current layout, while its deserialize may accept a shorter
 * one from an older sender, so the two must change together. A decoder returns false at the first
 * required field it cannot read, and fields already read stay in the record. Nothing is reset
 * beforehand: an absent optional field keeps what the caller's record held, so pass a freshly
 * constructed one to get the defaults.
 */
#include "core/records_video.h"

namespace quarn {

// The sound flag and the codec byte came later; older senders stop before either.

void serialize(BinaryWriter& w, const VideoStreamStartRequest& v) {
    w.write_u32(v.channel_id);
    w.write_u16(v.width);
    w.write_u16(v.height);
    w.write_u8(v.fps);
    w.write_bool(v.has_audio);
    w.write_u8(v.codec);
}

// The full layout takes 4 + 2 + 2 + 1 + 1 + 1 = 11 bytes. A 9-byte request ends after fps and
// succeeds with has_audio false and codec 0 in a fresh record; a 10-byte one sets has_audio only.
bool deserialize(BinaryReader& r, VideoStreamStartRequest& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.width)) return false;
    if (!read_elem(r, v.height)) return false;
    if (!read_elem(r, v.fps)) return false;
    if (r.at_end()) return true;
    if (!read_elem(r, v.has_audio)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.codec);
}

void serialize(BinaryWriter& w, const VideoStreamStartResponse& v) {
    w.write_bool(v.success);
    write_elem(w, v.session_token);
    w.write_u16(v.aux_u16);
    w.write_string(v.error);
    w.write_u32(v.max_bitrate_kbps);
}

bool deserialize(BinaryReader& r, VideoStreamStartResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.session_token)) return false;
    if (!read_elem(r, v.aux_u16)) return false;
    if (!read_elem(r, v.error)) return false;
    // The bitrate is four bytes wide, so at_end() would not do here: with 1 to 3 bytes left the
    // read would fail. Such a remainder is left unread and the decode succeeds without a bitrate.
    if (r.remaining() < 4) return true;
    return read_elem(r, v.max_bitrate_kbps);
}

void serialize(BinaryWriter& w, const VideoStreamStop& v) { w.write_u32(v.channel_id); }
bool deserialize(BinaryReader& r, VideoStreamStop& v) { return read_elem(r, v.channel_id); }

void serialize(BinaryWriter& w, const VideoStreamStarted& v) {
    w.write_u32(v.channel_id);
    w.write_u32(v.user_id);
    w.write_string(v.username);
    write_elem(w, v.session_token);
    w.write_u16(v.width);
    w.write_u16(v.height);
    w.write_bool(v.has_audio);
    w.write_u8(v.codec);
}

bool deserialize(BinaryReader& r, VideoStreamStarted& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.session_token)) return false;
    if (!read_elem(r, v.width)) return false;
    if (!read_elem(r, v.height)) return false;
    // Both optional fields are one byte each, so a single remaining byte is a whole field. They
    // can only be dropped from the end: codec cannot be sent without has_audio before it.
    if (r.at_end()) return true;
    if (!read_elem(r, v.has_audio)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.codec);
}

void serialize(BinaryWriter& w, const VideoStreamStopped& v) {
    w.write_u32(v.channel_id);
    w.write_u32(v.user_id);
}

bool deserialize(BinaryReader& r, VideoStreamStopped& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_elem(r, v.user_id);
}

void serialize(BinaryWriter& w, const VideoWatchRequest& v) { w.write_u32(v.user_id); }
bool deserialize(BinaryReader& r, VideoWatchRequest& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const VideoWatchResponse& v) {
    w.write_bool(v.success);
    w.write_u32(v.user_id);
    write_elem(w, v.session_token);
    w.write_u16(v.width);
    w.write_u16(v.height);
    w.write_string(v.error);
    w.write_bool(v.has_audio);
    w.write_u8(v.codec);
}

bool deserialize(BinaryReader& r, VideoWatchResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.session_token)) return false;
    if (!read_elem(r, v.width)) return false;
    if (!read_elem(r, v.height)) return false;
    // The error string is required even on success, when it may be empty, because the optional
    // fields are found by what follows it.
    if (!read_elem(r, v.error)) return false;
    if (r.at_end()) return true;
    if (!read_elem(r, v.has_audio)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.codec);
}

void serialize(BinaryWriter& w, const VideoUnwatch& v) { w.write_u32(v.user_id); }
bool deserialize(BinaryReader& r, VideoUnwatch& v) { return read_elem(r, v.user_id); }

// This has the same four-byte layout as the watch and unwatch requests, so the bytes do not tell
// them apart; the caller must know the record type before decoding.
void serialize(BinaryWriter& w, const VideoKeyframeRequest& v) { w.write_u32(v.user_id); }
bool deserialize(BinaryReader& r, VideoKeyframeRequest& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const VideoQualityReport& v) {
    w.write_u32(v.user_id);
    w.write_u8(v.loss_percent);
    w.write_u16(v.frames_incomplete);
    w.write_u16(v.frames_complete);
    w.write_u16(v.spare);
}

bool deserialize(BinaryReader& r, VideoQualityReport& v) {
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.loss_percent)) return false;
    if (!read_elem(r, v.frames_incomplete)) return false;
    if (!read_elem(r, v.frames_complete)) return false;
    // spare is required like the rest: a report is 4 + 1 + 2 + 2 + 2 = 11 bytes, and one that
    // stops after frames_complete at 9 bytes is rejected.
    return read_elem(r, v.spare);
}

}  // namespace quarn
