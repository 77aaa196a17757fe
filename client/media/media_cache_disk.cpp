// The disk side: the base folder, one folder per server, the index of cached files, usage
// figures, the shared size limit and clearing. Walks and removals run on the pool.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "client/media/media_cache.h"
#include "core/crypto.h"
#include "platform/file_replace.h"

namespace quarn::client {

namespace fs = std::filesystem;

namespace {

// What the index job learns from one .meta file. The job fills a list of these, and only its
// completion touches entries.
struct IndexEntry {
    uint64_t id = 0;
    std::string mime;
    std::string name;
    uint32_t size = 0;
};

// One .bin file together with its .meta; bytes is the sum of both, since they are removed
// together.
struct TrimEntry {
    fs::path path;
    fs::file_time_type last_write;
    uint64_t bytes = 0;
};

// The match is case-sensitive. Files with other extensions are neither counted nor removed by the
// passes that use it.
bool cache_extension(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".bin" || ext == ".meta";
}

bool digits_only(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The decimal number the stem begins with; 0 when there is none or it does not fit.
uint64_t leading_id(const std::string& stem) {
    uint64_t v = 0;
    size_t i = 0;
    for (; i < stem.size() && stem[i] >= '0' && stem[i] <= '9'; ++i) {
        const uint64_t d = static_cast<uint64_t>(stem[i] - '0');
        // Tests before multiplying, so v never wraps. At v = 1844674407370955161 a next digit of 5
        // still fits, giving UINT64_MAX, while 6 returns 0.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    return i == 0 ? 0 : v;
}

// The folders hold the user's media: only the user may list them.
void make_private_dirs(const std::string& dir) {
    std::error_code ec;
    // Errors are not reported here. The walks over these folders take error codes and simply find
    // nothing if the folder is absent.
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
}

// Only the cache files go; the folders stay in place, and a walk error ends the pass early.
void remove_cache_files(const std::string& dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (it->is_regular_file(fe) && cache_extension(it->path())) fs::remove(it->path(), fe);
    }
}

}  // namespace

std::string media_cache_scope_name(const std::string& scope) {
    const std::vector<uint8_t> d = crypto::sha256(scope.data(), scope.size());
    static const char hex[] = "0123456789abcdef";
    std::string out = "s_";
    // High half of the byte first: 0xa7 becomes "a7". The name is always 18 characters. Changing
    // this scheme would leave existing folders unmatched.
    for (size_t i = 0; i < 8; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

void MediaCache::set_cache_dir(const std::string& dir) {
    base_dir = dir;
    // No server folder is in use until set_server_scope is called again, and get_disk_path returns
    // empty until then.
    scope_dir.clear();
    if (base_dir.empty()) return;
    make_private_dirs(base_dir);
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(base_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (!it->is_regular_file(fe) || !cache_extension(it->path())) continue;
        // Only all-digit names directly in the base folder go, such as 42.bin. The walk does not
        // descend, so the server folders are untouched.
        if (!digits_only(it->path().stem().string())) continue;
        if (fs::remove(it->path(), fe)) ++removed;
    }
    if (removed > 0) std::printf("[Media] Removed %d cache files from before per-server folders\n", removed);
}

void MediaCache::set_server_scope(const std::string& scope) {
    // Remembered even without a cache folder, so server_scope() still answers.
    if (!scope.empty()) scope_ = scope;
    if (base_dir.empty() || scope.empty()) return;
    const std::string dir = base_dir + "/" + media_cache_scope_name(scope);
    if (dir == scope_dir) return;
    // Entries are keyed by id alone, so those of the previous server must be gone before the new
    // folder is indexed.
    if (!scope_dir.empty()) clear_memory();
    // Set before indexing, which copies it for the job and compares against it on completion.
    scope_dir = dir;
    make_private_dirs(scope_dir);
    index_disk_cache();
    enforce_disk_cache_limit();
}

void MediaCache::index_disk_cache() {
    if (scope_dir.empty()) return;
    auto found = std::make_shared<std::vector<IndexEntry>>();
    const std::string dir = scope_dir;
    run_job(
        [found, dir] {
            // Files may come and go here without a write of this process (eviction, clearing):
            // a kill's leftovers go now.
            platform::remove_dead_temporaries(dir);
            std::error_code ec;
            fs::directory_iterator it(dir, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                std::error_code fe;
                // The walk goes by .meta because type and name are kept there; one without its
                // .bin is skipped.
                if (!it->is_regular_file(fe) || it->path().extension().string() != ".meta") continue;
                const uint64_t id = leading_id(it->path().stem().string());
                if (id == 0) continue;
                fs::path bin = it->path();
                bin.replace_extension(".bin");
                if (!fs::exists(bin, fe) || fe) continue;
                std::ifstream in(it->path());
                if (!in) continue;
                IndexEntry e;
                e.id = id;
                // The layout is the type on the first line, the name on the second, then the size.
                // An unreadable size becomes 0 and the item is still indexed, but a missing type
                // drops it.
                std::getline(in, e.mime);
                std::getline(in, e.name);
                if (!(in >> e.size)) e.size = 0;
                if (e.mime.empty()) continue;
                found->push_back(std::move(e));
            }
        },
        [this, found, dir] {
            // The server changed while the walk ran, so these ids belong to another folder.
            if (dir != scope_dir) return;
            int count = 0;
            for (const IndexEntry& f : *found) {
                // An entry already in memory is newer than the index and is not overwritten.
                if (entries.count(f.id)) continue;
                CachedMedia& e = entries[f.id];
                e.id = f.id;
                e.mime = f.mime;
                e.name = f.name;
                e.total_size = f.size;
                e.state = MediaState::OnDisk;
                const bool image_or_video = f.mime.size() >= 6 && (f.mime.compare(0, 6, "image/") == 0 || f.mime.compare(0, 6, "video/") == 0);
                const bool audio = f.mime.size() >= 6 && f.mime.compare(0, 6, "audio/") == 0;
                // is_video is not set here; decode_media sets it once the bytes are loaded.
                e.is_audio = audio;
                e.is_file = !audio && !image_or_video;
                ++count;
            }
            if (count > 0) std::printf("[Media] Indexed %d cached items from disk\n", count);
        });
}

void MediaCache::refresh_disk_usage() {
    if (base_dir.empty()) return;
    // The old figures stay readable in disk_usage, but are marked out of date until the walk
    // completes.
    disk_usage_known = false;
    auto usage = std::make_shared<DiskUsage>();
    const std::string base = base_dir;
    const std::string scope = scope_dir;
    run_job(
        [usage, base, scope] {
            std::error_code ec;
            fs::directory_iterator it(base, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                std::error_code fe;
                if (!it->is_directory(fe)) continue;
                uint64_t sum = 0;
                fs::directory_iterator inner(it->path(), fe), inner_end;
                for (; !fe && inner != inner_end; inner.increment(fe)) {
                    if (!cache_extension(inner->path())) continue;
                    std::error_code se;
                    const uint64_t n = inner->file_size(se);
                    if (!se) sum += n;
                }
                // A folder without cache bytes does not count as a server.
                if (sum == 0) continue;
                usage->total_bytes += sum;
                usage->server_count += 1;
                std::error_code eq;
                // Compares the folders themselves, not their spelling, so a differently written
                // path still matches.
                if (!scope.empty() && fs::equivalent(it->path(), scope, eq) && !eq) usage->scope_bytes = sum;
            }
        },
        [this, usage] {
            disk_usage = *usage;
            disk_usage_known = true;
        });
}

void MediaCache::set_disk_cache_limit(uint64_t bytes) {
    if (bytes == disk_limit) return;
    const uint64_t previous = disk_limit;
    disk_limit = bytes;
    // Raising the limit cannot put the cache over it, so only a lower one needs a pass.
    if (bytes < previous) enforce_disk_cache_limit();
}

void MediaCache::enforce_disk_cache_limit() {
    if (base_dir.empty()) return;
    bytes_since_trim = 0;
    // The base folder, not the server's: the limit is shared by all servers.
    const std::string base = base_dir;
    const uint64_t limit = disk_limit;
    run_job([base, limit] { trim_disk_cache(base, limit); }, nullptr);
}

// Static and given everything by value or reference, so it can run on the pool without touching
// members.
void MediaCache::trim_disk_cache(const std::string& dir, uint64_t limit) {
    std::vector<TrimEntry> found;
    uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().extension().string() != ".bin") continue;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        TrimEntry t;
        t.path = it->path();
        const uint64_t size = fs::file_size(t.path, fe);
        // A file that vanishes during the walk is left out instead of ending it.
        if (fe) continue;
        t.last_write = fs::last_write_time(t.path, fe);
        if (fe) continue;
        fs::path meta = t.path;
        meta.replace_extension(".meta");
        std::error_code me;
        const uint64_t meta_size = fs::file_size(meta, me);
        t.bytes = size + (me ? 0 : meta_size);
        total += t.bytes;
        found.push_back(std::move(t));
    }
    if (total <= limit) return;
    // Ordered by write time, so reading a file in this code does not protect it.
    std::sort(found.begin(), found.end(), [](const TrimEntry& a, const TrimEntry& b) { return a.last_write < b.last_write; });
    int count = 0;
    uint64_t evicted = 0;
    for (const TrimEntry& t : found) {
        // With a limit of 100 and files of 50, 40 and 30 bytes, oldest first, removing the first
        // brings 120 down to 70 and the other two stay.
        if (total <= limit) break;
        std::error_code re;
        fs::remove(t.path, re);
        fs::path meta = t.path;
        meta.replace_extension(".meta");
        fs::remove(meta, re);
        ++count;
        evicted += t.bytes;
        total -= t.bytes;
    }
    std::printf("[Media] Disk cache over limit; evicted %d files (%llu bytes)\n", count, static_cast<unsigned long long>(evicted));
}

void MediaCache::clear_disk_cache(bool all_servers) {
    if (base_dir.empty()) return;
    clear_memory();
    wanted.clear();
    const std::string dir = all_servers ? base_dir : scope_dir;
    if (dir.empty()) return;
    disk_usage_known = false;
    // Usage is measured on completion, so the walk does not count files that are about to go.
    run_job([dir] { remove_cache_files(dir); }, [this] { refresh_disk_usage(); });
}

// Asks the file system on each call, so evicted files are noticed at once. The answer can go stale
// before a job opens the file, so readers must handle a failed open.
std::string MediaCache::get_disk_path(uint64_t id) const {
    if (scope_dir.empty()) return {};
    const std::string p = bin_path(id);
    std::error_code ec;
    return fs::exists(p, ec) && !ec ? p : std::string();
}

}  // namespace quarn::client
