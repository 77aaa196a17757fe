#include "client/media/media_cache.h"

namespace quarn::client {

void MediaCache::set_decryption_key(uint64_t media_id, const std::vector<uint8_t>& key) { keys_[media_id] = key; }

const std::vector<uint8_t>* MediaCache::decryption_key(uint64_t media_id) const {
    auto it = keys_.find(media_id);
    return it == keys_.end() ? nullptr : &it->second;
}

}  // namespace quarn::client
