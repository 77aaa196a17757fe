#include "client/media/media_disk_usage.h"

#include <filesystem>
#include <string>

#include "client/media/media_cache.h"

namespace quarn::client {

namespace {
namespace fs = std::filesystem;

uint64_t folder_bytes(const fs::path& dir) {
    uint64_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2)) n += it->file_size(e2);
    }
    return n;
}

MediaDiskUsage count(const std::string& root, const std::string& server) {
    MediaDiskUsage u;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
        const uint64_t bytes = folder_bytes(it->path());
        ++u.server_folders;
        u.total_bytes += bytes;
        if (fs::path(server).lexically_normal() == it->path().lexically_normal()) u.server_bytes = bytes;
    }
    u.done = true;
    return u;
}
}  // namespace

void refresh_disk_usage(MediaCache& cache, const std::shared_ptr<MediaDiskUsage>& out) {
    if (!out) return;
    out->done = false;
    auto result = std::make_shared<MediaDiskUsage>();
    const std::string root = cache.cache_dir(), server = cache.folder();
    cache.run_job([result, root, server] { *result = count(root, server); }, [result, out] { *out = *result; });
}

void clear_disk_cache(MediaCache& cache, bool all, const std::shared_ptr<MediaDiskUsage>& out) {
    const std::string root = cache.cache_dir(), server = cache.folder();
    if (root.empty()) return;
    auto result = std::make_shared<MediaDiskUsage>();
    cache.run_job(
        [=] {
            std::error_code ec;
            if (all) {
                for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                    std::error_code e2;
                    if (it->is_directory(e2) && !it->is_symlink(e2)) fs::remove_all(it->path(), e2);
                }
            } else if (server != root) {
                fs::remove_all(server, ec);
            }
            *result = count(root, server);
        },
        [result, out] {
            if (out) *out = *result;
        });
}

}  // namespace quarn::client
