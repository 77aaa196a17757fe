#include "core/records_emoji.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Custom emoji

void serialize(BinaryWriter& w, const CustomEmojiUpload& v) {
    w.write_string(v.name);
    w.write_bytes(v.image_data);
}

bool deserialize(BinaryReader& r, CustomEmojiUpload& v) {
    if (!read_elem(r, v.name)) return false;
    return read_elem(r, v.image_data);
}

void serialize(BinaryWriter& w, const CustomEmojiUploadResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.first_text);
    w.write_string(v.second_text);
}

bool deserialize(BinaryReader& r, CustomEmojiUploadResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.first_text)) return false;
    return read_elem(r, v.second_text);
}

void serialize(BinaryWriter& w, const CustomEmojiDelete& v) { w.write_string(v.name); }
bool deserialize(BinaryReader& r, CustomEmojiDelete& v) { return read_elem(r, v.name); }

void serialize(BinaryWriter& w, const CustomEmojiDescriptor& v) {
    w.write_string(v.name);
    w.write_string(v.aux_text);
    w.write_u32(v.aux_u32);
    w.write_bytes(v.image_data);
}

bool deserialize(BinaryReader& r, CustomEmojiDescriptor& v) {
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.aux_text)) return false;
    if (!read_elem(r, v.aux_u32)) return false;
    return read_elem(r, v.image_data);
}

void serialize(BinaryWriter& w, const CustomEmojiListResponse& v) { write_list(w, v.emojis); }
bool deserialize(BinaryReader& r, CustomEmojiListResponse& v) { return read_list(r, v.emojis); }

// ---------------------------------------------------------------------------
// GIF library

void serialize(BinaryWriter& w, const GifLibraryEntry& v) {
    w.write_u64(v.media_id);
    w.write_string(v.name);
    w.write_string(v.tags);
    w.write_u32(v.aux_u32);
    w.write_u16(v.aux_u16a);
    w.write_u16(v.aux_u16b);
}

bool deserialize(BinaryReader& r, GifLibraryEntry& v) {
    if (!read_elem(r, v.media_id)) return false;
    if (!read_elem(r, v.name)) return false;
    if (!read_elem(r, v.tags)) return false;
    if (!read_elem(r, v.aux_u32)) return false;
    if (!read_elem(r, v.aux_u16a)) return false;
    return read_elem(r, v.aux_u16b);
}

void serialize(BinaryWriter& w, const GifLibrarySearchRequest& v) {
    w.write_string(v.query);
    w.write_u16(v.limit);
}

bool deserialize(BinaryReader& r, GifLibrarySearchRequest& v) {
    if (!read_elem(r, v.query)) return false;
    return read_elem(r, v.limit);
}

void serialize(BinaryWriter& w, const GifLibraryListResponse& v) {
    write_list(w, v.entries);
    w.write_bool(v.can_manage);
}

bool deserialize(BinaryReader& r, GifLibraryListResponse& v) {
    if (!read_list(r, v.entries)) return false;
    return read_elem(r, v.can_manage);
}

void serialize(BinaryWriter& w, const GifLibraryTagRequest& v) {
    w.write_u64(v.media_id);
    w.write_string(v.tags);
}

bool deserialize(BinaryReader& r, GifLibraryTagRequest& v) {
    if (!read_elem(r, v.media_id)) return false;
    return read_elem(r, v.tags);
}

void serialize(BinaryWriter& w, const GifLibraryRemoveRequest& v) { w.write_u64(v.media_id); }
bool deserialize(BinaryReader& r, GifLibraryRemoveRequest& v) { return read_elem(r, v.media_id); }

void serialize(BinaryWriter& w, const GifLibraryUpdatedBroadcast& v) { w.write_u8(v.aux_u8); }
bool deserialize(BinaryReader& r, GifLibraryUpdatedBroadcast& v) { return read_elem(r, v.aux_u8); }

// ---------------------------------------------------------------------------
// Server status probe

void serialize(BinaryWriter& w, const ServerStatusResponse& v) {
    w.write_string(v.server_name);
    w.write_string(v.fingerprint);
    w.write_u32(v.users_online);
    w.write_u32(v.max_users);
    w.write_u8(v.flag);
    w.write_string(v.detail);
}

bool deserialize(BinaryReader& r, ServerStatusResponse& v) {
    if (!read_elem(r, v.server_name)) return false;
    if (!read_elem(r, v.fingerprint)) return false;
    if (!read_elem(r, v.users_online)) return false;
    if (!read_elem(r, v.max_users)) return false;
    if (!read_elem(r, v.flag)) return false;
    return read_elem(r, v.detail);
}

// ---------------------------------------------------------------------------
// Server icon, banner and role icons

void serialize(BinaryWriter& w, const ServerIconUpload& v) { w.write_bytes(v.image_data); }
bool deserialize(BinaryReader& r, ServerIconUpload& v) { return read_elem(r, v.image_data); }

void serialize(BinaryWriter& w, const ServerIconUploadResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, ServerIconUploadResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const ServerIconBroadcast& v) { w.write_bytes(v.image_data); }
bool deserialize(BinaryReader& r, ServerIconBroadcast& v) { return read_elem(r, v.image_data); }

void serialize(BinaryWriter& w, const ServerBannerUpload& v) { w.write_bytes(v.image_data); }
bool deserialize(BinaryReader& r, ServerBannerUpload& v) { return read_elem(r, v.image_data); }

void serialize(BinaryWriter& w, const ServerBannerUploadResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, ServerBannerUploadResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const ServerBannerBroadcast& v) { w.write_bytes(v.image_data); }
bool deserialize(BinaryReader& r, ServerBannerBroadcast& v) { return read_elem(r, v.image_data); }

void serialize(BinaryWriter& w, const RoleIconUpload& v) {
    w.write_u32(v.role_id);
    w.write_bytes(v.image_data);
}

bool deserialize(BinaryReader& r, RoleIconUpload& v) {
    if (!read_elem(r, v.role_id)) return false;
    return read_elem(r, v.image_data);
}

void serialize(BinaryWriter& w, const RoleIconUploadResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, RoleIconUploadResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

}  // namespace quarn
