// Media by 64-bit id: downloads, the disk and memory caches and the textures made from them.
// Constructed without touching the disk; its folder is set after start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/records_media.h"
#include "core/work_pool.h"

namespace quarn::client {

class TextureManager;

class MediaCache {
public:
    enum class State : uint8_t { None = 0, Requested = 1, Downloading = 2, Stored = 3, Ready = 4, Failed = 5 };

    struct Item {
        State state = State::None;
        std::string mime_type;
        std::string file_name;
        uint64_t total_size = 0;
        bool encrypted = false;
        uint64_t received = 0;
        int64_t last_activity_ms = 0;
        std::vector<uint8_t> data;
        std::string error;
    };

    // A finished download waiting for the store-and-decode step, with the key that opens it.
    struct FinishedDownload {
        uint64_t media_id = 0;
        std::vector<uint8_t> data;
        std::vector<uint8_t> key;  // empty for an item stored in the clear
    };

    static constexpr uint64_t kMaxDownloadSize = 1073741824;  // 1 GiB
    static constexpr uint64_t kMaxReserve = 8u * 1024u * 1024u;

    MediaCache();
    ~MediaCache();
    MediaCache(MediaCache&&) noexcept;
    MediaCache& operator=(MediaCache&&) noexcept;

    // Remembers the 32-byte key that opens the item's sealed bytes; a later call replaces it.
    void set_decryption_key(uint64_t media_id, const std::vector<uint8_t>& key);
    // The key given for the item, or null.
    const std::vector<uint8_t>* decryption_key(uint64_t media_id) const;

    // The request side notes each download it asks the server for; starts for anything else are ignored.
    void note_requested(uint64_t media_id);
    bool is_requested(uint64_t media_id) const { return requested_.count(media_id) != 0; }

    void handle_download_start(const MediaDownloadStart& m);
    void handle_download_chunk(const MediaDownloadChunk& m);
    void handle_download_complete(const MediaDownloadComplete& m);
    void mark_failed(uint64_t media_id, const std::string& reason);

    const Item* item(uint64_t media_id) const;
    // Downloads complete since the last call, for the store-and-decode step of the media pump.
    std::vector<FinishedDownload> take_finished();

    // Runs a job on the cache's own pool (2 threads, 512 pending), or at once on the calling
    // thread when the pool refuses it.
    void run_job(WorkPool::Task job, WorkPool::Task completion);
    // Completions of pool jobs, on the owner's thread.
    void drain_jobs();

    // The folder under which the cache keeps its files; nothing is written here until media is stored.
    void set_cache_dir(const std::string& dir) { cache_dir_ = dir; }
    // Selects the per-server part of the cache by a text (a key fingerprint, or "host:port").
    void set_server_scope(const std::string& scope) { server_scope_ = scope; }
    const std::string& cache_dir() const { return cache_dir_; }
    const std::string& server_scope() const { return server_scope_; }
    // The cache dir and, once scoped, a sub-folder named after the scope (unsafe bytes as '_').
    std::string folder() const;

    void set_texture_manager(TextureManager* manager) { texture_manager_ = manager; }
    TextureManager* texture_manager() const { return texture_manager_; }

private:
    std::unordered_map<uint64_t, std::vector<uint8_t>> keys_;
    std::unordered_set<uint64_t> requested_;
    std::unordered_map<uint64_t, Item> items_;
    std::vector<FinishedDownload> finished_;
    std::unique_ptr<WorkPool> pool_;
    TextureManager* texture_manager_ = nullptr;
    std::string cache_dir_;
    std::string server_scope_;
};

}  // namespace quarn::client
