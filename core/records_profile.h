// Records of what a user shows beyond the name: avatar, bio, flair, profile banner, and the
// account's server-side settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Flair

// Sent alone as UserFlairSet and the element of UserFlairList. Colours are 0xRRGGBBAA.
// ring_style: 0 none, 1 solid, 2 gradient, 3 pulse, 4 sparkle, 5 neon, 6 orbit, 7 double,
// 8 ember, 9 rainbow. name_style: 0 default, 1 colour, 2 gradient, 3 glow, 4 rainbow,
// 5 shimmer, 6 wave, 7 outline, 8 shadow, 9 glitch.
struct UserFlair {
    uint32_t user_id = 0;
    uint8_t ring_style = 0;
    uint32_t ring_color = 0;  // 0 is drawn as opaque white
    uint32_t ring_color2 = 0;
    uint8_t name_style = 0;
    uint32_t name_color = 0;
    uint32_t name_color2 = 0;
    uint32_t accent_color = 0;  // 0 = no accent
    uint32_t banner_version = 0;  // set by the server; 0 = no banner
    uint32_t accent_color2 = 0;  // 0 = plain accent
    std::string decoration;  // flair emoji id, empty = none
    std::string badge;  // flair emoji id, empty = none
};
void serialize(BinaryWriter& w, const UserFlair& v);
bool deserialize(BinaryReader& r, UserFlair& v);

// ---------------------------------------------------------------------------
// Avatars; the same four records carry the profile banner under the banner types

struct UserAvatarUpload {
    std::vector<uint8_t> image;  // empty = remove
};
void serialize(BinaryWriter& w, const UserAvatarUpload& v);
bool deserialize(BinaryReader& r, UserAvatarUpload& v);

struct UserAvatarUploadResponse {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const UserAvatarUploadResponse& v);
bool deserialize(BinaryReader& r, UserAvatarUploadResponse& v);

struct UserAvatarBroadcast {
    uint32_t user_id = 0;
    std::vector<uint8_t> image;  // empty when removed
};
void serialize(BinaryWriter& w, const UserAvatarBroadcast& v);
bool deserialize(BinaryReader& r, UserAvatarBroadcast& v);

struct UserAvatarRequest {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const UserAvatarRequest& v);
bool deserialize(BinaryReader& r, UserAvatarRequest& v);

struct UserAvatarResponse {
    uint32_t user_id = 0;
    bool has_image = false;
    std::vector<uint8_t> image;  // always on the wire, meaningful when has_image
};
void serialize(BinaryWriter& w, const UserAvatarResponse& v);
bool deserialize(BinaryReader& r, UserAvatarResponse& v);

// ---------------------------------------------------------------------------
// Bio

struct UserBioUpdate {
    std::string bio;
};
void serialize(BinaryWriter& w, const UserBioUpdate& v);
bool deserialize(BinaryReader& r, UserBioUpdate& v);

struct UserBioUpdateResponse {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const UserBioUpdateResponse& v);
bool deserialize(BinaryReader& r, UserBioUpdateResponse& v);

// ---------------------------------------------------------------------------
// Server-side user settings

struct UserSettingUpdate {
    std::string key;
    std::string value;
};
void serialize(BinaryWriter& w, const UserSettingUpdate& v);
bool deserialize(BinaryReader& r, UserSettingUpdate& v);

struct UserSettingResponse {
    bool success = false;
    std::string key;
    std::string value;
};
void serialize(BinaryWriter& w, const UserSettingResponse& v);
bool deserialize(BinaryReader& r, UserSettingResponse& v);

// One (key, value) pair of UserSettingsBulkResponse.
struct UserSettingEntry {
    std::string key;
    std::string value;
};
void serialize(BinaryWriter& w, const UserSettingEntry& v);
bool deserialize(BinaryReader& r, UserSettingEntry& v);

constexpr uint32_t kMaxUserSettings = 1000;

struct UserSettingsBulkResponse {
    std::vector<UserSettingEntry> settings;  // u32 count
};
void serialize(BinaryWriter& w, const UserSettingsBulkResponse& v);
bool deserialize(BinaryReader& r, UserSettingsBulkResponse& v);

// ---------------------------------------------------------------------------
// Flair messages

struct UserFlairSetResponse {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const UserFlairSetResponse& v);
bool deserialize(BinaryReader& r, UserFlairSetResponse& v);

struct UserFlairRequest {
    std::vector<uint32_t> user_ids;
};
void serialize(BinaryWriter& w, const UserFlairRequest& v);
bool deserialize(BinaryReader& r, UserFlairRequest& v);

struct UserFlairList {
    std::vector<UserFlair> flairs;
};
void serialize(BinaryWriter& w, const UserFlairList& v);
bool deserialize(BinaryReader& r, UserFlairList& v);

}  // namespace quarn
