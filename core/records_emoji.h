// Records of custom emoji, the shared GIF library, the server-list status probe, and
// the server icon, server banner and role icon uploads. Image fields hold encoded
// PNG, JPEG or GIF files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Custom emoji

struct CustomEmojiUpload {
    std::string name;  // written between colons in text
    std::vector<uint8_t> image_data;
    bool operator==(const CustomEmojiUpload&) const = default;
};
auto fields(RecordOf<CustomEmojiUpload> auto& v) { return field_list(v.name, v.image_data); }

// Kept for the other side of the protocol; this client neither sends nor receives it.
struct CustomEmojiUploadResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string first_text;
    std::string second_text;
    bool operator==(const CustomEmojiUploadResponse&) const = default;
};
auto fields(RecordOf<CustomEmojiUploadResponse> auto& v) { return field_list(v.success, v.first_text, v.second_text); }

struct CustomEmojiDelete {
    std::string name;
    bool operator==(const CustomEmojiDelete&) const = default;
};
auto fields(RecordOf<CustomEmojiDelete> auto& v) { return field_list(v.name); }

struct CustomEmojiDescriptor {
    std::string name;  // also its key in the emoji atlas
    std::string aux_text;
    uint32_t aux_u32 = 0;
    std::vector<uint8_t> image_data;
    bool operator==(const CustomEmojiDescriptor&) const = default;
};
auto fields(RecordOf<CustomEmojiDescriptor> auto& v) { return field_list(v.name, v.aux_text, v.aux_u32, v.image_data); }

// The server sends the whole list unasked.
struct CustomEmojiListResponse {
    std::vector<CustomEmojiDescriptor> emojis;
    bool operator==(const CustomEmojiListResponse&) const = default;
};
auto fields(RecordOf<CustomEmojiListResponse> auto& v) { return field_list(v.emojis); }

// ---------------------------------------------------------------------------
// GIF library

struct GifLibraryEntry {
    uint64_t media_id = 0;
    std::string name;  // shown as tooltip
    std::string tags;  // space separated
    uint32_t aux_u32 = 0;
    uint16_t aux_u16a = 0;
    uint16_t aux_u16b = 0;
    bool operator==(const GifLibraryEntry&) const = default;
};
auto fields(RecordOf<GifLibraryEntry> auto& v) {
    return field_list(v.media_id, v.name, v.tags, v.aux_u32, v.aux_u16a, v.aux_u16b);
}

struct GifLibrarySearchRequest {
    std::string query;  // empty for all
    uint16_t limit = 0;
    bool operator==(const GifLibrarySearchRequest&) const = default;
};
auto fields(RecordOf<GifLibrarySearchRequest> auto& v) { return field_list(v.query, v.limit); }

struct GifLibraryListResponse {
    std::vector<GifLibraryEntry> entries;
    bool can_manage = false;  // the user may edit tags and remove GIFs
    bool operator==(const GifLibraryListResponse&) const = default;
};
auto fields(RecordOf<GifLibraryListResponse> auto& v) { return field_list(v.entries, v.can_manage); }

struct GifLibraryTagRequest {
    uint64_t media_id = 0;
    std::string tags;
    bool operator==(const GifLibraryTagRequest&) const = default;
};
auto fields(RecordOf<GifLibraryTagRequest> auto& v) { return field_list(v.media_id, v.tags); }

struct GifLibraryRemoveRequest {
    uint64_t media_id = 0;
    bool operator==(const GifLibraryRemoveRequest&) const = default;
};
auto fields(RecordOf<GifLibraryRemoveRequest> auto& v) { return field_list(v.media_id); }

// The library changed.
struct GifLibraryUpdatedBroadcast {
    uint8_t aux_u8 = 0;
    bool operator==(const GifLibraryUpdatedBroadcast&) const = default;
};
auto fields(RecordOf<GifLibraryUpdatedBroadcast> auto& v) { return field_list(v.aux_u8); }

// ---------------------------------------------------------------------------
// Server status probe (the request has no payload)

struct ServerStatusResponse {
    std::string server_name;
    std::string fingerprint;  // as the server reports it: never trusted as a pin
    uint32_t users_online = 0;
    uint32_t max_users = 0;  // 0 = no limit
    uint8_t flag = 0;        // carried along, not interpreted
    std::string detail;
    bool operator==(const ServerStatusResponse&) const = default;
};
auto fields(RecordOf<ServerStatusResponse> auto& v) {
    return field_list(v.server_name, v.fingerprint, v.users_online, v.max_users, v.flag, v.detail);
}

// ---------------------------------------------------------------------------
// Server icon, banner and role icons

struct ServerIconUpload {
    std::vector<uint8_t> image_data;
    bool operator==(const ServerIconUpload&) const = default;
};
auto fields(RecordOf<ServerIconUpload> auto& v) { return field_list(v.image_data); }

struct ServerIconUploadResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string error;
    bool operator==(const ServerIconUploadResponse&) const = default;
};
auto fields(RecordOf<ServerIconUploadResponse> auto& v) { return field_list(v.success, v.error); }

struct ServerIconBroadcast {
    std::vector<uint8_t> image_data;  // the current icon
    bool operator==(const ServerIconBroadcast&) const = default;
};
auto fields(RecordOf<ServerIconBroadcast> auto& v) { return field_list(v.image_data); }

struct ServerBannerUpload {
    std::vector<uint8_t> image_data;
    bool operator==(const ServerBannerUpload&) const = default;
};
auto fields(RecordOf<ServerBannerUpload> auto& v) { return field_list(v.image_data); }

struct ServerBannerUploadResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string error;
    bool operator==(const ServerBannerUploadResponse&) const = default;
};
auto fields(RecordOf<ServerBannerUploadResponse> auto& v) { return field_list(v.success, v.error); }

struct ServerBannerBroadcast {
    std::vector<uint8_t> image_data;  // the current banner
    bool operator==(const ServerBannerBroadcast&) const = default;
};
auto fields(RecordOf<ServerBannerBroadcast> auto& v) { return field_list(v.image_data); }

struct RoleIconUpload {
    uint32_t role_id = 0;
    std::vector<uint8_t> image_data;
    bool operator==(const RoleIconUpload&) const = default;
};
auto fields(RecordOf<RoleIconUpload> auto& v) { return field_list(v.role_id, v.image_data); }

struct RoleIconUploadResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string error;
    bool operator==(const RoleIconUploadResponse&) const = default;
};
auto fields(RecordOf<RoleIconUploadResponse> auto& v) { return field_list(v.success, v.error); }

}  // namespace quarn
