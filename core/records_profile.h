// Records of what a user shows beyond the name: avatar, bio, flair, profile banner, and the
// account's server-side settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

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
auto fields(RecordOf<UserFlair> auto& v) {
    return field_list(v.user_id, v.ring_style, v.ring_color, v.ring_color2, v.name_style, v.name_color, v.name_color2,
                      v.accent_color, v.banner_version, v.accent_color2, v.decoration, v.badge);
}

// ---------------------------------------------------------------------------
// Avatars; the same four records carry the profile banner under the banner types

struct UserAvatarUpload {
    std::vector<uint8_t> image;  // empty = remove
};
auto fields(RecordOf<UserAvatarUpload> auto& v) { return field_list(v.image); }

struct UserAvatarUploadResponse {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<UserAvatarUploadResponse> auto& v) { return field_list(v.success, v.error); }

struct UserAvatarBroadcast {
    uint32_t user_id = 0;
    std::vector<uint8_t> image;  // empty when removed
};
auto fields(RecordOf<UserAvatarBroadcast> auto& v) { return field_list(v.user_id, v.image); }

struct UserAvatarRequest {
    uint32_t user_id = 0;
};
auto fields(RecordOf<UserAvatarRequest> auto& v) { return field_list(v.user_id); }

struct UserAvatarResponse {
    uint32_t user_id = 0;
    bool has_image = false;
    std::vector<uint8_t> image;  // always on the wire, meaningful when has_image
};
auto fields(RecordOf<UserAvatarResponse> auto& v) { return field_list(v.user_id, v.has_image, v.image); }

// ---------------------------------------------------------------------------
// Bio

struct UserBioUpdate {
    std::string bio;
};
auto fields(RecordOf<UserBioUpdate> auto& v) { return field_list(v.bio); }

struct UserBioUpdateResponse {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<UserBioUpdateResponse> auto& v) { return field_list(v.success, v.error); }

// ---------------------------------------------------------------------------
// Server-side user settings

struct UserSettingUpdate {
    std::string key;
    std::string value;
};
auto fields(RecordOf<UserSettingUpdate> auto& v) { return field_list(v.key, v.value); }

struct UserSettingResponse {
    bool success = false;
    std::string key;
    std::string value;
};
auto fields(RecordOf<UserSettingResponse> auto& v) { return field_list(v.success, v.key, v.value); }

// One (key, value) pair of UserSettingsBulkResponse.
struct UserSettingEntry {
    std::string key;
    std::string value;
};
auto fields(RecordOf<UserSettingEntry> auto& v) { return field_list(v.key, v.value); }

constexpr uint32_t kMaxUserSettings = 1000;

struct UserSettingsBulkResponse {
    std::vector<UserSettingEntry> settings;  // u32 count
};
auto fields(RecordOf<UserSettingsBulkResponse> auto& v) {
    return field_list(with_rule(v.settings, list32(kMaxUserSettings)));
}

// ---------------------------------------------------------------------------
// Flair messages

struct UserFlairSetResponse {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<UserFlairSetResponse> auto& v) { return field_list(v.success, v.error); }

struct UserFlairRequest {
    std::vector<uint32_t> user_ids;
};
auto fields(RecordOf<UserFlairRequest> auto& v) { return field_list(v.user_ids); }

struct UserFlairList {
    std::vector<UserFlair> flairs;
};
auto fields(RecordOf<UserFlairList> auto& v) { return field_list(v.flairs); }

}  // namespace quarn
