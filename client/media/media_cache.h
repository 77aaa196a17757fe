// Media by 64-bit id: downloads from the server, a plaintext copy per server on disk, decoding
// off the main thread, the one player, and the memory and texture budgets. Views call get()
// and want_download() every frame and draw what the entry holds. Main thread only; the pool
// jobs and the decoder thread touch only their own records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/media/texture_manager.h"
#include "core/records_media.h"
#include "core/work_pool.h"

namespace quarn::client {

class AsyncImageDecoder;
class MediaPlayer;
class NetworkClient;

namespace MediaState {
inline constexpr int32_t NotLoaded = 0;
inline constexpr int32_t OnDisk = 1;
inline constexpr int32_t Downloading = 2;
inline constexpr int32_t Processing = 3;
inline constexpr int32_t Ready = 4;
inline constexpr int32_t Failed = 5;
}  // namespace MediaState

struct CachedMedia {
    uint64_t id = 0;
    int32_t state = MediaState::NotLoaded;
    std::string mime;
    std::string name;
    uint32_t total_size = 0;
    uint32_t received = 0;
    std::string error;
    int64_t last_progress_ms = 0;
    bool encrypted = false;
    std::vector<uint8_t> data;  // plaintext once stored; empty while a job holds it, after decoding or eviction
    std::vector<uint8_t> sha256;
    uint64_t texture = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool animated = false;
    AnimatedTexture anim;
    uint64_t last_use_tick = 0;
    uint64_t texture_bytes = 0;
    int64_t last_use_ms = 0;
    bool is_file = false;
    bool is_audio = false;
    bool is_video = false;
    uint64_t thumb_texture = 0;
    int32_t thumb_width = 0;
    int32_t thumb_height = 0;
};

// One candidate of the texture pass.
struct TextureUse {
    uint64_t id = 0;
    uint64_t bytes = 0;
    int64_t last_use_ms = 0;
    bool releasable = false;
};

struct TextureBudget {
    uint64_t max_bytes = 0;
    int64_t min_idle_ms = 0;
    int64_t max_idle_ms = 0;
};

// The ids to release, oldest first: every releasable use idle for max_idle_ms, and those idle
// for min_idle_ms while the total is over max_bytes.
std::vector<uint64_t> pick_textures_to_release(std::vector<TextureUse> uses, int64_t now, const TextureBudget& budget);

// "s_" and the first 8 bytes of the scope's SHA-256 in lower-case hex.
std::string media_cache_scope_name(const std::string& scope);

class MediaCache {
public:
    struct DiskUsage {
        uint64_t scope_bytes = 0;
        uint64_t total_bytes = 0;
        uint32_t server_count = 0;
    };

    static constexpr uint64_t kMaxDownloadSize = 1073741824;  // 1 GiB
    static constexpr uint64_t kMaxReserve = 8u * 1024u * 1024u;
    static constexpr uint64_t kMemoryLimit = 268435456;    // file bytes held in memory
    static constexpr uint64_t kTextureLimit = 268435456;   // GPU bytes of image textures
    static constexpr int64_t kDownloadTimeoutMs = 30000;
    static constexpr uint64_t kTrimEvery = 33554432;       // bytes written between disk limit passes
    static constexpr int32_t kStillMaxSide = 4096;
    // A chat GIF's frames at most this large (a viewer filling a big window); smaller where drawn smaller.
    static constexpr int32_t kAnimationMaxSide = 1024;

    MediaCache();
    ~MediaCache();
    MediaCache(MediaCache&&) noexcept;
    MediaCache& operator=(MediaCache&&) noexcept;

    // ---- queries
    CachedMedia* get(uint64_t id);  // counts as a use
    int32_t get_state(uint64_t id) const;
    bool is_cached(uint64_t id) const;
    const std::vector<uint8_t>* file_sha256(uint64_t id) const;
    // The bytes in memory, else the disk copy, else empty.
    std::vector<uint8_t> get_raw_file_data(uint64_t id);
    bool busy() const;

    // ---- requests from the views
    void want_download(uint64_t id, NetworkClient& net);
    void request_download(uint64_t id, NetworkClient& net);

    // ---- server replies
    void handle_download_start(const MediaDownloadStart& s);
    void handle_download_chunk(const MediaDownloadChunk& c);
    void handle_download_complete(const MediaDownloadComplete& c);
    void mark_failed(uint64_t id, const std::string& error);

    // ---- keys and acknowledgements
    void set_decryption_key(uint64_t id, const std::vector<uint8_t>& key);
    std::vector<uint64_t> take_pending_acks();

    void clear_memory();
    void check_timeouts();
    void cancel_unwanted(NetworkClient& net);

    // ---- storing and loading
    void run_job(std::function<void()> job, std::function<void()> done);
    void store_and_decode(uint64_t id, std::vector<uint8_t> bytes, std::vector<uint8_t> key);
    bool load_from_disk(uint64_t id);
    void inject_upload(uint64_t id, const std::string& mime, const std::string& name, std::vector<uint8_t> bytes);

    // ---- decoding and playback
    void process_pending();
    AsyncImageDecoder* decoder();
    void decode_media(CachedMedia& entry);
    void upload_decoded();
    void hash_in_background(CachedMedia& entry);
    void play_video(uint64_t id);
    void stop_video();
    void update_video();
    MediaPlayer* get_active_player() { return player.get(); }

    // ---- limits
    void enforce_memory_cache_limit();
    void enforce_texture_budget(int64_t now);
    void release_texture(CachedMedia& entry);

    // ---- disk
    void set_cache_dir(const std::string& dir);
    void set_server_scope(const std::string& scope);
    void index_disk_cache();
    void refresh_disk_usage();
    void set_disk_cache_limit(uint64_t bytes);
    void enforce_disk_cache_limit();
    void clear_disk_cache(bool all_servers);
    std::string get_disk_path(uint64_t id) const;
    static void trim_disk_cache(const std::string& dir, uint64_t limit);

    void set_texture_manager(TextureManager* manager) { texture_manager = manager; }
    const std::string& cache_dir() const { return base_dir; }
    const std::string& server_dir() const { return scope_dir; }
    // The scope string last given to set_server_scope.
    const std::string& server_scope() const { return scope_; }
    const std::unordered_map<uint64_t, CachedMedia>& all_entries() const { return entries; }

    std::unique_ptr<WorkPool> pool;
    uint64_t disk_limit = 1073741824;
    DiskUsage disk_usage;
    bool disk_usage_known = false;
    std::unordered_map<uint64_t, int64_t> wanted;
    int64_t unwanted_grace_ms = 1500;
    int64_t last_limit_check_ms = 0;
    uint64_t use_counter = 0;
    TextureManager* texture_manager = nullptr;
    bool hash_files = false;
    std::string base_dir;
    std::string scope_dir;
    uint64_t bytes_since_trim = 0;
    std::unordered_map<uint64_t, CachedMedia> entries;
    std::unordered_set<uint64_t> requested;
    std::vector<uint64_t> decode_queue;
    std::unordered_map<uint64_t, std::vector<uint8_t>> keys;
    std::vector<uint64_t> pending_acks;
    uint64_t active_media_id = 0;
    std::unique_ptr<MediaPlayer> player;
    std::unique_ptr<AsyncImageDecoder> image_decoder;

    // Tests replace it to drive the timers.
    std::function<int64_t()> clock;

private:
    int64_t now() const;
    std::string bin_path(uint64_t id) const;
    std::string meta_path(uint64_t id) const;
    void destroy_textures(CachedMedia& e);
    std::string scope_;
    std::unordered_map<uint64_t, int64_t> request_times_;
    uint64_t play_after_load_ = 0;  // play_video waits for this entry's bytes from disk  // asked of the server, no start yet
};

}  // namespace quarn::client
