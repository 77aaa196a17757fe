// Custom emoji, the GIF library, the server icon and banner, and the branding upload answers.
#include <cstdio>

#include "client/state/app_state.h"

namespace quarn::client {

void AppState::on_custom_emoji_list_res(BinaryReader& r) {
    CustomEmojiListResponse m;
    if (!deserialize(r, m)) return;
    std::printf("[State] Loaded %zu custom emojis\n", m.emojis.size());
    custom_emoji = std::move(m.emojis);
    // Also for an empty list: the atlas then drops every custom emoji.
    custom_emoji_stale = true;
}

void AppState::on_gif_library_list_response(BinaryReader& r) {
    GifLibraryListResponse m;
    if (!deserialize(r, m)) return;
    gif_library = std::move(m.entries);
    gif_library_can_manage = m.can_manage;
    gif_library_loaded = true;
}

void AppState::on_gif_library_updated_broadcast(BinaryReader& r) {
    GifLibraryUpdatedBroadcast m;
    if (!deserialize(r, m)) return;
    gif_library_stale = true;
}

void AppState::on_server_icon_broadcast(BinaryReader& r) {
    ServerIconBroadcast m;
    if (!deserialize(r, m)) return;
    server_icon_bytes = std::move(m.image_data);
}

void AppState::on_server_banner_broadcast(BinaryReader& r) {
    ServerBannerBroadcast m;
    if (!deserialize(r, m)) return;
    server_banner_bytes = std::move(m.image_data);
}

// The new images reach every client through the broadcasts; the answers only set the status.

void AppState::on_server_icon_upload_res(BinaryReader& r) {
    ServerIconUploadResponse m;
    if (!deserialize(r, m)) return;
    branding_upload_status = m.success ? "Server icon updated." : "Icon upload failed: " + m.error;
}

void AppState::on_server_banner_upload_res(BinaryReader& r) {
    ServerBannerUploadResponse m;
    if (!deserialize(r, m)) return;
    branding_upload_status = m.success ? "Server banner updated." : "Banner upload failed: " + m.error;
}

void AppState::on_role_icon_upload_res(BinaryReader& r) {
    RoleIconUploadResponse m;
    if (!deserialize(r, m)) return;
    branding_upload_status = m.success ? "Role icon updated." : "Role icon failed: " + m.error;
}

}  // namespace quarn::client
