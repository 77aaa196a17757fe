// Records of media transfer: chunked uploads and downloads, receipts, the server's
// file-type whitelist and link previews.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Uploads

struct MediaUploadStart {
    std::string file_name;
    uint32_t size = 0;  // bytes as sent, sealed when encrypted
    std::string mime_type;
    uint32_t channel_id = 0;  // 0 for DM uploads and soundboard sounds
    bool encrypted = false;
    uint64_t conversation_id = 0;  // absent from older senders
    bool operator==(const MediaUploadStart&) const = default;
};
// Older senders stop here; a few stray bytes are ignored.
auto fields(RecordOf<MediaUploadStart> auto& v) {
    return field_list(v.file_name, v.size, v.mime_type, v.channel_id, v.encrypted, tail_if_whole(v.conversation_id));
}

// Answers the oldest unanswered start; it carries nothing that names the start.
struct MediaUploadAck {
    bool success = false;
    uint64_t media_id = 0;
    std::string error;
    bool operator==(const MediaUploadAck&) const = default;
};
auto fields(RecordOf<MediaUploadAck> auto& v) { return field_list(v.success, v.media_id, v.error); }

struct MediaUploadChunk {
    uint64_t media_id = 0;
    uint32_t offset = 0;
    std::vector<uint8_t> data;
    bool operator==(const MediaUploadChunk&) const = default;
};
auto fields(RecordOf<MediaUploadChunk> auto& v) { return field_list(v.media_id, v.offset, v.data); }

struct MediaUploadComplete {
    uint64_t media_id = 0;
    std::string note;  // always empty from this client
    std::vector<uint8_t> thumbnail;
    std::vector<uint8_t> preview;
    std::string preview_mime_type;
    bool operator==(const MediaUploadComplete&) const = default;
};
auto fields(RecordOf<MediaUploadComplete> auto& v) {
    return field_list(v.media_id, v.note, v.thumbnail, v.preview, v.preview_mime_type);
}

struct MediaUploadResult {
    bool success = false;
    uint64_t media_id = 0;
    std::string error;
    bool operator==(const MediaUploadResult&) const = default;
};
auto fields(RecordOf<MediaUploadResult> auto& v) { return field_list(v.success, v.media_id, v.error); }

// ---------------------------------------------------------------------------
// Downloads

struct MediaDownloadRequest {
    uint64_t media_id = 0;
    bool operator==(const MediaDownloadRequest&) const = default;
};
auto fields(RecordOf<MediaDownloadRequest> auto& v) { return field_list(v.media_id); }

// The MIME type comes before the name here, unlike MediaUploadStart.
struct MediaDownloadStart {
    uint64_t media_id = 0;
    uint32_t size = 0;
    std::string mime_type;
    std::string file_name;
    bool encrypted = false;
    bool operator==(const MediaDownloadStart&) const = default;
};
auto fields(RecordOf<MediaDownloadStart> auto& v) {
    return field_list(v.media_id, v.size, v.mime_type, v.file_name, v.encrypted);
}

struct MediaDownloadChunk {
    uint64_t media_id = 0;
    uint32_t offset = 0;  // chunks are appended in arrival order; kept for the wire only
    std::vector<uint8_t> data;
    bool operator==(const MediaDownloadChunk&) const = default;
};
auto fields(RecordOf<MediaDownloadChunk> auto& v) { return field_list(v.media_id, v.offset, v.data); }

struct MediaDownloadComplete {
    uint64_t media_id = 0;
    bool operator==(const MediaDownloadComplete&) const = default;
};
auto fields(RecordOf<MediaDownloadComplete> auto& v) { return field_list(v.media_id); }

struct MediaDownloadError {
    uint64_t media_id = 0;
    std::string error;
    bool operator==(const MediaDownloadError&) const = default;
};
auto fields(RecordOf<MediaDownloadError> auto& v) { return field_list(v.media_id, v.error); }

// Receipt: the media cache has stored the item.
struct MediaDownloadAck {
    uint64_t media_id = 0;
    bool operator==(const MediaDownloadAck&) const = default;
};
auto fields(RecordOf<MediaDownloadAck> auto& v) { return field_list(v.media_id); }

// The item has reached all its recipients.
struct MediaDeliveredNotify {
    uint64_t media_id = 0;
    bool operator==(const MediaDeliveredNotify&) const = default;
};
auto fields(RecordOf<MediaDeliveredNotify> auto& v) { return field_list(v.media_id); }

struct MediaDownloadCancel {
    uint64_t media_id = 0;
    bool operator==(const MediaDownloadCancel&) const = default;
};
auto fields(RecordOf<MediaDownloadCancel> auto& v) { return field_list(v.media_id); }

// ---------------------------------------------------------------------------
// File whitelist (the get request has no payload)

// u32 count; unlike the other capped lists, a count over the cap also marks the reader failed.
constexpr ListRule kWhitelistExtensions{CountWidth::U32, 1024, true, true};

// Modes: 0 "Allow All", 1 "Safe Mode", 2 "Custom" (only `extensions`).
struct FileWhitelistGetResponse {
    uint8_t mode = 0;
    std::vector<std::string> extensions;  // each with its leading "."
    uint32_t max_file_size_mb = 100;
    uint32_t max_avatar_size_kb = 256;
    bool operator==(const FileWhitelistGetResponse&) const = default;
};
auto fields(RecordOf<FileWhitelistGetResponse> auto& v) {
    return field_list(v.mode, with_rule(v.extensions, kWhitelistExtensions), v.max_file_size_mb, v.max_avatar_size_kb);
}

struct FileWhitelistSetRequest {
    uint8_t mode = 0;
    std::vector<std::string> extensions;
    uint32_t max_file_size_mb = 100;
    uint32_t max_avatar_size_kb = 256;
    bool operator==(const FileWhitelistSetRequest&) const = default;
};
auto fields(RecordOf<FileWhitelistSetRequest> auto& v) {
    return field_list(v.mode, with_rule(v.extensions, kWhitelistExtensions), v.max_file_size_mb, v.max_avatar_size_kb);
}

struct FileWhitelistSetResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string error;
    bool operator==(const FileWhitelistSetResponse&) const = default;
};
auto fields(RecordOf<FileWhitelistSetResponse> auto& v) { return field_list(v.success, v.error); }

// ---------------------------------------------------------------------------
// Link previews

struct LinkPreviewData {
    std::string url;  // the key the client files the preview under
    std::string title;  // empty = no preview
    std::string description;
    std::string aux_text;
    std::string site_name;
    std::vector<uint8_t> image_data;
    bool operator==(const LinkPreviewData&) const = default;
};
auto fields(RecordOf<LinkPreviewData> auto& v) {
    return field_list(v.url, v.title, v.description, v.aux_text, v.site_name, v.image_data);
}

struct LinkPreviewRequest {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::string url;  // exactly as found in the text
    bool operator==(const LinkPreviewRequest&) const = default;
};
auto fields(RecordOf<LinkPreviewRequest> auto& v) { return field_list(v.message_id, v.channel_id, v.url); }

struct LinkPreviewResponse {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    LinkPreviewData preview;
    bool success = false;
    bool operator==(const LinkPreviewResponse&) const = default;
};
auto fields(RecordOf<LinkPreviewResponse> auto& v) {
    return field_list(v.message_id, v.channel_id, v.preview, v.success);
}

}  // namespace quarn
