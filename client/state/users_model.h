// Users, friends, blocks and profile pictures, flairs and banners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/media/texture_manager.h"
#include "core/records_profile.h"
#include "core/records_users.h"

namespace quarn::client {

// Keeps the lists of users and friends beside lookup tables, picture caches and request queues
// keyed by user id, as plain data without methods. The mutable members can be rebuilt through a
// const model, and both dirty flags start true, so the empty indexes count as out of date. The
// avatar drawing code reads the textures and sizes here and records which users it has asked for.
struct UsersModel {
    struct AvatarImage {
        // draw_avatar_image takes the aspect ratio from these; while either is 0 it fills the
        // whole square cell.
        int width = 0, height = 0;
        AnimatedTexture anim;  // empty for a still avatar
    };

    struct UserBanner {
        std::vector<uint64_t> textures;  // the first frame; none = nothing to draw
        int width = 0, height = 0;
        uint32_t version = 0;
        uint64_t texture = 0;  // the first frame
        AnimatedTexture anim;
    };

    struct PendingAvatar {
        uint32_t user_id = 0;
        std::vector<uint8_t> image;
    };

    struct PendingBanner {
        uint32_t user_id = 0;
        uint32_t version = 0;
        std::vector<uint8_t> image;
    };

    struct LookalikeEntry {
        uint32_t user_id = 0;
        std::string name;
    };

    mutable std::unordered_map<uint32_t, size_t> user_index;
    mutable std::unordered_map<uint32_t, size_t> friend_index;
    mutable std::unordered_set<std::string> usernames;
    mutable bool user_index_dirty = true;
    mutable bool friend_index_dirty = true;
    // No real list reaches this count, so the first comparison with an actual one must differ.
    mutable uint64_t lookalike_online_count = ~uint64_t(0);
    mutable uint64_t lookalike_friend_count = ~uint64_t(0);
    mutable int64_t lookalike_built_at = 0;
    mutable std::unordered_map<std::string, std::vector<LookalikeEntry>> lookalike_index;

    std::unordered_set<uint32_t> blocked_user_ids;
    std::vector<UserInfo> online_users;
    std::vector<FriendInfo> friends;
    bool friends_stale = true;
    std::vector<FriendRequestReceived> friend_requests;
    std::unordered_map<uint32_t, int64_t> muted_users;
    // A missing entry and a 0 differ: neither is drawn, but only a missing one lets the tooltip
    // send a request.
    std::unordered_map<uint32_t, uint32_t> avatar_textures;
    std::unordered_map<uint32_t, AvatarImage> avatars;
    // The tooltip code runs on each hovered frame; an id in this set keeps it from sending the
    // same request again.
    std::unordered_set<uint32_t> avatar_requested;
    std::vector<uint32_t> avatar_request_queue;
    std::unordered_map<uint32_t, UserFlair> flairs;
    std::unordered_set<uint32_t> flair_requested;
    std::vector<uint32_t> flair_request_queue;
    bool flair_save_pending = false;
    std::unordered_map<uint32_t, UserBanner> banners;
    std::unordered_map<uint32_t, uint32_t> banner_versions;
    std::vector<uint32_t> banner_request_queue;
    std::vector<PendingBanner> pending_banner_images;
    bool banner_upload_pending = false;
    bool banner_prune_due = false;
    bool avatar_upload_pending = false;
    bool avatar_upload_is_removal = false;
    int64_t avatar_upload_started_at = 0;
    std::vector<PendingAvatar> pending_avatar_images;
    // Per user, the content hash of a picture that was refused or would not decode: the same
    // bytes are neither decoded, logged nor asked for again.
    std::unordered_map<uint32_t, uint64_t> avatar_refused;
};

}  // namespace quarn::client
