// Making entries drawable: the per-frame pump, dispatch by kind, textures from finished
// decodes, video thumbnails, hashing, the one player, and the memory and texture budgets.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "client/media/image_decoder.h"
#include "client/media/media_cache.h"
#include "client/media/media_player.h"
#include "core/crypto.h"
#include "core/log.h"

namespace quarn::client {

namespace {

// One thumbnail extraction, shared by the pool job and its completion. The file bytes travel out
// of the entry in data and back again, so the job never reads the entry itself.
struct Thumb {
    std::vector<uint8_t> data;
    std::vector<uint8_t> rgba;
    int32_t width = 0;
    int32_t height = 0;
    bool ok = false;
};

// The prefix must be exactly six characters, as "image/", "video/" and "audio/" are; any other
// length never matches or compares wrongly.
bool has_prefix(const std::string& mime, const char* prefix) { return mime.size() >= 6 && mime.compare(0, 6, prefix) == 0; }

std::string shown(const std::string& name) { return log::printable(name); }

}  // namespace

// Created on first use. upload_decoded tests image_decoder directly instead of calling this, so
// polling for results does not create a decoder.
AsyncImageDecoder* MediaCache::decoder() {
    if (!image_decoder) image_decoder = std::make_unique<AsyncImageDecoder>();
    return image_decoder.get();
}

// Finished work is taken in before the limits are checked, so they see the bytes and textures that
// just arrived. At most one queued entry is dispatched per call, which spreads a long queue over
// many frames.
void MediaCache::process_pending() {
    if (pool) pool->drain();
    upload_decoded();
    const int64_t t = now();
    // With the last pass at 5000 ms, the next one runs from 6000 ms on.
    if (t - last_limit_check_ms > 999) {
        last_limit_check_ms = t;
        enforce_memory_cache_limit();
        enforce_texture_budget(t);
    }
    if (!decode_queue.empty()) {
        const uint64_t id = decode_queue.front();
        decode_queue.erase(decode_queue.begin());
        // An id whose entry has gone since it was queued is simply dropped.
        if (auto it = entries.find(id); it != entries.end()) decode_media(it->second);
    }
}

// Needs the plaintext in e.data. Files and audio become Ready at once and keep their bytes; images
// and videos go to Processing and hand their bytes away, to be finished by upload_decoded or the
// thumbnail completion.
void MediaCache::decode_media(CachedMedia& e) {
    if (e.data.empty()) {
        e.state = MediaState::Failed;
        return;
    }
    const bool image = has_prefix(e.mime, "image/");
    const bool video = has_prefix(e.mime, "video/");
    const bool audio = has_prefix(e.mime, "audio/");
    // Must come before the video branch moves the bytes out, because without a disk copy the hash
    // is taken from e.data. Images are left out since their decode request carries compute_hash
    // itself.
    if (hash_files && e.sha256.empty() && !image) hash_in_background(e);
    if (!image && !video && !audio) {
        e.is_file = true;
        e.state = MediaState::Ready;
        std::printf("[Media] File ready: %s (%u bytes)\n", shown(e.name).c_str(), e.total_size);
        return;
    }
    if (audio) {
        e.is_audio = true;
        e.state = MediaState::Ready;
        std::printf("[Media] Audio ready: %s (%u bytes)\n", shown(e.name).c_str(), e.total_size);
        return;
    }
    // Only pictures and videos need textures, so this test stands after the file and audio
    // branches.
    if (!texture_manager) {
        e.state = MediaState::Failed;
        return;
    }
    const uint64_t id = e.id;
    if (video) {
        e.is_video = true;
        e.state = MediaState::Processing;
        auto thumb = std::make_shared<Thumb>();
        thumb->data = std::move(e.data);
        // While the job holds the bytes the entry is empty, so the memory limit neither counts nor
        // evicts them.
        e.data = {};
        run_job(
            [thumb] {
                thumb->ok = MediaPlayer::extract_thumbnail_rgba(thumb->data.data(), thumb->data.size(), thumb->rgba,
                                                                thumb->width, thumb->height);
            },
            [this, thumb, id] {
                auto it = entries.find(id);
                // The entry is looked up again by id because it may have been removed or changed
                // state while the job ran; a late result is then discarded.
                if (it == entries.end() || it->second.state != MediaState::Processing) return;
                CachedMedia& v = it->second;
                // The bytes come back whether or not a thumbnail was found.
                v.data = std::move(thumb->data);
                // A thumbnail from an earlier decode is kept instead of being created twice, and
                // it is enough to make the entry Ready below.
                if (thumb->ok && texture_manager && v.thumb_texture == 0) {
                    v.thumb_texture = texture_manager->create(thumb->rgba.data(), thumb->width, thumb->height);
                    if (v.thumb_texture) {
                        v.thumb_width = thumb->width;
                        v.thumb_height = thumb->height;
                    }
                }
                if (v.thumb_texture) {
                    v.state = MediaState::Ready;
                    std::printf("[Media] Video ready: %s (%dx%d)\n", shown(v.name).c_str(), v.thumb_width, v.thumb_height);
                } else {
                    v.state = MediaState::Failed;
                    std::fprintf(stderr, "[Media] Failed to extract video thumbnail: %s\n", shown(v.name).c_str());
                }
            });
        return;
    }
    e.state = MediaState::Processing;
    AsyncImageDecoder::Request r;
    r.id = id;
    r.bytes = std::move(e.data);
    e.data = {};
    // Only the exact type "image/gif" is requested as animated; every other image type is treated
    // as a still with the larger side limit.
    r.animated = e.mime == "image/gif";
    r.decode_pixels = true;
    r.compute_hash = hash_files && e.sha256.empty();
    r.max_side = r.animated ? kAnimationMaxSide : kStillMaxSide;
    // Without a disk copy the bytes are what dropped frames are decoded again from: spooled to
    // the cache folder.
    if (r.animated && get_disk_path(id).empty()) {
        r.keep_source = true;
        r.spool_dir = base_dir;
    }
    decoder()->submit(std::move(r));
}

void MediaCache::upload_decoded() {
    if (!image_decoder || !texture_manager) return;
    for (AsyncImageDecoder::Result& r : image_decoder->take_done(2)) {
        auto it = entries.find(r.id);
        if (it == entries.end()) continue;
        CachedMedia& e = it->second;
        // Stored before the state test, so a hash-only result reaches an entry that is already
        // Ready.
        if (!r.sha256.empty()) e.sha256 = std::move(r.sha256);
        if (r.hash_only) continue;
        if (e.state != MediaState::Processing) continue;
        // Not a decode failure: the entry goes back to NotLoaded and its id leaves requested, so
        // it is not left marked as already asked for.
        if (r.file_missing) {
            e.state = MediaState::NotLoaded;
            requested.erase(r.id);
            continue;
        }
        if (!r.ok) {
            std::fprintf(stderr, "[Media] Failed to decode %s: %s\n", shown(e.name).c_str(), r.error.c_str());
            e.state = MediaState::Failed;
            continue;
        }
        // The texture size below is four bytes per pixel, widened to 64 bits before multiplying. A
        // 4096x4096 still costs 67108864 bytes, so four of them exactly fill kTextureLimit and a
        // fifth goes over.
        e.width = r.width;
        e.height = r.height;
        // An animation's frames after the first are under the texture manager's frame budget.
        e.texture_bytes = static_cast<uint64_t>(r.width) * static_cast<uint64_t>(r.height) * 4;
        e.last_use_ms = now();
        // A GIF with a single frame ends up here too and is held as a plain still.
        if (r.frame_count <= 1) {
            e.texture = texture_manager->create(r.pixels.get(), r.width, r.height);
            e.animated = false;
            std::printf("[Media] Decoded image: %s (%dx%d)\n", shown(e.name).c_str(), r.width, r.height);
        } else {
            AnimationSource source;
            source.path = get_disk_path(e.id);
            // The disk copy is looked up again now, not remembered from the request; the spooled
            // or shared bytes are used only when there is none.
            if (source.path.empty()) {
                source.spooled = std::move(r.spooled);
                source.bytes = std::move(r.shared_bytes);
            }
            source.max_side = kAnimationMaxSide;
            e.anim = texture_manager->create_animated(r.pixels.get(), r.width, r.height, r.delays_ms.data(), r.frame_count,
                                                      std::move(source), r.source_width, r.source_height);
            e.animated = true;
            e.texture = e.anim.first();
            // Laid out at the picture's own size, whatever size its frames are held at.
            e.width = r.source_width;
            e.height = r.source_height;
            std::printf("[Media] Decoded animated GIF: %s (%dx%d, %d frames, held at %dx%d)\n", shown(e.name).c_str(),
                        r.source_width, r.source_height, r.frame_count, r.width, r.height);
        }
        e.state = e.texture != 0 ? MediaState::Ready : MediaState::Failed;
    }
}

// With a disk copy the decoder hashes the file and upload_decoded stores the result later. Without
// one the hash is computed right here on the calling thread, so e.data must still be filled.
void MediaCache::hash_in_background(CachedMedia& e) {
    const std::string path = get_disk_path(e.id);
    if (path.empty()) {
        e.sha256 = crypto::sha256(e.data.data(), e.data.size());
        return;
    }
    AsyncImageDecoder::Request r;
    r.id = e.id;
    r.path = path;
    r.decode_pixels = false;
    r.compute_hash = true;
    decoder()->submit(std::move(r));
}

// ---------------------------------------------------------------------------
// Playback

void MediaCache::play_video(uint64_t id) {
    // The current player goes first, whatever follows: a call with an unknown id, or one that is
    // neither video nor audio, just ends playback.
    if (player) player->close();
    player.reset();
    active_media_id = 0;
    auto it = entries.find(id);
    if (it == entries.end() || !(it->second.is_video || it->second.is_audio)) return;
    CachedMedia& e = it->second;
    if (e.data.empty()) {
        // Evicted bytes come back from the disk copy, off the main thread, and then play.
        const std::string path = get_disk_path(id);
        if (path.empty()) return;
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        play_after_load_ = id;
        run_job(
            [bytes, path] {
                std::ifstream f(path, std::ios::binary | std::ios::ate);
                if (!f) return;
                const std::streamoff n = f.tellg();
                // An empty file or a failed size query leaves bytes empty, which the completion
                // reads as failure.
                if (n <= 0) return;
                f.seekg(0);
                bytes->resize(static_cast<size_t>(n));
                // A short read is cleared so that a truncated file is never played.
                if (!f.read(reinterpret_cast<char*>(bytes->data()), n)) bytes->clear();
            },
            [this, bytes, id] {
                // Only the latest waiting request plays. If A is asked for and then B, A's
                // completion finds B's id here and returns.
                if (play_after_load_ != id) return;
                play_after_load_ = 0;
                auto found = entries.find(id);
                if (bytes->empty() || found == entries.end() || !found->second.data.empty()) return;
                found->second.data = std::move(*bytes);
                // This second call finds the data filled and takes the direct path below, so it
                // does not load again.
                play_video(id);
            });
        return;
    }
    play_after_load_ = 0;
    player = std::make_unique<MediaPlayer>();
    if (player->open_from_memory(e.data.data(), e.data.size(), texture_manager)) {
        // Set only once opening has succeeded. Both budget passes use this id to leave the playing
        // entry alone.
        active_media_id = id;
        player->play();
    } else {
        std::fprintf(stderr, "[MediaCache] Failed to open video for playback\n");
        player.reset();
    }
}

void MediaCache::stop_video() {
    if (player) player->close();
    player.reset();
    active_media_id = 0;
}

void MediaCache::update_video() {
    if (!player) return;
    player->update();
    // Does the same teardown as stop_video; with active_media_id back at 0, the entry's bytes can
    // be evicted again.
    if (player->get_state() == 3) {
        player->close();
        player.reset();
        active_media_id = 0;
    }
}

// ---------------------------------------------------------------------------
// Budgets

std::vector<uint64_t> pick_textures_to_release(std::vector<TextureUse> uses, int64_t now, const TextureBudget& budget) {
    std::vector<uint64_t> out;
    if (uses.empty()) return out;
    uint64_t total = 0;
    for (const TextureUse& u : uses) total += u.bytes;
    // Oldest first, which the early break below depends on.
    std::sort(uses.begin(), uses.end(), [](const TextureUse& a, const TextureUse& b) { return a.last_use_ms < b.last_use_ms; });
    for (const TextureUse& u : uses) {
        // Still counted in the total, so a texture that must stay can push others out.
        if (!u.releasable) continue;
        const int64_t idle = now - u.last_use_ms;
        if (idle < budget.min_idle_ms) continue;
        // Later uses are idle no longer than this one, so none of them can qualify either. With
        // limits 100 bytes, 5000 ms and 600000 ms, take 60 bytes idle 700000 ms, 50 idle 8000 and
        // 40 idle 6000. The total of 150 drops to 90 after the first, and the second stops the
        // loop.
        if (total <= budget.max_bytes && idle < budget.max_idle_ms) break;
        out.push_back(u.id);
        // The minimum keeps the unsigned total from wrapping below zero.
        total -= std::min(u.bytes, total);
    }
    return out;
}

void MediaCache::enforce_memory_cache_limit() {
    uint64_t total = 0;
    // Capacity, not size, because reserved space is memory held as well.
    for (const auto& [id, e] : entries) total += e.data.capacity();
    if (total <= kMemoryLimit) return;
    std::vector<std::pair<uint64_t, uint64_t>> candidates;  // (tick, id)
    for (const auto& [id, e] : entries) {
        if (e.data.empty() || e.state == MediaState::Downloading) continue;
        if (player && id == active_media_id) continue;
        candidates.emplace_back(e.last_use_tick, id);
    }
    // Least recently used first; equal ticks fall back to the lower id.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [tick, id] : candidates) {
        CachedMedia& e = entries[id];
        const uint64_t freed = e.data.capacity();
        // Swapping with a temporary gives the memory back, where clear() would keep the capacity.
        // State and texture are untouched, so a decoded image can still be drawn.
        std::vector<uint8_t>().swap(e.data);
        std::printf("[Media] Evicted %u bytes from media %llu (LRU)\n", static_cast<uint32_t>(freed),
                    static_cast<unsigned long long>(id));
        total -= std::min(freed, total);
        if (total <= kMemoryLimit) break;
    }
}

void MediaCache::enforce_texture_budget(int64_t t) {
    std::vector<TextureUse> uses;
    for (const auto& [id, e] : entries) {
        // texture_bytes is set by upload_decoded alone, so video thumbnails are not part of this
        // budget.
        if (e.state != MediaState::Ready || e.texture_bytes == 0) continue;
        uses.push_back(TextureUse{id, e.texture_bytes, e.last_use_ms, !e.is_video && id != active_media_id});
    }
    if (uses.empty()) return;
    for (uint64_t id : pick_textures_to_release(std::move(uses), t, TextureBudget{kTextureLimit, 5000, 600000})) {
        auto it = entries.find(id);
        // release_texture puts the entry in OnDisk, which needs a file to load from; without one
        // the texture stays.
        if (it == entries.end() || get_disk_path(id).empty()) continue;
        std::printf("[Media] Released texture of media %llu (%llu KB, out of view)\n", static_cast<unsigned long long>(id),
                    static_cast<unsigned long long>(it->second.texture_bytes / 1024));
        release_texture(it->second);
    }
}

void MediaCache::release_texture(CachedMedia& e) {
    if (texture_manager) {
        // For an animation e.texture is only a copy of anim.first(), so it must not be destroyed a
        // second time on its own.
        if (e.animated) texture_manager->destroy(e.anim);
        else if (e.texture != 0) texture_manager->destroy(e.texture);
    }
    e.anim = AnimatedTexture{};
    e.texture = 0;
    e.animated = false;
    e.texture_bytes = 0;
    e.state = MediaState::OnDisk;
    requested.erase(e.id);
}

}  // namespace quarn::client
