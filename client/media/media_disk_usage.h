// What the media cache holds on disk, counted and cleared on the cache's own pool, for the
// settings window. A least form until the media store counts and enforces its size itself.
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

// Starts a count; `out` is filled on the owner's thread once the cache's jobs are drained.
void refresh_disk_usage(MediaCache& cache, const std::shared_ptr<MediaDiskUsage>& out);
// Deletes the current server's folder, or every folder; a count follows into `out` when given.
void clear_disk_cache(MediaCache& cache, bool all, const std::shared_ptr<MediaDiskUsage>& out = nullptr);

}  // namespace quarn::client
