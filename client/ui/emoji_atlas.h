// The built-in reaction emoji, cut once from one 8 x 4 sprite sheet, and the server's custom
// emoji as they arrive, as textures by emoji id or name. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn::client {

class TextureManager;

struct ReactionEmoji {
    const char* id;
    const char* label;
    int column;
    int row;
};
// The 32 built-in emoji in sheet order: entry i at column i % 8, row i / 8.
const ReactionEmoji* reaction_emojis();
inline constexpr int kReactionEmojiCount = 32;

class EmojiAtlas {
public:
    // Cuts the sheet at `path` into the built-in textures; false when it cannot be decoded.
    bool load(const std::string& path, TextureManager& textures);
    // The texture of a built-in id, else of a custom name, else 0.
    uint64_t get_texture(const std::string& id) const;
    void set_custom(const std::string& name, uint64_t texture, TextureManager& textures);
    void add_custom(const std::string& name, const uint8_t* data, size_t size, TextureManager& textures);
    void remove_custom(const std::string& name, TextureManager& textures);
    void clear_custom(TextureManager& textures);
    std::vector<std::string> get_custom_ids() const;
    bool loaded() const { return loaded_; }

private:
    bool loaded_ = false;
    std::unordered_map<std::string, uint64_t> builtin_;
    std::unordered_map<std::string, uint64_t> custom_;
};

}  // namespace quarn::client
