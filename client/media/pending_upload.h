// Uploads between preparation and the server's answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

struct PendingUpload {
    uint64_t media_id = 0;  // 0 until the server acknowledges the start
    bool acknowledged = false;  // chunks go out only once acknowledged
    bool completed = false;
    uint64_t result_media_id = 0;
    std::string file_name;
    std::string mime;
    std::vector<uint8_t> data;  // the bytes to transfer
};

// A file read, hashed and (where needed) sealed on the work pool, waiting to be sent.
struct PreparedUpload {
    uint64_t upload_key = 0;
    std::string file_name;
    std::string mime_type;
    std::vector<uint8_t> data;
    std::vector<uint8_t> sha256;
    std::vector<uint8_t> key;  // empty when the upload is not sealed
    std::string error;         // not empty when the preparation failed
};

}  // namespace quarn::client
