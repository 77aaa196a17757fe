// The media pump: the cache's per-frame work, acknowledgements of opened downloads, and the
// uploads carried through announcement, chunks, completion and the message that posts them.
#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "client/app/app.h"
#include "client/media/image_decoder.h"
#include "client/media/media_player.h"
#include "client/media/upload_stream.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

// Carries media uploads from a prepared file to a posted message, one step per frame, next to the
// media cache's upkeep. A prepared file becomes an entry in state.pending_uploads, and flags move
// that entry on: acked opens the way for chunks, complete_sent marks the completion as sent, and
// done hands the entry to finish_upload. The flags acked and done, like upload_id and media_id,
// are read here but set elsewhere, so an entry waits in the table until they change. Its bytes
// come from memory or from an UploadStream over the source file.
constexpr std::array<float, 3> kUploadFailed{1.0f, 0.4f, 0.4f};
constexpr uint32_t kChunkBytes = 65536;
// One byte short of 1 MiB. It is compared with the connection's unsent bytes before a chunk is
// built, so on a slow link the rest of the file waits in its source and not in the send queue.
constexpr int64_t kMaxWaitingBytes = 0xFFFFF;
// An announcement or a completion the server never answers ends here, so that the loop, which
// keeps drawing while uploads are pending, can sleep again.
constexpr int64_t kUploadAnswerTimeoutMs = 120000;

template <typename T>
void send_record(NetworkClient& net, MessageType type, const T& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

bool is_video(const std::string& mime) { return mime.size() >= 6 && mime.compare(0, 6, "video/") == 0; }

}  // namespace

// Turns each prepared file into an announcement and a table entry. One that failed in preparation,
// or whose source can't be opened, leaves a toast and no entry, and the server hears nothing of
// it.
void App::start_prepared_uploads() {
    if (state.work_pool) state.work_pool->drain();
    for (PreparedUpload& p : state.prepared_uploads) {
        if (!p.error.empty()) {
            state.toasts.push_back(Toast{"Upload failed: " + p.error, now_ms(), kUploadFailed});
            continue;
        }
        std::shared_ptr<UploadStream> stream;
        if (!p.source_path.empty()) {
            stream = std::make_shared<UploadStream>();
            // The announced size is p.stream_size, so a source whose stream now has another size
            // is refused here; its chunks would not add up to what the server was told.
            if (!stream->open(p.source_path, std::move(p.keep), p.key) || stream->size() != p.stream_size) {
                state.toasts.push_back(Toast{"Upload failed: Failed to read file", now_ms(), kUploadFailed});
                continue;
            }
        }
        MediaUploadStart start;
        start.file_name = p.file_name;
        start.size = static_cast<uint32_t>(stream ? p.stream_size : p.data.size());
        start.mime_type = p.mime;
        start.channel_id = p.channel_id;
        start.encrypted = p.encrypted;
        start.conversation_id = p.dm_conversation_id;
        send_record(*net, MessageType::MediaUploadStart, start);
        // The local key identifies the upload before the server has given it an id. Keys count
        // upwards, so sorting them gives the order of announcement.
        PendingUpload& u = state.pending_uploads[state.next_upload_key++];
        u.channel_id = p.channel_id;
        u.dm_conversation_id = p.dm_conversation_id;
        u.file_name = std::move(p.file_name);
        u.mime = std::move(p.mime);
        u.data = std::move(p.data);
        u.plaintext = std::move(p.plaintext);
        u.encrypted = p.encrypted;
        u.digest = std::move(p.digest);
        u.preview = std::move(p.preview);
        u.preview_mime = std::move(p.preview_mime);
        u.last_activity_ms = now_ms();
        u.stream = std::move(stream);
        u.stream_size = p.stream_size;
    }
    state.prepared_uploads.clear();
}

// Returns true when the entry is finished and leaves the table.
bool App::finish_upload(uint64_t key, PendingUpload& u) {
    for (auto s = state.pending_soundboard_uploads.begin(); s != state.pending_soundboard_uploads.end(); ++s) {
        if (s->upload_key != key) continue;
        send_record(*net, MessageType::SoundboardUpload, SoundboardUpload{s->name, u.media_id, s->emoji});
        state.soundboard_upload_status = "Registering \"" + s->name + "\"...";
        state.pending_soundboard_uploads.erase(s);
        return true;
    }
    std::vector<uint8_t> digest = std::move(u.digest);
    u.digest.clear();
    // The hash has to be taken before the block below moves the plaintext into the cache.
    if (state.sign_messages && u.channel_id != 0 && digest.empty() && !u.plaintext.empty())
        digest = crypto::sha256(u.plaintext.data(), u.plaintext.size());
    // The cache gets the bytes just sent, under their media id. Emptying u.plaintext makes this
    // happen once for a DM entry that is visited again.
    if (!u.plaintext.empty() && u.media_id != 0) {
        state.media_cache.inject_upload(u.media_id, u.mime, u.file_name, std::move(u.plaintext));
        u.plaintext = {};
    }
    if (u.channel_id == 0) return false;  // a DM upload waits for the DM composer
    TextMessageSend m;
    m.channel_id = u.channel_id;
    m.content = u.file_name;
    m.attachment_ids = {u.media_id};
    // A SHA-256 digest is 32 bytes long; with an empty one the message goes out unsigned.
    if (digest.size() == 32) state.sign_message(m, m.content, digest);
    send_record(*net, MessageType::TextMessageSend, m);
    state.await_answer(MessageType::TextMessageSend, m.channel_id);
    return true;
}

void App::update_media_and_uploads() {
    MediaCache& cache = state.media_cache;
    cache.hash_files = config.show_signature_badges;
    set_max_image_megapixels(config.max_image_megapixels);
    set_safe_image_formats(config.safe_image_formats);
    for (uint64_t id : cache.take_pending_acks()) send_record(*net, MessageType::MediaDownloadAck, MediaDownloadAck{id});
    cache.process_pending();
    cache.update_video();
    cache.check_timeouts();
    cache.cancel_unwanted(*net);
    // Megabytes become bytes: a setting of 512 gives 536870912.
    cache.set_disk_cache_limit(static_cast<uint64_t>(static_cast<int64_t>(config.media_cache_mb)) * 1048576);
    start_prepared_uploads();

    // The loop below erases entries, so it walks a sorted copy of the keys and looks each one up
    // again.
    std::vector<uint64_t> keys;
    keys.reserve(state.pending_uploads.size());
    for (const auto& [key, u] : state.pending_uploads) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    const int64_t t = now_ms();
    for (uint64_t key : keys) {
        auto it = state.pending_uploads.find(key);
        if (it == state.pending_uploads.end()) continue;
        PendingUpload& u = it->second;
        // The still is made on its own thread from its own copy of the bytes, so nothing done to
        // u.plaintext meanwhile can reach it. A valid future blocks a second start, and after
        // get() has emptied it complete_sent does.
        if (!u.thumbnail.valid() && !u.complete_sent && !u.done && !u.encrypted && is_video(u.mime) && !u.plaintext.empty()) {
            try {
                u.thumbnail = std::async(std::launch::async, [bytes = u.plaintext] {
                    return MediaPlayer::extract_thumbnail_jpeg(bytes.data(), bytes.size(), 320, 70);
                });
            } catch (const std::system_error&) {
                // No thread for the still: the upload goes without one.
            }
        }
        if (u.done) {
            if (finish_upload(key, u)) state.pending_uploads.erase(it);
            continue;
        }
        // The answer clock counts before the acknowledgement and after the completion. While
        // chunks flow it is ignored, since a large file may rightly take longer than the limit.
        const bool waiting_for_server = !u.acked || u.complete_sent;
        if (waiting_for_server && t - u.last_activity_ms > kUploadAnswerTimeoutMs) {
            std::fprintf(stderr, "[Upload] No answer from the server for %s\n", log::printable(u.file_name).c_str());
            state.toasts.push_back(Toast{"Upload failed: no answer from the server", t, kUploadFailed});
            if (u.thumbnail.valid()) u.thumbnail.wait();
            state.pending_uploads.erase(it);
            continue;
        }
        if (!u.acked) continue;
        const uint64_t size = u.wire_size();
        if (u.bytes_sent < size) {
            if (net->unsent_bytes.load() > kMaxWaitingBytes) continue;
            // At most one chunk per upload goes out in a frame, so several uploads share the
            // connection. A file of 150000 bytes is sent as 65536, 65536 and 18928.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, size - u.bytes_sent));
            MediaUploadChunk c;
            c.media_id = u.upload_id;
            c.offset = u.bytes_sent;
            if (u.stream) {
                c.data.resize(n);
                size_t got = 0;
                // A short read counts as a failure: the chunk's buffer already has n bytes, and
                // the unread tail would be sent as zeros.
                if (!u.stream->read(c.data.data(), n, got) || got != n) {
                    std::fprintf(stderr, "[Upload] Reading %s failed\n", log::printable(u.file_name).c_str());
                    state.toasts.push_back(Toast{"Upload failed: Failed to read file", t, kUploadFailed});
                    state.pending_uploads.erase(it);
                    continue;
                }
            } else {
                c.data.assign(u.data.begin() + u.bytes_sent, u.data.begin() + u.bytes_sent + n);
            }
            send_record(*net, MessageType::MediaUploadChunk, c);
            u.bytes_sent += n;
        }
        if (!u.complete_sent && size > 0 && u.bytes_sent >= size) {
            // The last chunk may be out before the still is ready. The entry is then left as it
            // is, and a later frame skips the chunk block and comes back here.
            if (u.thumbnail.valid() && u.thumbnail.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
            MediaUploadComplete done;
            done.media_id = u.upload_id;
            if (u.thumbnail.valid()) done.thumbnail = u.thumbnail.get();
            if (!done.thumbnail.empty())
                std::printf("[Upload] Generated thumbnail: %zu bytes\n", done.thumbnail.size());
            done.preview = std::move(u.preview);
            done.preview_mime_type = std::move(u.preview_mime);
            send_record(*net, MessageType::MediaUploadComplete, done);
            u.complete_sent = true;
            // The wire bytes are no longer needed, while u.plaintext stays for finish_upload. The
            // new activity time gives the completion its own full wait.
            u.data = {};
            u.stream.reset();
            u.last_activity_ms = t;
        }
    }
}

}  // namespace quarn::client
