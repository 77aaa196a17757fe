/*
 * Sends large files without holding them in memory, reading only the byte ranges to keep and
 * sealing them with AES-256-GCM on the way when a key is given. scan_upload_file finds those
 * ranges and can hash them; open takes them, and repeated read calls then deliver the stream. A
 * sealed stream is a 12-byte nonce, the ciphertext and a 16-byte tag, with nonce and tag passing
 * through pending_.
 */
#include "client/media/upload_stream.h"

#include <openssl/evp.h>

#include <filesystem>

#include "client/media/image_preview.h"
#include "core/crypto.h"

namespace quarn::client {

UploadStream::~UploadStream() {
    if (ctx_) EVP_CIPHER_CTX_free(ctx_);
}

bool UploadStream::open(const std::string& path, std::vector<std::pair<uint64_t, uint64_t>> keep, const std::vector<uint8_t>& key) {
    file_.open(path, std::ios::binary);
    if (!file_) return false;
    keep_ = std::move(keep);
    for (auto [b, e] : keep_) size_ += e - b;
    if (key.empty()) return true;
    if (key.size() != 32) return false;
    ctx_ = EVP_CIPHER_CTX_new();
    pending_.resize(12);
    // A fresh nonce for every stream, as GCM must never see the same nonce twice under one key. It
    // stays in pending_, so read hands it out ahead of any ciphertext.
    crypto::random_bytes(pending_.data(), pending_.size());
    if (!ctx_ || EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key.data(), pending_.data()) != 1) return false;
    size_ += 28;
    return true;
}

// Fills out as far as it can; true with got below n means the stream has ended, false means it
// failed. With 100 kept bytes, a key and n = 64, the first call gives 12 nonce and 52 cipher
// bytes, the second 48 and the 16-byte tag, the third got = 0.
bool UploadStream::read(uint8_t* out, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
        if (pending_at_ < pending_.size()) {
            const size_t take = std::min(n - got, pending_.size() - pending_at_);
            std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_),
                      pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_ + take), out + got);
            pending_at_ += take;
            got += take;
            continue;
        }
        if (range_ >= keep_.size()) {
            if (ctx_ && !finished_) {
                // Set first so the tag is produced once; the loop then goes round to copy it out
                // of pending_, over several calls if out is nearly full.
                finished_ = true;
                int len = 0;
                uint8_t tail[16];
                pending_.assign(16, 0);
                pending_at_ = 0;
                // GCM makes its tag available only after the final step, which itself adds no
                // ciphertext.
                if (EVP_EncryptFinal_ex(ctx_, tail, &len) != 1 ||
                    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, pending_.data()) != 1)
                    return false;
                continue;
            }
            return true;
        }
        const auto [b, e] = keep_[range_];
        // Seeks only on entering a range; later reads in it carry on from the file position the
        // previous one left.
        if (in_range_ == 0) file_.seekg(static_cast<std::streamoff>(b));
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n - got, e - b - in_range_));
        if (!file_.read(reinterpret_cast<char*>(out + got), static_cast<std::streamsize>(take))) return false;
        if (ctx_) {
            int len = 0;
            // Encrypts in place, which works because GCM output is as long as its input.
            if (EVP_EncryptUpdate(ctx_, out + got, &len, out + got, static_cast<int>(take)) != 1 ||
                len != static_cast<int>(take))
                return false;
        }
        got += take;
        in_range_ += take;
        if (in_range_ == e - b) {
            ++range_;
            in_range_ = 0;
        }
    }
    return true;
}

bool scan_upload_file(const std::string& path, bool want_digest, std::vector<std::pair<uint64_t, uint64_t>>& keep,
                      std::vector<uint8_t>& digest) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || size == 0 || !in) return false;
    bool failed = false;
    // Segment headers only: a few reads at the start of the file.
    jpeg_keep_ranges(size, [&](uint64_t i) {
        in.seekg(static_cast<std::streamoff>(i));
        const int c = in.get();
        // The parser gets 0 in place of a byte that could not be read, and the flag turns the
        // whole scan into a failure once it returns.
        if (c < 0) failed = true;
        return c < 0 ? 0 : c;
    }, keep);
    if (failed) return false;
    in.clear();
    if (!want_digest) return true;
    crypto::Sha256Stream sha;
    if (!sha.reset()) return false;
    std::vector<char> buf(1 << 20);
    for (auto [b, e] : keep) {
        in.seekg(static_cast<std::streamoff>(b));
        // Hashes the kept ranges in order, at most 1 MiB at a time: a range of 2.5 MiB takes three
        // reads.
        for (uint64_t left = e - b; left > 0;) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
            if (!in.read(buf.data(), static_cast<std::streamsize>(take))) return false;
            sha.update(buf.data(), take);
            left -= take;
        }
    }
    digest = sha.final();
    return digest.size() == 32;
}

}  // namespace quarn::client
