// Uploads and their answers, downloads, delivery receipts, the file whitelist, link previews
// and the image auto-load policy.
#include <cstdio>

#include "client/state/app_state.h"
#include "core/log.h"

namespace quarn::client {

namespace {

constexpr std::array<float, 3> kUploadFailed{1.0f, 0.4f, 0.4f};
constexpr std::array<float, 3> kUploadDone{0.4f, 0.9f, 0.4f};

// The server answers starts in the order they were sent, and local keys grow with each start:
// the oldest start still waiting has the smallest key.
std::unordered_map<uint64_t, PendingUpload>::iterator oldest_unanswered(
    std::unordered_map<uint64_t, PendingUpload>& uploads) {
    auto best = uploads.end();
    for (auto it = uploads.begin(); it != uploads.end(); ++it) {
        // An entry with an ack or a server id has had its answer. With keys 3 (acked), 5 and 7 in
        // the map, the result is the entry under 5; with none waiting it is end().
        if (it->second.acked || it->second.upload_id != 0) continue;
        if (best == uploads.end() || it->first < best->first) best = it;
    }
    return best;
}

}  // namespace

// ---------------------------------------------------------------------------
// Uploads

void AppState::on_media_upload_ack(BinaryReader& r) {
    MediaUploadAck m;
    if (!deserialize(r, m)) return;
    if (m.success) {
        // An id that is already a key needs no matching by age: the entry stays where it is, and
        // its flag and activity time are refreshed.
        if (auto it = pending_uploads.find(m.media_id); it != pending_uploads.end()) {
            it->second.acked = true;
            it->second.last_activity_ms = now();
            std::printf("[State] Upload ack for id=%llu\n", (unsigned long long)m.media_id);
            return;
        }
        // An unknown id answers a start still filed under its local key. With local keys 1 and 2
        // waiting, an ack for id 900 moves entry 1 to key 900, and the next ack, for 901, takes
        // entry 2.
        auto it = oldest_unanswered(pending_uploads);
        if (it == pending_uploads.end()) return;
        const uint64_t local_key = it->first;
        // The entry is moved out before erase() destroys it; its key was copied first because the
        // soundboard search below still needs it.
        PendingUpload upload = std::move(it->second);
        pending_uploads.erase(it);
        upload.acked = true;
        upload.upload_id = m.media_id;
        upload.last_activity_ms = now();
        pending_uploads[m.media_id] = std::move(upload);
        // A soundboard upload refers to its file by map key, so it has to follow the change of key
        // or its link to the entry is lost.
        for (PendingSoundboardUpload& s : pending_soundboard_uploads) {
            if (s.upload_key != local_key) continue;
            s.upload_key = m.media_id;
            break;
        }
        return;
    }

    std::fprintf(stderr, "[State] Upload rejected: %s\n", log::printable(m.error).c_str());
    toasts.push_back(Toast{"Upload failed: " + m.error, now(), kUploadFailed});
    // A rejection is matched by age and not by id; with nothing waiting, the toast and the log
    // line are the whole effect.
    auto it = oldest_unanswered(pending_uploads);
    if (it == pending_uploads.end()) return;
    const uint64_t local_key = it->first;
    for (auto s = pending_soundboard_uploads.begin(); s != pending_soundboard_uploads.end(); ++s) {
        if (s->upload_key != local_key) continue;
        soundboard_upload_status = "Upload failed: " + m.error;
        pending_soundboard_uploads.erase(s);
        break;
    }
    pending_uploads.erase(it);
}

void AppState::on_media_upload_result(BinaryReader& r) {
    MediaUploadResult m;
    if (!deserialize(r, m)) return;
    auto it = pending_uploads.find(m.media_id);
    if (it == pending_uploads.end()) {
        // The key search finds entries filed under their server id; this scan catches one whose
        // upload_id matches although its key differs.
        for (it = pending_uploads.begin(); it != pending_uploads.end(); ++it)
            if (it->second.upload_id == m.media_id) break;
    }
    if (!m.success) {
        std::fprintf(stderr, "[State] Upload failed: %s\n", log::printable(m.error).c_str());
        toasts.push_back(Toast{"Upload failed: " + m.error, now(), kUploadFailed});
        // The upload is over: an entry kept would be driven, and keep the loop awake, for ever.
        if (it == pending_uploads.end() && m.media_id == 0) {
            // A failure with id 0 names no upload, so the smallest key among those with
            // complete_sent set and no result is chosen. With 900 done and 901 and 905 awaiting a
            // result, 901 is dropped.
            for (auto o = pending_uploads.begin(); o != pending_uploads.end(); ++o)
                if (o->second.complete_sent && !o->second.done && (it == pending_uploads.end() || o->first < it->first))
                    it = o;
        }
        if (it != pending_uploads.end()) pending_uploads.erase(it);
        return;
    }
    std::printf("[State] Upload complete, media_id=%llu\n", (unsigned long long)m.media_id);
    if (it == pending_uploads.end()) return;
    // A finished entry stays in the map with its media id; done also keeps it out of the id 0
    // search above.
    it->second.done = true;
    it->second.media_id = m.media_id;
    toasts.push_back(Toast{"Uploaded " + it->second.file_name, now(), kUploadDone});
}

// ---------------------------------------------------------------------------
// Downloads and receipts

void AppState::on_media_download_start(BinaryReader& r) {
    // This and the next three handlers keep no transfer state here: a decoded message goes to
    // media_cache, one that fails to decode is dropped.
    MediaDownloadStart m;
    if (!deserialize(r, m)) return;
    media_cache.handle_download_start(m);
}

void AppState::on_media_download_chunk(BinaryReader& r) {
    MediaDownloadChunk m;
    if (!deserialize(r, m)) return;
    media_cache.handle_download_chunk(m);
}

void AppState::on_media_download_complete(BinaryReader& r) {
    MediaDownloadComplete m;
    if (!deserialize(r, m)) return;
    media_cache.handle_download_complete(m);
}

void AppState::on_media_download_error(BinaryReader& r) {
    MediaDownloadError m;
    if (!deserialize(r, m)) return;
    media_cache.mark_failed(m.media_id, m.error);
}

void AppState::on_media_delivered_notify(BinaryReader& r) {
    MediaDeliveredNotify m;
    if (!deserialize(r, m)) return;
    delivered_media.insert(m.media_id);
    std::printf("[State] Media %llu delivered to all recipients\n", (unsigned long long)m.media_id);
}

// ---------------------------------------------------------------------------
// File whitelist

void AppState::on_file_whitelist_get_response(BinaryReader& r) {
    FileWhitelistGetResponse m;
    if (!deserialize(r, m)) return;
    file_whitelist_mode = m.mode;
    file_whitelist = std::move(m.extensions);
    max_upload_size = m.max_file_size_mb;
    max_avatar_size = m.max_avatar_size_kb;
    file_whitelist_loaded = true;
}

void AppState::on_file_whitelist_set_response(BinaryReader& r) {
    FileWhitelistSetResponse m;
    if (!deserialize(r, m)) return;
    toast_result(m.success, "File whitelist updated.", "Whitelist update failed", m.error);
    if (m.success) file_whitelist_loaded = false;  // the panel fetches the new list
}

// ---------------------------------------------------------------------------
// Link previews

void AppState::on_link_preview_response(BinaryReader& r) {
    LinkPreviewResponse m;
    if (!deserialize(r, m)) return;
    // A copy, since the preview is moved away at the end while its URL still serves as the key.
    const std::string url = m.preview.url;
    link_preview_requested.erase(url);
    if (!m.success || m.preview.title.empty()) {
        link_preview_failed.insert(url);  // never asked again
        return;
    }
    // Image bytes are kept apart from the preview text; the clear() afterwards gives the
    // moved-from field a definite empty state.
    if (!m.preview.image_data.empty()) link_preview_images[url] = std::move(m.preview.image_data);
    m.preview.image_data.clear();
    std::printf("[State] Link preview: %s\n", log::printable(m.preview.title).c_str());
    link_previews[url] = std::move(m.preview);
}

// ---------------------------------------------------------------------------
// Image auto-load

bool AppState::may_autoload_image(uint64_t media_id, uint32_t sender_id, bool in_dm) const {
    // The tests run from widest to narrowest: 0 or below admits everything, own images and ids
    // allowed one by one pass at any setting, and 1 adds direct messages and friends. At 2, a
    // friend's image whose id is not in autoload_allowed_media is refused.
    if (image_autoload <= 0) return true;
    if (sender_id == own_user_id) return true;
    if (media_id != 0 && autoload_allowed_media.count(media_id)) return true;
    if (image_autoload != 1) return false;
    if (in_dm) return true;
    return is_friend(sender_id);
}

}  // namespace quarn::client
