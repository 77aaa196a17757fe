// Upload entry points and the preparation job.
#include "client/media/upload.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "client/media/image_preview.h"
#include "client/media/pending_upload.h"
#include "client/media/upload_stream.h"
#include "client/state/app_state.h"
#include "core/crypto.h"

namespace quarn::client {

namespace fs = std::filesystem;

namespace {

// Sizes travel as u32 and sealing adds 28 bytes.
constexpr uint64_t kLargestUpload = 0xFFFFFFFFull - 28;
// Files above this are sent from disk rather than read into memory.
constexpr uint64_t kStreamAbove = 32u << 20;

std::string size_refusal(const AppState& s, uint64_t size) {
    uint32_t mb = 0;
    const uint64_t limit = max_upload_bytes(s, &mb);
    if (size == 0) return "File is empty";
    if (size > limit) return "File too large (max " + std::to_string(mb) + "MB)";
    return {};
}

// Checks only existence and size. The contents are read later by the preparation job, so a file
// that changes or vanishes after this still has to be caught there.
std::string check_file(const AppState& s, const std::string& path) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec) return "Failed to open file";
    return size_refusal(s, size);
}

std::string check_data(const AppState& s, const std::vector<uint8_t>& data) { return size_refusal(s, data.size()); }

// Works on u alone and never touches AppState, so it can run on a worker thread. Failure is
// reported through u.error. An empty path means the bytes are already in u.data; an empty key
// means the upload goes out unsealed.
void prepare_job(PreparedUpload& u, const std::string& path, const std::vector<uint8_t>& key, bool want_digest) {
    std::error_code ec;
    // file_size returns the largest integer when it fails, which would pass the size test, so the
    // ec check is what sends a failed lookup down to the ordinary read, where it becomes an error.
    // A file of exactly 33554432 bytes is still read into memory.
    if (!path.empty() && fs::file_size(path, ec) > kStreamAbove && !ec) {
        // Stripped, hashed and (on the way out) sealed from the file itself.
        if (!scan_upload_file(path, want_digest, u.keep, u.digest)) {
            u.error = "Failed to read file";
            return;
        }
        u.source_path = path;
        u.key = key;
        uint64_t kept = 0;
        // The ranges are half-open, so [0, 20) and [50, 100) keep 20 + 50 = 70 bytes.
        for (auto [b, e] : u.keep) kept += e - b;
        if (kept == 0) {
            u.error = "Failed to read file";
            return;
        }
        // Must equal what UploadStream delivers for the same ranges and key: the kept bytes, plus
        // a 12-byte nonce and a 16-byte tag when sealed. 70 kept bytes become 98. u.data stays
        // empty on this path, and no preview is made.
        u.stream_size = kept + (key.empty() ? 0 : 28);
        return;
    }
    if (!path.empty()) {
        // Opened at the end so that tellg gives the size. A file that cannot be opened gives -1
        // and is refused together with one that is now empty.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        if (size <= 0) {
            u.error = "Failed to read file";
            return;
        }
        u.data.resize(static_cast<size_t>(size));
        in.seekg(0);
        if (!in.read(reinterpret_cast<char*>(u.data.data()), size)) {
            u.data.clear();
            u.error = "Failed to read file";
            return;
        }
    }
    // Stripping comes before the digest, the preview and the sealing, so all three work on the
    // bytes that are really sent and none carries the removed metadata. Bytes handed over in
    // memory pass through here too.
    u.data = strip_jpeg_exif_buffer(u.data);
    // Taken over the unsealed bytes, as scan_upload_file does for large files.
    if (want_digest) u.digest = crypto::sha256(u.data.data(), u.data.size());
    if (key.empty()) {
        u.plaintext = u.data;
        // Previews are made only for unsealed still images in channels: image/png gets one,
        // image/gif and video/mp4 do not.
        if (u.channel_id != 0 && u.mime.size() >= 6 && u.mime.compare(0, 6, "image/") == 0 && u.mime != "image/gif")
            make_image_preview(u.data, u.preview, u.preview_mime);
        return;
    }
    std::vector<uint8_t> sealed = crypto::aes256gcm_encrypt(key, u.data, "");
    if (sealed.empty()) {
        u.error = "Encryption failed";
        return;
    }
    // The order matters: the unsealed bytes have to move out to plaintext before the sealed ones
    // take their place in data.
    u.plaintext = std::move(u.data);
    u.data = std::move(sealed);
}

// Each upload ends up in prepared_uploads, also when its preparation failed, with u.error telling
// the two apart. An empty return from an entry point therefore means queued, not prepared.
void prepare_upload(AppState& s, PreparedUpload upload, std::string path, std::vector<uint8_t> key, bool want_digest) {
    // Shared because the job fills it and the completion step later empties it, possibly after
    // this function has returned.
    auto shared = std::make_shared<PreparedUpload>(std::move(upload));
    // Counted before the submit, so the completion step always has an increment to take back.
    ++s.uploads_preparing;
    WorkPool& pool = s.background();
    // The completion step holds a bare pointer and changes AppState without a lock: the state must
    // outlive the queued job, and the step has to run on the thread that owns the state.
    AppState* state = &s;
    const bool queued = pool.submit(
        [shared, path, key, want_digest] { prepare_job(*shared, path, key, want_digest); },
        [state, shared] {
            --state->uploads_preparing;
            state->prepared_uploads.push_back(std::move(*shared));
        });
    if (queued) return;
    // The pool did not take the job, so it runs here and blocks the caller until done. The lambdas
    // captured path and key by copy, which leaves both usable at this point.
    prepare_job(*shared, path, key, want_digest);
    --s.uploads_preparing;
    s.prepared_uploads.push_back(std::move(*shared));
}

std::string channel_upload(AppState& s, const std::string& name, const std::string& mime, const std::string& path,
                           std::vector<uint8_t> data) {
    PreparedUpload u;
    u.file_name = name;
    u.mime = mime;
    u.channel_id = s.current_channel_id;
    u.data = std::move(data);
    std::vector<uint8_t> key;
    for (const ChannelDescriptor& c : s.channels) {
        if (c.channel_id != s.current_channel_id) continue;
        if (c.is_encrypted) {
            auto k = s.channel_keys.find(s.current_channel_id);
            // An encrypted channel without its key is refused here, since an empty key passed on
            // would make prepare_job send the bytes unsealed.
            if (k == s.channel_keys.end() || k->second.empty()) return "Cannot encrypt: missing channel key";
            key = k->second;
            u.encrypted = true;
        }
        break;
    }
    // The digest is only computed when messages are signed.
    prepare_upload(s, std::move(u), path, std::move(key), s.sign_messages);
    return {};
}

std::string dm_upload(AppState& s, const std::string& name, const std::string& mime, const std::string& path,
                      std::vector<uint8_t> data) {
    std::vector<uint8_t> key = get_dm_aes_key(s);
    // Checked before anything is queued because prepare_job reads an empty key as a request not to
    // seal.
    if (key.empty()) return "Cannot encrypt: missing key";
    PreparedUpload u;
    u.file_name = name;
    u.mime = mime;
    u.dm_conversation_id = s.current_dm_id;
    u.encrypted = true;
    u.data = std::move(data);
    prepare_upload(s, std::move(u), path, std::move(key), false);
    return {};
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

uint64_t max_upload_bytes(const AppState& s, uint32_t* out_mb) {
    const uint32_t mb = s.max_upload_size == 0 ? 100 : s.max_upload_size;
    if (out_mb) *out_mb = mb;
    // Widened before multiplying, since 4096 MB is 4294967296 bytes and would wrap to 0 in 32
    // bits. That value is then cut to 4294967267, which leaves room for the 28 sealing bytes;
    // out_mb still reports 4096.
    return std::min<uint64_t>(static_cast<uint64_t>(mb) * 1048576, kLargestUpload);
}

std::string detect_mime(const std::string& file_name) {
    static const std::pair<const char*, const char*> table[] = {
        {".png", "image/png"},        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},    {".gif", "image/gif"},
        {".webp", "image/webp"},      {".mp4", "video/mp4"},        {".m4v", "video/mp4"},      {".mkv", "video/x-matroska"},
        {".avi", "video/x-msvideo"},  {".mov", "video/quicktime"},  {".flv", "video/x-flv"},    {".wmv", "video/x-ms-wmv"},
        {".3gp", "video/3gpp"},       {".ogv", "video/ogg"},        {".webm", "video/webm"},    {".ts", "video/mp2t"},
        {".mp3", "audio/mpeg"},       {".wav", "audio/wav"},        {".ogg", "audio/ogg"},      {".flac", "audio/flac"},
        {".aac", "audio/aac"},        {".m4a", "audio/mp4"},        {".wma", "audio/x-ms-wma"}, {".opus", "audio/opus"},
    };
    // Only the last dot counts: "photo.old.PNG" gives ".png" after lowering, while "notes." gives
    // "." and falls through to the default.
    const size_t dot = file_name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    std::string ext = file_name.substr(dot);
    // std::tolower is undefined for negative values, which plain char can hold for non-ASCII
    // names, hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, mime] : table)
        if (ext == e) return mime;
    return "application/octet-stream";
}

std::string upload_name(const std::string& path, bool spoiler) {
    std::string name = file_name_of(path);
    // "cat.png" becomes "SPOILER_cat.png", and a name that already starts that way stays as it is.
    // Names shorter than eight characters simply compare unequal.
    if (spoiler && name.compare(0, 8, "SPOILER_") != 0) name = "SPOILER_" + name;
    return name;
}

std::string start_channel_upload(const std::string& path, AppState& s, NetworkClient&, bool spoiler) {
    if (std::string refusal = check_file(s, path); !refusal.empty()) return refusal;
    // The type comes from the file's own name, before any prefix is added.
    return channel_upload(s, upload_name(path, spoiler), detect_mime(file_name_of(path)), path, {});
}

std::string start_dm_upload(const std::string& path, AppState& s, NetworkClient&, bool spoiler) {
    if (std::string refusal = check_file(s, path); !refusal.empty()) return refusal;
    return dm_upload(s, upload_name(path, spoiler), detect_mime(file_name_of(path)), path, {});
}

std::string start_channel_upload_memory(const std::string& name, const std::string& mime, std::vector<uint8_t> data,
                                        AppState& s, NetworkClient&) {
    if (std::string refusal = check_data(s, data); !refusal.empty()) return refusal;
    // The empty path tells prepare_job to use the bytes passed along instead of reading a file.
    return channel_upload(s, name, mime, {}, std::move(data));
}

std::string start_dm_upload_memory(const std::string& name, const std::string& mime, std::vector<uint8_t> data,
                                   AppState& s, NetworkClient&) {
    if (std::string refusal = check_data(s, data); !refusal.empty()) return refusal;
    return dm_upload(s, name, mime, {}, std::move(data));
}

}  // namespace quarn::client
