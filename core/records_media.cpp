/*
 * Turns the media transfer, whitelist and link preview records into bytes and back, with one
 * serialize and one deserialize overload per record. The writer puts the fields out in a fixed
 * order and the reader takes them in the same order. No field name or tag is written, so a change
 * of order or type on one side has to be made on the other and at the peer too. A reader stops at
 * the first field that fails and returns false with the earlier fields already overwritten, so a
 * record is usable only after true.
 */
#include "core/records_media.h"

namespace quarn {

namespace {

// u32 count; unlike the other capped lists, a count over the cap also marks the reader failed.
constexpr ListRule kWhitelistExtensions{CountWidth::U32, 1024, true, true};

}  // namespace

// ---------------------------------------------------------------------------
// Uploads

void serialize(BinaryWriter& w, const MediaUploadStart& v) {
    w.write_string(v.file_name);
    // As a u32, the size can announce at most 4,294,967,295 bytes; the chunk offsets have the same
    // width.
    w.write_u32(v.size);
    w.write_string(v.mime_type);
    w.write_u32(v.channel_id);
    w.write_bool(v.encrypted);
    // Written even when it is 0, so a record from this writer always has the full tail and never
    // takes the reader's short path.
    w.write_u64(v.conversation_id);
}

bool deserialize(BinaryReader& r, MediaUploadStart& v) {
    if (!read_elem(r, v.file_name)) return false;
    if (!read_elem(r, v.size)) return false;
    if (!read_elem(r, v.mime_type)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.encrypted)) return false;
    // Older senders stop here; a few stray bytes are ignored.
    if (r.remaining() < 8) return true;
    // Reached only with at least 8 bytes left, the width of a u64. With 5 left, the return above
    // reports success, the 5 bytes stay unread and conversation_id keeps what the record held, 0
    // in a fresh one.
    return read_elem(r, v.conversation_id);
}

// The id and the error text are written whatever success says, so the layout does not depend on
// the outcome.
void serialize(BinaryWriter& w, const MediaUploadAck& v) {
    w.write_bool(v.success);
    w.write_u64(v.media_id);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, MediaUploadAck& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.media_id)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const MediaUploadChunk& v) {
    w.write_u64(v.media_id);
    w.write_u32(v.offset);
    w.write_bytes(v.data);
}

bool deserialize(BinaryReader& r, MediaUploadChunk& v) {
    if (!read_elem(r, v.media_id)) return false;
    if (!read_elem(r, v.offset)) return false;
    return read_elem(r, v.data);
}

void serialize(BinaryWriter& w, const MediaUploadComplete& v) {
    w.write_u64(v.media_id);
    w.write_string(v.note);
    // Thumbnail and preview are neighbours of the same type. Swapping them on one side only would
    // still decode without an error, with the two images exchanged.
    w.write_bytes(v.thumbnail);
    w.write_bytes(v.preview);
    w.write_string(v.preview_mime_type);
}

bool deserialize(BinaryReader& r, MediaUploadComplete& v) {
    if (!read_elem(r, v.media_id)) return false;
    if (!read_elem(r, v.note)) return false;
    if (!read_elem(r, v.thumbnail)) return false;
    if (!read_elem(r, v.preview)) return false;
    return read_elem(r, v.preview_mime_type);
}

// Has the same layout as MediaUploadAck, so the bytes alone do not tell the two apart; the caller
// must already know which record it is reading.
void serialize(BinaryWriter& w, const MediaUploadResult& v) {
    w.write_bool(v.success);
    w.write_u64(v.media_id);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, MediaUploadResult& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.media_id)) return false;
    return read_elem(r, v.error);
}

// ---------------------------------------------------------------------------
// Downloads

void serialize(BinaryWriter& w, const MediaDownloadRequest& v) { w.write_u64(v.media_id); }
bool deserialize(BinaryReader& r, MediaDownloadRequest& v) { return read_elem(r, v.media_id); }

void serialize(BinaryWriter& w, const MediaDownloadStart& v) {
    w.write_u64(v.media_id);
    w.write_u32(v.size);
    w.write_string(v.mime_type);
    w.write_string(v.file_name);
    w.write_bool(v.encrypted);
}

bool deserialize(BinaryReader& r, MediaDownloadStart& v) {
    if (!read_elem(r, v.media_id)) return false;
    if (!read_elem(r, v.size)) return false;
    // This string and the next have the same type, so reading them in the order of
    // MediaUploadStart would succeed and put the file name into mime_type.
    if (!read_elem(r, v.mime_type)) return false;
    if (!read_elem(r, v.file_name)) return false;
    return read_elem(r, v.encrypted);
}

void serialize(BinaryWriter& w, const MediaDownloadChunk& v) {
    w.write_u64(v.media_id);
    w.write_u32(v.offset);
    w.write_bytes(v.data);
}

bool deserialize(BinaryReader& r, MediaDownloadChunk& v) {
    if (!read_elem(r, v.media_id)) return false;
    // Has to be read even though chunks are appended in arrival order, because the data begins
    // after it.
    if (!read_elem(r, v.offset)) return false;
    return read_elem(r, v.data);
}

void serialize(BinaryWriter& w, const MediaDownloadComplete& v) { w.write_u64(v.media_id); }
bool deserialize(BinaryReader& r, MediaDownloadComplete& v) { return read_elem(r, v.media_id); }

void serialize(BinaryWriter& w, const MediaDownloadError& v) {
    w.write_u64(v.media_id);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, MediaDownloadError& v) {
    if (!read_elem(r, v.media_id)) return false;
    return read_elem(r, v.error);
}

// The request, complete, ack, delivered and cancel records all consist of one u64 media id. Their
// meaning comes entirely from which overload the caller picks.
void serialize(BinaryWriter& w, const MediaDownloadAck& v) { w.write_u64(v.media_id); }
bool deserialize(BinaryReader& r, MediaDownloadAck& v) { return read_elem(r, v.media_id); }

void serialize(BinaryWriter& w, const MediaDeliveredNotify& v) { w.write_u64(v.media_id); }
bool deserialize(BinaryReader& r, MediaDeliveredNotify& v) { return read_elem(r, v.media_id); }

void serialize(BinaryWriter& w, const MediaDownloadCancel& v) { w.write_u64(v.media_id); }
bool deserialize(BinaryReader& r, MediaDownloadCancel& v) { return read_elem(r, v.media_id); }

// ---------------------------------------------------------------------------
// File whitelist: the get answer and the set request share one layout

namespace {

// T is either whitelist record; it needs the members mode, extensions, max_file_size_mb and
// max_avatar_size_kb. With two extensions the output is the mode byte, a u32 count of 2, two
// strings and two u32 limits.
template <class T>
void write_whitelist(BinaryWriter& w, const T& v) {
    w.write_u8(v.mode);
    write_list(w, v.extensions, kWhitelistExtensions);
    w.write_u32(v.max_file_size_mb);
    w.write_u32(v.max_avatar_size_kb);
}

template <class T>
bool read_whitelist(BinaryReader& r, T& v) {
    if (!read_elem(r, v.mode)) return false;
    // Must use the same rule as the writer, since the rule sets the width of the count. When the
    // list is refused, for example with a count of 1025 against the cap of 1024, the two limits
    // after it are not read and keep their earlier values.
    if (!read_list(r, v.extensions, kWhitelistExtensions)) return false;
    if (!read_elem(r, v.max_file_size_mb)) return false;
    return read_elem(r, v.max_avatar_size_kb);
}

}  // namespace

void serialize(BinaryWriter& w, const FileWhitelistGetResponse& v) { write_whitelist(w, v); }
bool deserialize(BinaryReader& r, FileWhitelistGetResponse& v) { return read_whitelist(r, v); }

void serialize(BinaryWriter& w, const FileWhitelistSetRequest& v) { write_whitelist(w, v); }
bool deserialize(BinaryReader& r, FileWhitelistSetRequest& v) { return read_whitelist(r, v); }

void serialize(BinaryWriter& w, const FileWhitelistSetResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

// The error text must be present on success as well; it may be empty, but it is read in both
// cases.
bool deserialize(BinaryReader& r, FileWhitelistSetResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

// ---------------------------------------------------------------------------
// Link previews

void serialize(BinaryWriter& w, const LinkPreviewData& v) {
    // Five strings in a row: a changed order on one side would not fail, only file the texts under
    // the wrong members.
    w.write_string(v.url);
    w.write_string(v.title);
    w.write_string(v.description);
    w.write_string(v.aux_text);
    w.write_string(v.site_name);
    w.write_bytes(v.image_data);
}

bool deserialize(BinaryReader& r, LinkPreviewData& v) {
    if (!read_elem(r, v.url)) return false;
    if (!read_elem(r, v.title)) return false;
    if (!read_elem(r, v.description)) return false;
    if (!read_elem(r, v.aux_text)) return false;
    if (!read_elem(r, v.site_name)) return false;
    return read_elem(r, v.image_data);
}

void serialize(BinaryWriter& w, const LinkPreviewRequest& v) {
    w.write_u64(v.message_id);
    w.write_u32(v.channel_id);
    w.write_string(v.url);
}

bool deserialize(BinaryReader& r, LinkPreviewRequest& v) {
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    return read_elem(r, v.url);
}

void serialize(BinaryWriter& w, const LinkPreviewResponse& v) {
    w.write_u64(v.message_id);
    w.write_u32(v.channel_id);
    // The preview is written in full even when success is false, because the flag comes after it
    // and the reader cannot know to skip it.
    serialize(w, v.preview);
    w.write_bool(v.success);
}

bool deserialize(BinaryReader& r, LinkPreviewResponse& v) {
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    // Uses the LinkPreviewData reader above, so a field added to that record also moves the
    // position of success here.
    if (!deserialize(r, v.preview)) return false;
    return read_elem(r, v.success);
}

}  // namespace quarn
