/*
 * Reads the chosen file under the size cap, sends the announcement, then parks the bytes in
 * pending_uploads. The same key goes into pending_soundboard_uploads, tying those bytes to the
 * sound's name and emoji. A refusal returns 0 before anything is sent or queued.
 */
#include "client/media/sound_upload.h"

#include "client/admin/admin_panel.h"
#include "client/ui/send_record.h"
#include "core/records_media.h"
#include "platform/file_read.h"

namespace quarn::client {

uint64_t start_sound_upload(AppState& state, NetworkClient& net, const std::string& path, char* name, size_t name_size,
                            const std::string& emoji) {
    const size_t slash = path.find_last_of("\\/");
    const std::string file_name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Runs before the read, so a name filled in here stays in the caller's field even when the
    // file is then refused.
    if (name[0] == 0) copy_cut_utf8(name, name_size, emoji_name_from_path(file_name));
    std::string bytes;
    const auto result = platform::read_file_capped(path, kSoundUploadMax, bytes);
    if (result == platform::ReadResult::TooLarge || (result == platform::ReadResult::Ok && bytes.empty())) {
        state.soundboard_upload_status = "File too large (max 10MB)";
        return 0;
    }
    if (result != platform::ReadResult::Ok) {
        state.soundboard_upload_status = "Could not read the file";
        return 0;
    }
    const std::string mime = sound_mime_type(file_name);
    MediaUploadStart start;
    start.file_name = file_name;
    // Fits 32 bits because the read is capped at 10485760 bytes.
    start.size = static_cast<uint32_t>(bytes.size());
    start.mime_type = mime;
    ui::send_record(net, MessageType::MediaUploadStart, start);
    const uint64_t key = state.next_upload_key++;
    PendingUpload up;
    up.file_name = file_name;
    up.mime = mime;
    up.data.assign(bytes.begin(), bytes.end());
    state.pending_uploads[key] = std::move(up);
    state.pending_soundboard_uploads.push_back({key, name, emoji});
    state.soundboard_upload_status = "Uploading...";
    return key;
}

}  // namespace quarn::client
