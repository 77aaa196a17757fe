// Avatars, flairs, profile banners, the own profile edits and the server-side user settings.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "client/state/app_state.h"

namespace quarn::client {

namespace {

// Like atoi, without its overflow: a text that does not start with a number gives 0.
int32_t leading_int(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Look-ups

const UserFlair* AppState::flair_for(uint32_t user_id) {
    if (user_id == 0) return nullptr;
    auto it = flairs.find(user_id);
    if (it != flairs.end()) {
        const UserFlair& f = it->second;
        // Colours, a decoration or a badge alone draw nothing of their own.
        const bool set = f.ring_style != 0 || f.name_style != 0 || f.accent_color != 0 || f.banner_version != 0;
        return set ? &f : nullptr;
    }
    if (flair_requested.insert(user_id).second) flair_request_queue.push_back(user_id);
    return nullptr;
}

const AppState::UserBanner* AppState::banner_for(uint32_t user_id, uint32_t banner_version) {
    if (user_id == 0 || banner_version == 0) return nullptr;
    auto it = banners.find(user_id);
    if (it == banners.end() || it->second.version != banner_version) {
        auto asked = banner_versions.find(user_id);
        // Once until the pump takes it: rows drawn every frame while it does not run (waiting
        // to reconnect) must not grow the queue.
        if ((asked == banner_versions.end() || asked->second != banner_version) &&
            std::find(banner_request_queue.begin(), banner_request_queue.end(), user_id) == banner_request_queue.end())
            banner_request_queue.push_back(user_id);
        if (it == banners.end()) return nullptr;
    }
    return it->second.textures.empty() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Own profile edits

void AppState::on_user_avatar_upload_res(BinaryReader& r) {
    UserAvatarUploadResponse m;
    if (!deserialize(r, m)) return;
    avatar_upload_pending = false;
    if (avatar_upload_is_removal)
        toast_result(m.success, "Avatar removed", "Could not remove the avatar", m.error);
    else
        toast_result(m.success, "Avatar updated", "Could not upload the avatar", m.error);
}

void AppState::on_user_banner_upload_res(BinaryReader& r) {
    UserAvatarUploadResponse m;
    if (!deserialize(r, m)) return;
    banner_upload_pending = false;
    toast_result(m.success, "Profile banner saved", "Could not save the banner", m.error);
}

void AppState::on_user_flair_set_res(BinaryReader& r) {
    UserFlairSetResponse m;
    if (!deserialize(r, m)) return;
    flair_save_pending = false;
    toast_result(m.success, "Profile flair saved", "Could not save the flair", m.error);
}

void AppState::on_user_bio_update_res(BinaryReader& r) {
    UserBioUpdateResponse m;
    if (!deserialize(r, m)) return;
    toast_result(m.success, "Bio saved", "Could not save the bio", m.error);
}

// ---------------------------------------------------------------------------
// Pictures and flairs of other users

void AppState::on_user_avatar_broadcast(BinaryReader& r) {
    UserAvatarBroadcast m;
    if (!deserialize(r, m)) return;
    // An empty picture is queued too: the image pump then drops the user's avatar.
    avatar_requested.erase(m.user_id);
    pending_avatar_images.push_back(PendingAvatar{m.user_id, std::move(m.image)});
}

void AppState::on_user_avatar_response(BinaryReader& r) {
    UserAvatarResponse m;
    if (!deserialize(r, m)) return;
    // The user stays marked as asked: a picture is not asked for again while it decodes, and a
    // user known to have none is not asked again.
    avatar_requested.insert(m.user_id);
    if (m.has_image && !m.image.empty())
        pending_avatar_images.push_back(PendingAvatar{m.user_id, std::move(m.image)});
    else
        avatar_textures[m.user_id] = 0;
}

void AppState::on_user_flair_list(BinaryReader& r) {
    UserFlairList m;
    if (!deserialize(r, m)) return;
    for (UserFlair& f : m.flairs) {
        const uint32_t user = f.user_id;
        const bool no_banner = f.banner_version == 0;
        flairs[user] = std::move(f);
        flair_requested.insert(user);
        if (no_banner && banners.count(user)) banner_prune_due = true;
    }
}

void AppState::on_user_banner_response(BinaryReader& r) {
    UserAvatarResponse m;
    if (!deserialize(r, m)) return;
    uint32_t version = 0;
    if (auto it = banner_versions.find(m.user_id); it != banner_versions.end()) {
        version = it->second;
        banner_versions.erase(it);
    }
    if (m.has_image && !m.image.empty())
        pending_banner_images.push_back(PendingBanner{m.user_id, version, std::move(m.image)});
    else
        banners[m.user_id].version = version;  // no picture for this version: stop asking
}

// ---------------------------------------------------------------------------
// Server-side user settings

void AppState::on_user_setting_response(BinaryReader& r) {
    UserSettingResponse m;
    if (!deserialize(r, m)) return;
    if (m.success) user_settings[m.key] = std::move(m.value);
}

void AppState::on_user_settings_bulk_response(BinaryReader& r) {
    UserSettingsBulkResponse m;
    if (!deserialize(r, m)) return;
    for (UserSettingEntry& e : m.settings) user_settings[e.key] = std::move(e.value);
    auto totp = user_settings.find("totp_enabled");
    totp_enabled = totp != user_settings.end() && totp->second == "1";
    auto left = user_settings.find("totp_recovery_left");
    recovery_codes_remaining = left != user_settings.end() && !left->second.empty() ? leading_int(left->second) : -1;
    user_settings_requested = true;
}

}  // namespace quarn::client
