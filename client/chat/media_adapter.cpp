/*
 * Translates between the message views and the media cache held in AppState, so that the views
 * handle plain values and ids. media_entry copies one cache entry into a MediaEntry, media_state
 * reads just its state, and the request, play and byte functions pass the id on to the cache. Id 0
 * means no media: they then return an empty result or do nothing. media_thumbnail_texture works
 * without an id, turning bytes carried by the message into a texture.
 */
#include "client/chat/media_adapter.h"


#include <cstdlib>

#include "client/app/network_client.h"
#include "client/media/image_decoder.h"
#include "client/media/media_player.h"
#include "client/state/app_state.h"
#include "core/message_type.h"

namespace quarn::client {

// A look at an entry counts as a use of it (the cache's eviction order), hence the casts.
MediaEntry media_entry(const AppState& state, uint64_t id) {
    MediaEntry e;
    const CachedMedia* m = id ? const_cast<MediaCache&>(state.media_cache).get(id) : nullptr;
    if (!m) return e;
    e.exists = true;
    e.state = m->state;
    e.file_name = m->name;
    e.total = m->total_size;
    e.received = m->received;
    e.width = m->width;
    e.height = m->height;
    e.animated = m->animated;
    e.video = m->is_video || m->mime.rfind("video/", 0) == 0;
    e.audio = m->is_audio || m->mime.rfind("audio/", 0) == 0;
    e.texture = m->texture ? m->texture : m->thumb_texture;
    // Points into the cache's own entry instead of copying the frames.
    if (m->animated && !m->anim.empty()) e.anim = &m->anim;
    // Until the full texture exists the thumbnail stands in, and its size must come along so that
    // picture and proportions agree.
    if (!m->texture && m->thumb_texture) {
        e.width = m->thumb_width;
        e.height = m->thumb_height;
    }
    return e;
}

int media_state(const AppState& state, uint64_t id) { return id ? state.media_cache.get_state(id) : MediaState::NotLoaded; }

void media_request_download(AppState& state, NetworkClient& net, uint64_t id) {
    if (id != 0) state.media_cache.request_download(id, net);
}

void media_want_download(AppState& state, NetworkClient& net, uint64_t id) {
    if (id != 0) state.media_cache.want_download(id, net);
}

MediaPlayer* media_player_of(AppState& state, uint64_t id) {
    MediaPlayer* p = state.media_cache.get_active_player();
    if (!p || id == 0 || state.media_cache.active_media_id != id) return nullptr;
    const int32_t s = p->get_state();
    return s == playback::kPlaying || s == playback::kPaused ? p : nullptr;
}

void media_play_video(AppState& state, uint64_t id) {
    if (id != 0) state.media_cache.play_video(id);
}

uint64_t media_thumbnail_texture(AppState& state, const std::vector<uint8_t>& bytes, int& width, int& height) {
    width = height = 0;
    // The decoder takes the length as an int, so larger inputs are turned away before the cast.
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return 0;
    int channels = 0;
    uint8_t* rgba = load_image_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!rgba) {
        width = height = 0;
        return 0;
    }
    const uint64_t t = state.texture_manager.create(rgba, width, height);
    // The decoded pixels belong to this function, which frees them once the texture is created.
    std::free(rgba);
    return t;
}

std::vector<uint8_t> media_file_bytes(const AppState& state, uint64_t id) {
    return id ? const_cast<MediaCache&>(state.media_cache).get_raw_file_data(id) : std::vector<uint8_t>{};
}

}  // namespace quarn::client
