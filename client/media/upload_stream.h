// The bytes of a large upload read from its file as they are sent: the kept ranges of the
// file (metadata left out) and, for sealed uploads, AES-256-GCM computed on the way, so the
// wire carries the same nonce, ciphertext and tag as a sealed buffer would.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

struct evp_cipher_ctx_st;

namespace quarn::client {

class UploadStream {
public:
    UploadStream() = default;
    ~UploadStream();
    UploadStream(const UploadStream&) = delete;
    UploadStream& operator=(const UploadStream&) = delete;

    // False when the file cannot be opened or the key is not 32 bytes.
    bool open(const std::string& path, std::vector<std::pair<uint64_t, uint64_t>> keep, const std::vector<uint8_t>& key);
    // Bytes on the wire: the kept bytes, plus 28 when sealed.
    uint64_t size() const { return size_; }
    // The next bytes, up to n; fewer only at the end. False on a read or cipher failure.
    bool read(uint8_t* out, size_t n, size_t& got);

private:
    std::ifstream file_;
    std::vector<std::pair<uint64_t, uint64_t>> keep_;
    size_t range_ = 0;
    uint64_t in_range_ = 0;
    evp_cipher_ctx_st* ctx_ = nullptr;
    std::vector<uint8_t> pending_;  // nonce at the start, tag at the end
    size_t pending_at_ = 0;
    bool finished_ = false;
    uint64_t size_ = 0;
};

// The kept ranges of a file (APP1 and APP13 of a JPEG left out), its SHA-256 over them when
// asked; false when the file cannot be read.
bool scan_upload_file(const std::string& path, bool want_digest, std::vector<std::pair<uint64_t, uint64_t>>& keep,
                      std::vector<uint8_t>& digest);

}  // namespace quarn::client
