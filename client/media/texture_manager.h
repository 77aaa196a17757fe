// The registry of the interface's GPU textures; every texture id handed out comes from here.
#pragma once

#include <cstdint>
#include <unordered_set>

namespace quarn::client {

class TextureManager {
public:
    bool owns(uint64_t texture_id) const { return textures_.count(texture_id) != 0; }
    size_t count() const { return textures_.size(); }

private:
    std::unordered_set<uint64_t> textures_;
};

}  // namespace quarn::client
