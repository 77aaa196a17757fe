// Records of custom emoji, the shared GIF library, the server-list status probe, and
// the server icon, server banner and role icon uploads. Image fields hold encoded
// PNG, JPEG or GIF files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Custom emoji

struct CustomEmojiUpload {
    std::string name;  // written between colons in text
    std::vector<uint8_t> image_data;
    bool operator==(const CustomEmojiUpload&) const = default;
};
void serialize(BinaryWriter& w, const CustomEmojiUpload& v);
bool deserialize(BinaryReader& r, CustomEmojiUpload& v);

// Kept for the other side of the protocol; this client neither sends nor receives it.
struct CustomEmojiUploadResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string first_text;
    std::string second_text;
    bool operator==(const CustomEmojiUploadResponse&) const = default;
};
void serialize(BinaryWriter& w, const CustomEmojiUploadResponse& v);
bool deserialize(BinaryReader& r, CustomEmojiUploadResponse& v);

struct CustomEmojiDelete {
    std::string name;
    bool operator==(const CustomEmojiDelete&) const = default;
};
void serialize(BinaryWriter& w, const CustomEmojiDelete& v);
bool deserialize(BinaryReader& r, CustomEmojiDelete& v);

struct CustomEmojiDescriptor {
    std::string name;  // also its key in the emoji atlas
    std::string aux_text;
    uint32_t aux_u32 = 0;
    std::vector<uint8_t> image_data;
    bool operator==(const CustomEmojiDescriptor&) const = default;
};
void serialize(BinaryWriter& w, const CustomEmojiDescriptor& v);
bool deserialize(BinaryReader& r, CustomEmojiDescriptor& v);

// The server sends the whole list unasked.
struct CustomEmojiListResponse {
    std::vector<CustomEmojiDescriptor> emojis;
    bool operator==(const CustomEmojiListResponse&) const = default;
};
void serialize(BinaryWriter& w, const CustomEmojiListResponse& v);
bool deserialize(BinaryReader& r, CustomEmojiListResponse& v);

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
void serialize(BinaryWriter& w, const GifLibraryEntry& v);
bool deserialize(BinaryReader& r, GifLibraryEntry& v);

struct GifLibrarySearchRequest {
    std::string query;  // empty for all
    uint16_t limit = 0;
    bool operator==(const GifLibrarySearchRequest&) const = default;
};
void serialize(BinaryWriter& w, const GifLibrarySearchRequest& v);
bool deserialize(BinaryReader& r, GifLibrarySearchRequest& v);

struct GifLibraryListResponse {
    std::vector<GifLibraryEntry> entries;
    bool can_manage = false;  // the user may edit tags and remove GIFs
    bool operator==(const GifLibraryListResponse&) const = default;
};
void serialize(BinaryWriter& w, const GifLibraryListResponse& v);
bool deserialize(BinaryReader& r, GifLibraryListResponse& v);

struct GifLibraryTagRequest {
    uint64_t media_id = 0;
    std::string tags;
    bool operator==(const GifLibraryTagRequest&) const = default;
};
void serialize(BinaryWriter& w, const GifLibraryTagRequest& v);
bool deserialize(BinaryReader& r, GifLibraryTagRequest& v);

struct GifLibraryRemoveRequest {
    uint64_t media_id = 0;
    bool operator==(const GifLibraryRemoveRequest&) const = default;
};
void serialize(BinaryWriter& w, const GifLibraryRemoveRequest& v);
bool deserialize(BinaryReader& r, GifLibraryRemoveRequest& v);

// The library changed.
struct GifLibraryUpdatedBroadcast {
    uint8_t aux_u8 = 0;
    bool operator==(const GifLibraryUpdatedBroadcast&) const = default;
};
void serialize(BinaryWriter& w, const GifLibraryUpdatedBroadcast& v);
bool deserialize(BinaryReader& r, GifLibraryUpdatedBroadcast& v);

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
void serialize(BinaryWriter& w, const ServerStatusResponse& v);
bool deserialize(BinaryReader& r, ServerStatusResponse& v);

// ---------------------------------------------------------------------------
// Server icon, banner and role icons

struct ServerIconUpload {
    std::vector<uint8_t> image_data;
    bool operator==(const ServerIconUpload&) const = default;
};
void serialize(BinaryWriter& w, const ServerIconUpload& v);
bool deserialize(BinaryReader& r, ServerIconUpload& v);

struct ServerIconUploadResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string error;
    bool operator==(const ServerIconUploadResponse&) const = default;
};
void serialize(BinaryWriter& w, const ServerIconUploadResponse& v);
bool deserialize(BinaryReader& r, ServerIconUploadResponse& v);

struct ServerIconBroadcast {
    std::vector<uint8_t> image_data;  // the current icon
    bool operator==(const ServerIconBroadcast&) const = default;
};
void serialize(BinaryWriter& w, const ServerIconBroadcast& v);
bool deserialize(BinaryReader& r, ServerIconBroadcast& v);

struct ServerBannerUpload {
    std::vector<uint8_t> image_data;
    bool operator==(const ServerBannerUpload&) const = default;
};
void serialize(BinaryWriter& w, const ServerBannerUpload& v);
bool deserialize(BinaryReader& r, ServerBannerUpload& v);

struct ServerBannerUploadResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string error;
    bool operator==(const ServerBannerUploadResponse&) const = default;
};
void serialize(BinaryWriter& w, const ServerBannerUploadResponse& v);
bool deserialize(BinaryReader& r, ServerBannerUploadResponse& v);

struct ServerBannerBroadcast {
    std::vector<uint8_t> image_data;  // the current banner
    bool operator==(const ServerBannerBroadcast&) const = default;
};
void serialize(BinaryWriter& w, const ServerBannerBroadcast& v);
bool deserialize(BinaryReader& r, ServerBannerBroadcast& v);

struct RoleIconUpload {
    uint32_t role_id = 0;
    std::vector<uint8_t> image_data;
    bool operator==(const RoleIconUpload&) const = default;
};
void serialize(BinaryWriter& w, const RoleIconUpload& v);
bool deserialize(BinaryReader& r, RoleIconUpload& v);

struct RoleIconUploadResponse {
    bool success = false;  // u8 on the wire, any non-zero byte
    std::string error;
    bool operator==(const RoleIconUploadResponse&) const = default;
};
void serialize(BinaryWriter& w, const RoleIconUploadResponse& v);
bool deserialize(BinaryReader& r, RoleIconUploadResponse& v);

}  // namespace quarn
