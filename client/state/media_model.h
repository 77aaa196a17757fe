// Media, uploads, custom emoji, the GIF library, link previews and branding.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/media/pending_upload.h"
#include "client/media/texture_manager.h"
#include "core/records_emoji.h"
#include "core/records_media.h"

namespace quarn::client {

// Gathers media state as plain data with no methods, so the code that uses it must keep related
// members in step. Several lists carry flags beside them for being loaded or stale, and pictures
// are held both as bytes and as texture handles with their sizes. Link previews are spread over
// several containers with string keys, so dropping one preview means erasing its key from each of
// them.
struct MediaModel {
    struct RoleIconTexture {
        uint64_t texture = 0;
        int width = 0, height = 0;
        AnimatedTexture anim;
        // Needed because anim is held by value and so exists for a still icon too.
        bool animated = false;
    };

    struct PendingSoundboardUpload {
        uint64_t upload_key = 0;
        std::string name;
        std::string emoji;
    };

    // Each entry owns its bytes, so a queued image outlives changes to link_preview_images.
    struct LinkPreviewImage {
        std::string url;
        std::vector<uint8_t> image;
    };

    std::vector<GifLibraryEntry> gif_library;
    bool gif_library_can_manage = false;
    // An empty gif_library alone can't tell a library with no entries from one not loaded yet.
    bool gif_library_loaded = false;
    bool gif_library_stale = false;
    std::unordered_map<uint64_t, PendingUpload> pending_uploads;
    // Counting up from here gives 65,536 keys before the value wraps to 0, the default of
    // PendingSoundboardUpload::upload_key.
    uint64_t next_upload_key = 0xFFFFFFFFFFFF0000ull;
    std::vector<PendingSoundboardUpload> pending_soundboard_uploads;
    std::string soundboard_upload_status;
    // 0 always, 1 from friends and in DMs, 2 never; the policy treats 0 or less as always.
    int32_t image_autoload = 0;
    std::unordered_set<uint64_t> autoload_allowed_media;
    std::unordered_set<uint64_t> delivered_media;
    uint8_t file_whitelist_mode = 0;
    std::vector<std::string> file_whitelist;
    // Convert to bytes in 64 bits: 100 gives 104,857,600, but 4096 already overflows 32.
    uint32_t max_upload_size = 100;  // MiB
    uint32_t max_avatar_size = 256;  // KiB
    bool file_whitelist_loaded = false;
    int32_t uploads_preparing = 0;
    std::vector<PreparedUpload> prepared_uploads;
    std::vector<CustomEmojiDescriptor> custom_emoji;
    bool custom_emoji_stale = false;
    std::unordered_map<std::string, LinkPreviewData> link_previews;
    std::unordered_set<std::string> link_preview_requested;
    std::unordered_set<std::string> link_preview_failed;
    // Handles here are 32 bits wide, unlike the 64-bit ones of the role icons, server icon and
    // banner.
    std::unordered_map<std::string, uint32_t> link_preview_textures;
    std::unordered_map<std::string, std::vector<uint8_t>> link_preview_images;
    std::unordered_map<std::string, int64_t> link_preview_used_at;
    std::unordered_set<std::string> link_preview_decode_requested;
    std::vector<LinkPreviewImage> link_preview_decode_queue;
    std::vector<uint8_t> server_icon_bytes;
    uint64_t server_icon_texture = 0;
    std::vector<uint8_t> server_banner_bytes;
    uint64_t server_banner_texture = 0;
    std::unordered_map<uint32_t, RoleIconTexture> role_icons;
    bool role_icons_stale = false;
    // ---- media store: the animations and sizes of the server's pictures
    AnimatedTexture server_icon_anim;
    bool server_icon_animated = false;
    int32_t server_icon_width = 0, server_icon_height = 0;
    AnimatedTexture server_banner_anim;
    bool server_banner_animated = false;
    int32_t server_banner_width = 0, server_banner_height = 0;
    std::string branding_upload_status;
};

}  // namespace quarn::client
