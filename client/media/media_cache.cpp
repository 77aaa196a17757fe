// The download road: wanting and requesting, the server's replies, time-outs, cancelling,
// keys, acknowledgements and clearing.
#include "client/media/media_cache.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <filesystem>

#include "client/app/network_client.h"
#include "client/media/image_decoder.h"
#include "client/media/media_player.h"
#include "core/log.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

template <typename T>
void send_record(NetworkClient& net, MessageType type, const T& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

}  // namespace

MediaCache::MediaCache() = default;

MediaCache::~MediaCache() {
    // The decoder's thread first, then the player, the pool's threads last.
    image_decoder.reset();
    if (player) player->close();
    player.reset();
}

// Starts from default members and lets the assignment do the work, so a new field has to be added
// in one place only.
MediaCache::MediaCache(MediaCache&& other) noexcept { *this = std::move(other); }
MediaCache& MediaCache::operator=(MediaCache&& other) noexcept {
    if (this != &other) {
        // This cache's own decoder, player and pool are stopped before the state they work with is
        // replaced. The pool is not taken over from the other cache, so this one is left without
        // one, which busy() allows for.
        image_decoder.reset();
        if (player) player->close();
        player.reset();
        pool.reset();
        disk_limit = other.disk_limit;
        disk_usage = other.disk_usage;
        disk_usage_known = other.disk_usage_known;
        wanted = std::move(other.wanted);
        unwanted_grace_ms = other.unwanted_grace_ms;
        last_limit_check_ms = other.last_limit_check_ms;
        use_counter = other.use_counter;
        texture_manager = other.texture_manager;
        hash_files = other.hash_files;
        base_dir = std::move(other.base_dir);
        scope_dir = std::move(other.scope_dir);
        bytes_since_trim = other.bytes_since_trim;
        entries = std::move(other.entries);
        requested = std::move(other.requested);
        request_times_ = std::move(other.request_times_);
        decode_queue = std::move(other.decode_queue);
        keys = std::move(other.keys);
        pending_acks = std::move(other.pending_acks);
        active_media_id = other.active_media_id;
        clock = std::move(other.clock);
        scope_ = std::move(other.scope_);
        play_after_load_ = other.play_after_load_;
        // Jobs of the other cache still hold its address: its pool goes with it, unrun.
        other.pool.reset();
        player = std::move(other.player);
        image_decoder = std::move(other.image_decoder);
    }
    return *this;
}

// Time stamps and time-outs in the cache go through here, so a clock function that is set replaces
// the system time for all of them together.
int64_t MediaCache::now() const { return clock ? clock() : now_ms(); }

// Both paths need a chosen scope_dir; with an empty one, id 42 would become "/42.bin" at the root
// of the file system.
std::string MediaCache::bin_path(uint64_t id) const { return scope_dir + "/" + std::to_string(id) + ".bin"; }
std::string MediaCache::meta_path(uint64_t id) const { return scope_dir + "/" + std::to_string(id) + ".meta"; }

// ---------------------------------------------------------------------------
// Queries

CachedMedia* MediaCache::get(uint64_t id) {
    // The pointer refers to the entry inside the map, so it must not be kept across
    // cancel_unwanted or clear_memory, which erase entries. A lookup here also counts as a use and
    // refreshes both use marks; get_state and is_cached leave them alone.
    auto it = entries.find(id);
    if (it == entries.end()) return nullptr;
    it->second.last_use_tick = ++use_counter;
    it->second.last_use_ms = now();
    return &it->second;
}

int32_t MediaCache::get_state(uint64_t id) const {
    auto it = entries.find(id);
    return it == entries.end() ? MediaState::NotLoaded : it->second.state;
}

bool MediaCache::is_cached(uint64_t id) const { return get_state(id) == MediaState::Ready; }

// Null both for an unknown id and for an entry whose hash has not been filled in.
const std::vector<uint8_t>* MediaCache::file_sha256(uint64_t id) const {
    auto it = entries.find(id);
    return it == entries.end() || it->second.sha256.empty() ? nullptr : &it->second.sha256;
}

// Bytes held in memory win over the .bin file. The result is a copy, and it is empty when there is
// no entry data and the file is missing, empty or unreadable.
std::vector<uint8_t> MediaCache::get_raw_file_data(uint64_t id) {
    auto it = entries.find(id);
    if (it != entries.end() && !it->second.data.empty()) return it->second.data;
    if (scope_dir.empty()) return {};
    // Opened at the end so that tellg gives the file size; the seek back to 0 has to come before
    // the read.
    std::ifstream in(bin_path(id), std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

// Counts pool jobs and decoder work only; a download still arriving from the server does not make
// the cache busy.
bool MediaCache::busy() const {
    if (pool && pool->in_flight() != 0) return true;
    return image_decoder && image_decoder->pending() != 0;
}

// ---------------------------------------------------------------------------
// Requests

void MediaCache::want_download(uint64_t id, NetworkClient& net) {
    if (id == 0) return;
    if (requested.count(id)) {
        // Refreshes the mark only if there is one. An id asked for through request_download has
        // none, and must not gain one here, or cancel_unwanted could cancel it.
        if (auto it = wanted.find(id); it != wanted.end()) it->second = now();
        return;
    }
    wanted[id] = now();
    request_download(id, net);
    // request_download has just erased the mark, so it is set again afterwards; without it the
    // download could never be cancelled as unwanted.
    wanted[id] = now();
}

void MediaCache::request_download(uint64_t id, NetworkClient& net) {
    if (id == 0) return;
    // A direct request outranks a mere want: cancel_unwanted walks only the wanted map, so
    // dropping the mark protects this download from it.
    wanted.erase(id);
    if (requested.count(id)) return;
    // Returns before the id enters requested, so a later call can try again once the folder is
    // known.
    if (!base_dir.empty() && scope_dir.empty()) return;  // the server's folder is not chosen yet
    requested.insert(id);
    if (load_from_disk(id)) return;
    // Only requests that really go to the server get a time here, and check_timeouts uses it until
    // the reply starts.
    request_times_[id] = now();
    send_record(net, MessageType::MediaDownloadRequest, MediaDownloadRequest{id});
}

// ---------------------------------------------------------------------------
// Server replies

void MediaCache::handle_download_start(const MediaDownloadStart& s) {
    if (s.size > kMaxDownloadSize) {
        mark_failed(s.media_id, "File too large");
        return;
    }
    // A late start for a download that was cancelled or has failed is dropped here, so it does not
    // bring the entry back.
    if (!requested.count(s.media_id)) return;
    auto found = entries.find(s.media_id);
    // A repeated start while the first copy is being stored would have two jobs write one file.
    if (found != entries.end() && found->second.state == MediaState::Processing) return;
    // From here on the time-out is measured from last_progress_ms instead of the time of the
    // request.
    request_times_.erase(s.media_id);
    if (player && s.media_id == active_media_id) stop_video();
    CachedMedia& e = entries[s.media_id];
    e.id = s.media_id;
    e.state = MediaState::Downloading;
    e.mime = s.mime_type;
    e.name = s.file_name;
    e.total_size = s.size;
    e.received = 0;
    e.last_progress_ms = now();
    e.encrypted = s.encrypted;
    e.data.clear();
    // The declared size is only the server's word, so no more than kMaxReserve is set aside at
    // once; a larger file grows the buffer as chunks arrive.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(s.size, kMaxReserve));
    if (e.data.capacity() < want) {
        std::vector<uint8_t> fresh;
        fresh.reserve(want);
        e.data.swap(fresh);
    }
}

void MediaCache::handle_download_chunk(const MediaDownloadChunk& c) {
    auto it = entries.find(c.media_id);
    if (it == entries.end() || it->second.state != MediaState::Downloading) return;
    CachedMedia& e = it->second;
    // The inner min keeps the subtraction from wrapping below zero. With 1000 bytes declared and
    // 900 received, a chunk of 100 is taken and one of 101 fails the download.
    if (c.data.size() > static_cast<uint64_t>(e.total_size) - std::min(e.received, e.total_size)) {
        mark_failed(c.media_id, "Server sent more data than declared");
        return;
    }
    e.data.insert(e.data.end(), c.data.begin(), c.data.end());
    e.received += static_cast<uint32_t>(c.data.size());
    e.last_progress_ms = now();
}

// The server's encrypted flag and the presence of a key must agree; either one without the other
// fails the download before anything is stored.
void MediaCache::handle_download_complete(const MediaDownloadComplete& c) {
    auto it = entries.find(c.media_id);
    if (it == entries.end() || it->second.state != MediaState::Downloading) return;
    CachedMedia& e = it->second;
    std::vector<uint8_t> key;
    auto k = keys.find(c.media_id);
    if (e.encrypted) {
        if (k == keys.end()) {
            mark_failed(c.media_id, "No decryption key available");
            return;
        }
        // The key leaves the map with this download, so fetching the same sealed file again needs
        // another set_decryption_key.
        key = std::move(k->second);
        keys.erase(k);
    } else if (k != keys.end()) {
        // The message said the file is sealed; bytes the server calls plain are not what was sent.
        keys.erase(k);
        mark_failed(c.media_id, "Decryption failed");
        return;
    }
    std::vector<uint8_t> bytes = std::move(e.data);
    // A moved-from vector has no guaranteed content; the assignment makes it empty, which
    // get_raw_file_data relies on to turn to the file.
    e.data = {};
    store_and_decode(c.media_id, std::move(bytes), std::move(key));
}

// Creates the entry if there is none, so the error can be shown for an id that never got a start.
// Leaving requested is what lets request_download ask again.
void MediaCache::mark_failed(uint64_t id, const std::string& error) {
    CachedMedia& e = entries[id];
    e.id = id;
    e.state = MediaState::Failed;
    e.error = error;
    requested.erase(id);
    request_times_.erase(id);
    std::fprintf(stderr, "[MediaCache] Media %llu failed: %s\n", static_cast<unsigned long long>(id),
                 log::printable(error).c_str());
}

// ---------------------------------------------------------------------------
// Time-outs and cancelling

void MediaCache::check_timeouts() {
    // Two waits are covered: the first loop handles downloads that started and then stalled, the
    // second requests that got no start. The first counts from the last chunk, so a slow but
    // steady download does not time out.
    const int64_t t = now();
    for (auto& [id, e] : entries) {
        if (e.state != MediaState::Downloading || e.last_progress_ms <= 0) continue;
        if (t - e.last_progress_ms <= kDownloadTimeoutMs) continue;
        e.state = MediaState::Failed;
        e.error = "Download timed out";
        requested.erase(id);
        std::fprintf(stderr, "[MediaCache] Media %llu download timed out\n", static_cast<unsigned long long>(id));
    }
    // A request the server never answered would otherwise stay requested, and never asked again.
    for (auto it = request_times_.begin(); it != request_times_.end();) {
        const uint64_t id = it->first;
        // The timer goes once the id is no longer requested or its entry shows progress. Failed,
        // NotLoaded and OnDisk may be left from before this request, so they do not count as an
        // answer. The count test keeps operator[] from creating an entry.
        if (!requested.count(id) || (entries.count(id) && entries[id].state != MediaState::Failed &&
                                          entries[id].state != MediaState::NotLoaded &&
                                          entries[id].state != MediaState::OnDisk)) {
            it = request_times_.erase(it);
            continue;
        }
        if (t - it->second <= kDownloadTimeoutMs) {
            ++it;
            continue;
        }
        it = request_times_.erase(it);
        requested.erase(id);
        CachedMedia& e = entries[id];
        e.id = id;
        e.state = MediaState::Failed;
        e.error = "Download timed out";
        std::fprintf(stderr, "[MediaCache] Media %llu download timed out\n", static_cast<unsigned long long>(id));
    }
}

// A wanted download lives only as long as want_download is called again within unwanted_grace_ms.
// The cheap exits come first: ids no longer requested, and entries already past downloading, only
// lose their mark.
void MediaCache::cancel_unwanted(NetworkClient& net) {
    const int64_t t = now();
    for (auto it = wanted.begin(); it != wanted.end();) {
        const uint64_t id = it->first;
        if (!requested.count(id)) {
            it = wanted.erase(it);
            continue;
        }
        auto e = entries.find(id);
        if (e != entries.end() && e->second.state != MediaState::Downloading && e->second.state != MediaState::NotLoaded) {
            it = wanted.erase(it);
            continue;
        }
        if (t - it->second < unwanted_grace_ms) {
            ++it;
            continue;
        }
        // A download that is about three quarters done is left to finish: with 1000 bytes in
        // total, 750 received is enough. Its mark is removed for good, since want_download does
        // not add one to an id already requested.
        if (e != entries.end() && e->second.total_size != 0 && e->second.received >= (e->second.total_size / 4) * 3) {
            it = wanted.erase(it);
            continue;
        }
        // Chunks still on their way after the cancel find no entry and are ignored by
        // handle_download_chunk.
        send_record(net, MessageType::MediaDownloadCancel, MediaDownloadCancel{id});
        if (e != entries.end()) entries.erase(e);
        requested.erase(id);
        request_times_.erase(id);
        it = wanted.erase(it);
    }
}

// ---------------------------------------------------------------------------
// Keys, acknowledgements and clearing

void MediaCache::set_decryption_key(uint64_t id, const std::vector<uint8_t>& key) { keys[id] = key; }

// The swap empties the list, so each acknowledgement is handed out once.
std::vector<uint64_t> MediaCache::take_pending_acks() {
    std::vector<uint64_t> out;
    out.swap(pending_acks);
    return out;
}

// The handles in the entry are not reset, so the caller has to drop the entry afterwards, as
// clear_memory does; a second call would destroy the same textures again.
void MediaCache::destroy_textures(CachedMedia& e) {
    if (!texture_manager) return;
    if (e.animated) texture_manager->destroy(e.anim);
    else if (e.texture != 0) texture_manager->destroy(e.texture);
    if (e.thumb_texture != 0) texture_manager->destroy(e.thumb_texture);
}

// Textures go before the entries, which hold the only handles used here to destroy them. Keys and
// pending acknowledgements are kept. Marks left in wanted are dropped by the next cancel_unwanted,
// unless their ids have been requested again.
void MediaCache::clear_memory() {
    if (player) player->close();
    player.reset();
    active_media_id = 0;
    for (auto& [id, e] : entries) destroy_textures(e);
    entries.clear();
    requested.clear();
    request_times_.clear();
    decode_queue.clear();
}

}  // namespace quarn::client
