// The built-in emoji sheet and the server's custom emoji as textures, by emoji id or name.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quarn::client {

class EmojiAtlas {
public:
    // The texture of a built-in id, else of a custom name, else 0.
    uint64_t get_texture(const std::string& id) const;

private:
    std::unordered_map<std::string, uint64_t> builtin_;
    std::unordered_map<std::string, uint64_t> custom_;
};

}  // namespace quarn::client
