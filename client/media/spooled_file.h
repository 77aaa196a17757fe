// An animation's encoded bytes kept on disk to decode its frames again, rather than in memory:
// an unnamed file in the client's private cache folder, so no other program can reach it
// through a name, and it goes with its last holder or with the process, whatever ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn::client {

class SpooledFile {
public:
    // Null (logged) when `dir` cannot take the bytes or too many files are open already.
    static std::shared_ptr<const SpooledFile> write(const std::string& dir, const uint8_t* data, size_t size,
                                                    std::vector<uint8_t> digest);
    // Files open now, in this process.
    static int live_count();

    ~SpooledFile();
    SpooledFile(const SpooledFile&) = delete;
    SpooledFile& operator=(const SpooledFile&) = delete;

    // The bytes, or empty when they cannot be read back.
    std::vector<uint8_t> read() const;
    size_t size() const { return size_; }
    // The bytes' SHA-256: equal content is kept once.
    const std::vector<uint8_t>& digest() const { return digest_; }

    // Each holds a descriptor; past this the bytes stay in memory.
    static constexpr int kMaxOpen = 256;

private:
    SpooledFile(int fd, size_t size, std::vector<uint8_t> digest) : fd_(fd), size_(size), digest_(std::move(digest)) {}
    int fd_ = -1;
    size_t size_ = 0;
    std::vector<uint8_t> digest_;
};

}  // namespace quarn::client
