// What the media cache holds on disk, for the settings window: the cache counts and clears on
// its own pool, and its answers arrive with the media pump.
#pragma once

#include <cstdint>
#include <memory>

namespace quarn::client {

class MediaCache;

struct MediaDiskUsage {
    uint64_t total_bytes = 0;   // every server folder
    uint64_t server_bytes = 0;  // the current server's folder
    int server_folders = 0;
    bool done = false;
};

// Copies the cache's last count into `out` (done once the count has arrived).
void sync_disk_usage(const MediaCache& cache, MediaDiskUsage& out);
// Starts a count; `out` follows with sync_disk_usage.
void refresh_disk_usage(MediaCache& cache, const std::shared_ptr<MediaDiskUsage>& out);
// Deletes the current server's folder, or every folder; a count follows into `out` when given.
void clear_disk_cache(MediaCache& cache, bool all, const std::shared_ptr<MediaDiskUsage>& out = nullptr);

}  // namespace quarn::client
