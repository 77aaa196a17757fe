// Moving file bytes into entries off the main thread: storing a download or an own upload,
// loading a file from the server's folder, and the pool that runs both.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "client/media/image_decoder.h"
#include "client/media/media_cache.h"
#include "client/media/media_player.h"
#include "core/crypto.h"
#include "core/log.h"
#include "platform/file_replace.h"

namespace quarn::client {

namespace fs = std::filesystem;

namespace {

// Shared by the two halves of a store: the pool half reads and writes this struct and leaves the
// cache entry alone, so paths and meta text are worked out before it starts.
struct StoreJob {
    std::vector<uint8_t> data;
    std::vector<uint8_t> key;
    std::string bin_path;
    std::string meta_path;
    std::string meta_text;
    bool failed = false;
    // Set only when both files are in place. With neither flag set the bytes are still good and
    // get decoded, just not kept on disk.
    bool written = false;
};

// Each file goes to a temporary beside it and is renamed into place, so a crash mid-write never
// leaves half a file under the cache's names; only the user may read them (they hold media).
bool write_file(const std::string& path, const void* data, size_t size) {
    return platform::replace_file_bytes(path, data, size, 0600);
}

bool is_image_mime(const std::string& mime) { return mime.size() >= 6 && mime.compare(0, 6, "image/") == 0; }

}  // namespace

// The pool is made on first use. When it refuses the work, both halves run right here in the same
// order, so done may have finished before this returns and callers must have the entry ready
// beforehand.
void MediaCache::run_job(std::function<void()> job, std::function<void()> done) {
    if (!pool) pool = std::make_unique<WorkPool>(2, 512);
    if (pool->submit(job, done)) return;
    if (job) job();
    if (done) done();
}

// Puts a known entry into Processing, lets the pool decrypt and write, then queues the id for
// decoding. An empty key means the bytes are already plain.
void MediaCache::store_and_decode(uint64_t id, std::vector<uint8_t> bytes, std::vector<uint8_t> key) {
    auto it = entries.find(id);
    if (it == entries.end()) return;
    // MediaPlayer reads the caller's bytes without copying them, so playback of this id has to end
    // before the data is cleared.
    if (player && id == active_media_id) stop_video();
    CachedMedia& e = it->second;
    e.state = MediaState::Processing;
    e.data.clear();
    auto job = std::make_shared<StoreJob>();
    job->data = std::move(bytes);
    job->key = std::move(key);
    if (!scope_dir.empty()) {
        job->bin_path = bin_path(id);
        job->meta_path = meta_path(id);
        // Three lines, mime, name and size, in the order in which load_from_disk reads them back.
        job->meta_text = e.mime + "\n" + e.name + "\n" + std::to_string(e.total_size) + "\n";
    }
    run_job(
        [job] {
            if (!job->key.empty()) {
                std::vector<uint8_t> plain = crypto::aes256gcm_decrypt(job->key, job->data, {});
                // An empty result counts as a failed decryption, and nothing reaches the disk.
                if (plain.empty()) {
                    job->failed = true;
                    return;
                }
                job->data = std::move(plain);
            }
            if (job->bin_path.empty() || job->data.empty()) return;
            // The meta file comes second: load_from_disk wants both, so a first store cut off in
            // between is not taken for a complete one.
            if (!write_file(job->bin_path, job->data.data(), job->data.size())) return;
            job->written = write_file(job->meta_path, job->meta_text.data(), job->meta_text.size());
        },
        [this, job, id] {
            auto found = entries.find(id);
            // The entry may have gone or changed state while the job ran; it is looked up by id
            // again and a late result is dropped.
            if (found == entries.end() || found->second.state != MediaState::Processing) return;
            if (job->failed) {
                mark_failed(id, "Decryption failed");
                return;
            }
            CachedMedia& e = found->second;
            if (!job->key.empty()) {
                e.encrypted = false;
                std::printf("[Media] Decrypted: %s\n", log::printable(e.name).c_str());
                pending_acks.push_back(id);
            }
            if (job->written) {
                // The size is used here, before the bytes are moved into the entry below.
                std::printf("[Media] Cached to disk: %s (%zu bytes)\n", log::printable(e.name).c_str(), job->data.size());
                bytes_since_trim += job->data.size();
                if (bytes_since_trim >= kTrimEvery) enforce_disk_cache_limit();
            }
            e.data = std::move(job->data);
            decode_queue.push_back(id);
        });
}

// True means a load has started and the entry is Processing, not that the bytes are there. All the
// false returns come before the entry is touched.
bool MediaCache::load_from_disk(uint64_t id) {
    if (scope_dir.empty()) return false;
    const std::string bin = bin_path(id);
    const std::string meta = meta_path(id);
    std::error_code ec;
    if (!fs::exists(bin, ec) || ec || !fs::exists(meta, ec) || ec) return false;
    // Marks the file as just used; a failure here does not stop the load.
    fs::last_write_time(bin, fs::file_time_type::clock::now(), ec);
    std::ifstream in(meta);
    if (!in) return false;
    std::string mime, name;
    std::getline(in, mime);
    std::getline(in, name);
    uint32_t size = 0;
    // Extraction of a number too large for 32 bits stores the maximum, so a failed read is set
    // back to 0.
    if (!(in >> size)) size = 0;
    in.close();
    if (mime.empty()) return false;
    if (player && id == active_media_id) stop_video();
    CachedMedia& e = entries[id];
    e.id = id;
    e.mime = mime;
    e.name = name;
    e.total_size = size;
    e.data.clear();
    e.state = MediaState::Processing;
    // Images go to the decoder by path and e.data stays empty; other types are read into memory
    // below.
    if (is_image_mime(mime)) {
        e.received = size;
        AsyncImageDecoder::Request r;
        r.id = id;
        r.path = bin;
        r.animated = mime == "image/gif";
        r.decode_pixels = true;
        r.compute_hash = hash_files && e.sha256.empty();
        r.max_side = r.animated ? kAnimationMaxSide : kStillMaxSide;
        decoder()->submit(std::move(r));
        return true;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    run_job(
        [bytes, bin] {
            // Opening at the end makes tellg give the size. A failure leaves the vector empty,
            // which the completion takes as not loaded.
            std::ifstream f(bin, std::ios::binary | std::ios::ate);
            if (!f) return;
            const std::streamoff n = f.tellg();
            if (n <= 0) return;
            f.seekg(0);
            bytes->resize(static_cast<size_t>(n));
            if (!f.read(reinterpret_cast<char*>(bytes->data()), n)) bytes->clear();
        },
        [this, bytes, id] {
            auto found = entries.find(id);
            if (found == entries.end() || found->second.state != MediaState::Processing) return;
            CachedMedia& e = found->second;
            if (bytes->empty()) {
                e.state = MediaState::NotLoaded;
                // Forgetting the request along with the state lets the id be asked for again.
                requested.erase(id);
                return;
            }
            e.data = std::move(*bytes);
            e.received = static_cast<uint32_t>(e.data.size());
            decode_queue.push_back(id);
            std::printf("[Media] Loaded from disk cache: %s\n", log::printable(e.name).c_str());
        });
    return true;
}

void MediaCache::inject_upload(uint64_t id, const std::string& mime, const std::string& name, std::vector<uint8_t> bytes) {
    // An entry that already exists wins over the upload.
    if (id == 0 || bytes.empty() || entries.count(id)) return;
    CachedMedia& e = entries[id];
    e.id = id;
    e.mime = mime;
    e.name = name;
    e.total_size = e.received = static_cast<uint32_t>(bytes.size());
    requested.insert(id);
    store_and_decode(id, std::move(bytes), {});
    std::printf("[Media] Injected upload into cache: %s (id=%llu)\n", log::printable(name).c_str(), static_cast<unsigned long long>(id));
}

}  // namespace quarn::client
