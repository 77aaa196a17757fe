// Uploads between preparation and the server's answer.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn::client {

// A file read, stripped, hashed and (where needed) sealed on the work pool, waiting to be
// announced.
struct PreparedUpload {
    std::string error;  // not empty when the preparation failed
    std::string file_name;
    std::string mime;
    uint32_t channel_id = 0;           // 0 for a DM upload
    uint64_t dm_conversation_id = 0;   // 0 for a channel upload
    bool encrypted = false;
    std::vector<uint8_t> data;       // the bytes to send: sealed when encrypted
    std::vector<uint8_t> plaintext;  // after metadata removal, for the own copy and thumbnails
    std::vector<uint8_t> digest;     // SHA-256 of the plaintext when asked for
    std::vector<uint8_t> preview;
    std::string preview_mime;
    // Large files are not read into memory: sent from the file's kept ranges, sealed on the way.
    std::string source_path;
    std::vector<std::pair<uint64_t, uint64_t>> keep;
    std::vector<uint8_t> key;
    uint64_t stream_size = 0;
};

class UploadStream;

// One upload announced to the server, keyed in AppState::pending_uploads by its request key
// until the acknowledgement, by the server's upload id from then on.
struct PendingUpload {
    uint64_t upload_id = 0;
    uint32_t channel_id = 0;  // 0 for DM and soundboard uploads
    uint64_t dm_conversation_id = 0;
    std::string file_name;
    std::string mime;
    std::vector<uint8_t> data;  // emptied once the completion is sent
    uint32_t bytes_sent = 0;
    bool acked = false;
    bool done = false;
    uint64_t media_id = 0;
    std::vector<uint8_t> plaintext;
    bool encrypted = false;
    std::vector<uint8_t> digest;
    std::future<std::vector<uint8_t>> thumbnail;  // the video still, when a task was started
    bool complete_sent = false;
    std::vector<uint8_t> preview;
    std::string preview_mime;
    int64_t last_activity_ms = 0;  // the announcement, the acknowledgement or the completion
    std::shared_ptr<UploadStream> stream;  // set for a large file sent from disk
    uint64_t stream_size = 0;

    uint64_t wire_size() const { return stream ? stream_size : data.size(); }
};

}  // namespace quarn::client
