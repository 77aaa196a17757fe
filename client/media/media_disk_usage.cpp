/*
 * Copies the cache's disk figures into the struct shown to the user. Refreshing and clearing start
 * in the cache and sync at once, so done may stay false until a later sync_disk_usage.
 */
#include "client/media/media_disk_usage.h"

#include "client/media/media_cache.h"

namespace quarn::client {

void sync_disk_usage(const MediaCache& cache, MediaDiskUsage& out) {
    out.done = cache.disk_usage_known;
    // Until a count is known the earlier figures stay in place.
    if (!out.done) return;
    out.total_bytes = cache.disk_usage.total_bytes;
    out.server_bytes = cache.disk_usage.scope_bytes;
    out.server_folders = static_cast<int>(cache.disk_usage.server_count);
}

void refresh_disk_usage(MediaCache& cache, const std::shared_ptr<MediaDiskUsage>& out) {
    cache.refresh_disk_usage();
    if (out) sync_disk_usage(cache, *out);
}

void clear_disk_cache(MediaCache& cache, bool all, const std::shared_ptr<MediaDiskUsage>& out) {
    cache.clear_disk_cache(all);
    if (out) sync_disk_usage(cache, *out);
}

}  // namespace quarn::client
