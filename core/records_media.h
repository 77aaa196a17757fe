// Records of media transfer: chunked uploads and downloads, receipts, the server's
// file-type whitelist and link previews.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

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
void serialize(BinaryWriter& w, const MediaUploadStart& v);
bool deserialize(BinaryReader& r, MediaUploadStart& v);

// Answers the oldest unanswered start; it carries nothing that names the start.
struct MediaUploadAck {
    bool success = false;
    uint64_t media_id = 0;
    std::string error;
    bool operator==(const MediaUploadAck&) const = default;
};
void serialize(BinaryWriter& w, const MediaUploadAck& v);
bool deserialize(BinaryReader& r, MediaUploadAck& v);

struct MediaUploadChunk {
    uint64_t media_id = 0;
    uint32_t offset = 0;
    std::vector<uint8_t> data;
    bool operator==(const MediaUploadChunk&) const = default;
};
void serialize(BinaryWriter& w, const MediaUploadChunk& v);
bool deserialize(BinaryReader& r, MediaUploadChunk& v);

struct MediaUploadComplete {
    uint64_t media_id = 0;
    std::string note;  // always empty from this client
    std::vector<uint8_t> thumbnail;
    std::vector<uint8_t> preview;
    std::string preview_mime_type;
    bool operator==(const MediaUploadComplete&) const = default;
};
void serialize(BinaryWriter& w, const MediaUploadComplete& v);
bool deserialize(BinaryReader& r, MediaUploadComplete& v);

struct MediaUploadResult {
    bool success = false;
    uint64_t media_id = 0;
    std::string error;
    bool operator==(const MediaUploadResult&) const = default;
};
void serialize(BinaryWriter& w, const MediaUploadResult& v);
bool deserialize(BinaryReader& r, MediaUploadResult& v);

// ---------------------------------------------------------------------------
// Downloads

struct MediaDownloadRequest {
    uint64_t media_id = 0;
    bool operator==(const MediaDownloadRequest&) const = default;
};
void serialize(BinaryWriter& w, const MediaDownloadRequest& v);
bool deserialize(BinaryReader& r, MediaDownloadRequest& v);

// The MIME type comes before the name here, unlike MediaUploadStart.
struct MediaDownloadStart {
    uint64_t media_id = 0;
    uint32_t size = 0;
    std::string mime_type;
    std::string file_name;
    bool encrypted = false;
    bool operator==(const MediaDownloadStart&) const = default;
};
void serialize(BinaryWriter& w, const MediaDownloadStart& v);
bool deserialize(BinaryReader& r, MediaDownloadStart& v);

struct MediaDownloadChunk {
    uint64_t media_id = 0;
    uint32_t offset = 0;  // chunks are appended in arrival order; kept for the wire only
    std::vector<uint8_t> data;
    bool operator==(const MediaDownloadChunk&) const = default;
};
void serialize(BinaryWriter& w, const MediaDownloadChunk& v);
bool deserialize(BinaryReader& r, MediaDownloadChunk& v);

struct MediaDownloadComplete {
    uint64_t media_id = 0;
    bool operator==(const MediaDownloadComplete&) const = default;
};
void serialize(BinaryWriter& w, const MediaDownloadComplete& v);
bool deserialize(BinaryReader& r, MediaDownloadComplete& v);

struct MediaDownloadError {
    uint64_t media_id = 0;
    std::string error;
    bool operator==(const MediaDownloadError&) const = default;
};
void serialize(BinaryWriter& w, const MediaDownloadError& v);
bool deserialize(BinaryReader& r, MediaDownloadError& v);

// Receipt: the media cache has stored the item.
struct MediaDownloadAck {
    uint64_t media_id = 0;
    bool operator==(const MediaDownloadAck&) const = default;
};
void serialize(BinaryWriter& w, const MediaDownloadAck& v);
bool deserialize(BinaryReader& r, MediaDownloadAck& v);

// The item has reached all its recipients.
struct MediaDeliveredNotify {
    uint64_t media_id = 0;
    bool operator==(const MediaDeliveredNotify&) const = default;
};
void serialize(BinaryWriter& w, const MediaDeliveredNotify& v);
bool deserialize(BinaryReader& r, MediaDeliveredNotify& v);

struct MediaDownloadCancel {
    uint64_t media_id = 0;
    bool operator==(const MediaDownloadCancel&) const = default;
};
void serialize(BinaryWriter& w, const MediaDownloadCancel& v);
bool deserialize(BinaryReader& r, MediaDownloadCancel& v);

// ---------------------------------------------------------------------------
// File whitelist (the get request has no payload)

// Modes: 0 "Allow All", 1 "Safe Mode", 2 "Custom" (only `extensions`).
struct FileWhitelistGetResponse {
    uint8_t mode = 0;
    std::vector<std::string> extensions;  // each with its leading "."
    uint32_t max_file_size_mb = 100;
    uint32_t max_avatar_size_kb = 256;
    bool operator==(const FileWhitelistGetResponse&) const = default;
};
void serialize(BinaryWriter& w, const FileWhitelistGetResponse& v);
bool deserialize(BinaryReader& r, FileWhitelistGetResponse& v);

struct FileWhitelistSetRequest {
    uint8_t mode = 0;
    std::vector<std::string> extensions;
    uint32_t max_file_size_mb = 100;
    uint32_t max_avatar_size_kb = 256;
    bool operator==(const FileWhitelistSetRequest&) const = default;
};
void serialize(BinaryWriter& w, const FileWhitelistSetRequest& v);
bool deserialize(BinaryReader& r, FileWhitelistSetRequest& v);

struct FileWhitelistSetResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string error;
    bool operator==(const FileWhitelistSetResponse&) const = default;
};
void serialize(BinaryWriter& w, const FileWhitelistSetResponse& v);
bool deserialize(BinaryReader& r, FileWhitelistSetResponse& v);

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
void serialize(BinaryWriter& w, const LinkPreviewData& v);
bool deserialize(BinaryReader& r, LinkPreviewData& v);

struct LinkPreviewRequest {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    std::string url;  // exactly as found in the text
    bool operator==(const LinkPreviewRequest&) const = default;
};
void serialize(BinaryWriter& w, const LinkPreviewRequest& v);
bool deserialize(BinaryReader& r, LinkPreviewRequest& v);

struct LinkPreviewResponse {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    LinkPreviewData preview;
    bool success = false;
    bool operator==(const LinkPreviewResponse&) const = default;
};
void serialize(BinaryWriter& w, const LinkPreviewResponse& v);
bool deserialize(BinaryReader& r, LinkPreviewResponse& v);

}  // namespace quarn
