// Media by 64-bit id: downloads, the disk and memory caches and the textures made from them.
// Constructed without touching the disk; its folder is set after start-up.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quarn::client {

class TextureManager;

class MediaCache {
public:
    // Remembers the 32-byte key that opens the item's sealed bytes; a later call replaces it.
    void set_decryption_key(uint64_t media_id, const std::vector<uint8_t>& key);
    // The key given for the item, or null.
    const std::vector<uint8_t>* decryption_key(uint64_t media_id) const;

    void set_texture_manager(TextureManager* manager) { texture_manager_ = manager; }
    TextureManager* texture_manager() const { return texture_manager_; }

private:
    std::unordered_map<uint64_t, std::vector<uint8_t>> keys_;
    TextureManager* texture_manager_ = nullptr;
};

}  // namespace quarn::client
