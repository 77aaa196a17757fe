#include "client/media/media_cache.h"

#include <algorithm>
#include <cstdio>

#include "core/paths.h"
#include "core/log.h"

namespace quarn::client {

MediaCache::MediaCache() = default;
MediaCache::~MediaCache() = default;
MediaCache::MediaCache(MediaCache&&) noexcept = default;
MediaCache& MediaCache::operator=(MediaCache&&) noexcept = default;

std::string MediaCache::folder() const {
    if (server_scope_.empty()) return cache_dir_;
    std::string name;
    for (char c : server_scope_) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += safe ? c : '_';
    }
    return cache_dir_.empty() ? name : cache_dir_ + "/" + name;
}

void MediaCache::set_decryption_key(uint64_t media_id, const std::vector<uint8_t>& key) { keys_[media_id] = key; }

const std::vector<uint8_t>* MediaCache::decryption_key(uint64_t media_id) const {
    auto it = keys_.find(media_id);
    return it == keys_.end() ? nullptr : &it->second;
}

void MediaCache::note_requested(uint64_t media_id) {
    requested_.insert(media_id);
    Item& it = items_[media_id];
    if (it.state == State::None) it.state = State::Requested;
}

void MediaCache::handle_download_start(const MediaDownloadStart& m) {
    if (m.size > kMaxDownloadSize) {
        mark_failed(m.media_id, "File too large");
        return;
    }
    if (!is_requested(m.media_id)) return;
    Item& it = items_[m.media_id];
    it.state = State::Downloading;
    it.mime_type = m.mime_type;
    it.file_name = m.file_name;
    it.total_size = m.size;
    it.encrypted = m.encrypted;
    it.received = 0;
    it.last_activity_ms = now_ms();
    it.error.clear();
    it.data.clear();
    it.data.reserve(std::min<uint64_t>(m.size, kMaxReserve));
}

void MediaCache::handle_download_chunk(const MediaDownloadChunk& m) {
    auto found = items_.find(m.media_id);
    if (found == items_.end() || found->second.state != State::Downloading) return;
    Item& it = found->second;
    if (m.data.size() > it.total_size - it.received) {
        mark_failed(m.media_id, "Server sent more data than declared");
        return;
    }
    it.data.insert(it.data.end(), m.data.begin(), m.data.end());
    it.received += m.data.size();
    it.last_activity_ms = now_ms();
}

void MediaCache::handle_download_complete(const MediaDownloadComplete& m) {
    auto found = items_.find(m.media_id);
    if (found == items_.end() || found->second.state != State::Downloading) return;
    Item& it = found->second;
    FinishedDownload done;
    done.media_id = m.media_id;
    if (it.encrypted) {
        auto key = keys_.find(m.media_id);
        if (key == keys_.end()) {
            mark_failed(m.media_id, "No decryption key available");
            return;
        }
        done.key = std::move(key->second);
        keys_.erase(key);
    }
    done.data = std::move(it.data);
    it.data = {};
    it.state = State::Stored;
    requested_.erase(m.media_id);
    finished_.push_back(std::move(done));
}

void MediaCache::mark_failed(uint64_t media_id, const std::string& reason) {
    Item& it = items_[media_id];
    it.state = State::Failed;
    it.error = reason;
    it.data = {};
    requested_.erase(media_id);
    std::fprintf(stderr, "[MediaCache] Media %llu failed: %s\n", static_cast<unsigned long long>(media_id), log::printable(reason).c_str());
}

const MediaCache::Item* MediaCache::item(uint64_t media_id) const {
    auto it = items_.find(media_id);
    return it == items_.end() ? nullptr : &it->second;
}

std::vector<MediaCache::FinishedDownload> MediaCache::take_finished() {
    std::vector<FinishedDownload> out;
    out.swap(finished_);
    return out;
}

void MediaCache::run_job(WorkPool::Task job, WorkPool::Task completion) {
    if (!pool_) pool_ = std::make_unique<WorkPool>(2, 512);
    if (pool_->submit(job, completion)) return;
    if (job) job();
    if (completion) completion();
}

void MediaCache::drain_jobs() {
    if (pool_) pool_->drain();
}

}  // namespace quarn::client
