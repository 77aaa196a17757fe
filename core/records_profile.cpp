/*
 * Turns avatar, bio, flair and user-setting records into wire bytes and back. The writers and
 * readers follow the same field order as the record's fields() in the header, so a change to one
 * has to be made in all three. A reader returns false at the first field that fails and leaves the
 * earlier ones already overwritten, so v is usable only after true. Lists go through write_list
 * and read_list, which need the same rule on both sides.
 */
#include "core/records_profile.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Flair

void serialize(BinaryWriter& w, const UserFlair& v) {
    // The ten fixed-width fields up to accent_color2 take 34 bytes, eight u32 and two u8; the two
    // strings follow.
    w.write_u32(v.user_id);
    w.write_u8(v.ring_style);
    w.write_u32(v.ring_color);
    w.write_u32(v.ring_color2);
    w.write_u8(v.name_style);
    w.write_u32(v.name_color);
    w.write_u32(v.name_color2);
    w.write_u32(v.accent_color);
    w.write_u32(v.banner_version);
    // Sits after banner_version and not beside accent_color. Both neighbours are u32, so swapping
    // them on one side would still read without failure but put a colour into the version.
    w.write_u32(v.accent_color2);
    w.write_string(v.decoration);
    w.write_string(v.badge);
}

bool deserialize(BinaryReader& r, UserFlair& v) {
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.ring_style)) return false;
    if (!read_elem(r, v.ring_color)) return false;
    if (!read_elem(r, v.ring_color2)) return false;
    if (!read_elem(r, v.name_style)) return false;
    if (!read_elem(r, v.name_color)) return false;
    if (!read_elem(r, v.name_color2)) return false;
    if (!read_elem(r, v.accent_color)) return false;
    if (!read_elem(r, v.banner_version)) return false;
    if (!read_elem(r, v.accent_color2)) return false;
    if (!read_elem(r, v.decoration)) return false;
    return read_elem(r, v.badge);
}

// ---------------------------------------------------------------------------
// Avatars and banners

void serialize(BinaryWriter& w, const UserAvatarUpload& v) { w.write_bytes(v.image); }

bool deserialize(BinaryReader& r, UserAvatarUpload& v) { return read_elem(r, v.image); }

void serialize(BinaryWriter& w, const UserAvatarUploadResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

// error follows success in both outcomes, so it is read without testing the flag; stopping early
// on success would leave its bytes in the reader.
bool deserialize(BinaryReader& r, UserAvatarUploadResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const UserAvatarBroadcast& v) {
    w.write_u32(v.user_id);
    w.write_bytes(v.image);
}

bool deserialize(BinaryReader& r, UserAvatarBroadcast& v) {
    if (!read_elem(r, v.user_id)) return false;
    return read_elem(r, v.image);
}

void serialize(BinaryWriter& w, const UserAvatarRequest& v) { w.write_u32(v.user_id); }

bool deserialize(BinaryReader& r, UserAvatarRequest& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const UserAvatarResponse& v) {
    w.write_u32(v.user_id);
    // The flag does not decide whether image is written: with false, an image field still follows,
    // normally an empty one. This keeps one layout for both cases.
    w.write_bool(v.has_image);
    w.write_bytes(v.image);
}

bool deserialize(BinaryReader& r, UserAvatarResponse& v) {
    if (!read_elem(r, v.user_id)) return false;
    // Tests whether the flag could be read, not its value; a has_image of false goes on to the
    // image as well.
    if (!read_elem(r, v.has_image)) return false;
    return read_elem(r, v.image);
}

// ---------------------------------------------------------------------------
// Bio

void serialize(BinaryWriter& w, const UserBioUpdate& v) { w.write_string(v.bio); }

bool deserialize(BinaryReader& r, UserBioUpdate& v) { return read_elem(r, v.bio); }

void serialize(BinaryWriter& w, const UserBioUpdateResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, UserBioUpdateResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

// ---------------------------------------------------------------------------
// Server-side user settings

void serialize(BinaryWriter& w, const UserSettingUpdate& v) {
    w.write_string(v.key);
    w.write_string(v.value);
}

// key and value are both strings, so the order alone tells them apart; a swap on one side would go
// unnoticed here.
bool deserialize(BinaryReader& r, UserSettingUpdate& v) {
    if (!read_elem(r, v.key)) return false;
    return read_elem(r, v.value);
}

void serialize(BinaryWriter& w, const UserSettingResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.key);
    w.write_string(v.value);
}

// The leading success byte sets this layout apart from UserSettingUpdate, so the two records
// cannot be read as each other.
bool deserialize(BinaryReader& r, UserSettingResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.key)) return false;
    return read_elem(r, v.value);
}

// Element form used by the bulk response below. Its bytes match those of UserSettingUpdate, yet
// the types are separate and a new field in one does not reach the other.
void serialize(BinaryWriter& w, const UserSettingEntry& v) {
    w.write_string(v.key);
    w.write_string(v.value);
}

bool deserialize(BinaryReader& r, UserSettingEntry& v) {
    if (!read_elem(r, v.key)) return false;
    return read_elem(r, v.value);
}

void serialize(BinaryWriter& w, const UserSettingsBulkResponse& v) {
    // Overrides the default list rule with a u32 count and a limit of 1000 entries. The reader and
    // fields() name the same rule; a different count width on one side would shift all the bytes
    // after it.
    write_list(w, v.settings, list32(kMaxUserSettings));
}

bool deserialize(BinaryReader& r, UserSettingsBulkResponse& v) {
    return read_list(r, v.settings, list32(kMaxUserSettings));
}

// ---------------------------------------------------------------------------
// Flair messages

void serialize(BinaryWriter& w, const UserFlairSetResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, UserFlairSetResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const UserFlairRequest& v) { write_list(w, v.user_ids); }

// No rule is passed on either side, so both take the default one; giving a rule to one of them
// means giving it to the other and to fields().
bool deserialize(BinaryReader& r, UserFlairRequest& v) { return read_list(r, v.user_ids); }

// The elements are full UserFlair records, so a field added to UserFlair changes this list's
// layout too.
void serialize(BinaryWriter& w, const UserFlairList& v) { write_list(w, v.flairs); }

bool deserialize(BinaryReader& r, UserFlairList& v) { return read_list(r, v.flairs); }

}  // namespace quarn
