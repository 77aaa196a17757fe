/*
 * Keeps two maps from an emoji's name to a texture handle, one cut from the built-in sheet and one
 * that changes as custom emoji come and go. Image bytes enter through add_custom, which decodes
 * and uploads them and hands the texture to set_custom. From then on the atlas owns that handle
 * and destroys it on replacement, removal or clearing. A handle of 0 means no texture and is not
 * passed to destroy. The texture manager is not stored, so callers must pass the one that made the
 * handles.
 */
#include "client/ui/emoji_atlas.h"

#include <stb_image.h>

#include <cstdio>
#include <cstring>

#include "client/media/texture_manager.h"
#include "core/log.h"

namespace quarn::client {

namespace {

// The two numbers are the column, then the row, counted from 0. The cutting in load goes by them
// and not by the place in the table, so a picture moved in the sheet needs its pair changed.
// "pray" is entry 17, thus column 1, row 2.
constexpr ReactionEmoji kReactionEmojis[kReactionEmojiCount] = {
    {"thumbs_up", "Thumbs Up", 0, 0},   {"thumbs_down", "Thumbs Down", 1, 0}, {"heart", "Heart", 2, 0},
    {"laugh", "Laughing", 3, 0},        {"joy", "Tears of Joy", 4, 0},        {"smile", "Smile", 5, 0},
    {"wink", "Wink", 6, 0},             {"thinking", "Thinking", 7, 0},       {"sad", "Sad", 0, 1},
    {"cry", "Crying", 1, 1},            {"angry", "Angry", 2, 1},             {"scream", "Scream", 3, 1},
    {"surprised", "Surprised", 4, 1},   {"eyes", "Eyes", 5, 1},               {"fire", "Fire", 6, 1},
    {"hundred", "100", 7, 1},           {"clap", "Clap", 0, 2},               {"pray", "Pray", 1, 2},
    {"wave", "Wave", 2, 2},             {"ok_hand", "OK Hand", 3, 2},         {"muscle", "Muscle", 4, 2},
    {"star", "Star", 5, 2},             {"sparkles", "Sparkles", 6, 2},       {"party", "Party Popper", 7, 2},
    {"check", "Check Mark", 0, 3},      {"x_mark", "Cross Mark", 1, 3},       {"skull", "Skull", 2, 3},
    {"rocket", "Rocket", 3, 3},         {"brain", "Brain", 4, 3},             {"crown", "Crown", 5, 3},
    {"poop", "Poop", 6, 3},             {"sunglasses", "Sunglasses", 7, 3},
};

}  // namespace

const ReactionEmoji* reaction_emojis() { return kReactionEmojis; }

bool EmojiAtlas::load(const std::string& path, TextureManager& textures) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!px) {
        std::fprintf(stderr, "[EmojiAtlas] Failed to load sprite sheet: %s\n", path.c_str());
        return false;
    }
    const int cw = w / 8, ch = h / 4;
    std::vector<uint8_t> cell(static_cast<size_t>(cw > 0 ? cw : 0) * (ch > 0 ? ch : 0) * 4);
    for (const ReactionEmoji& e : kReactionEmojis) {
        if (cw <= 0 || ch <= 0) break;
        for (int y = 0; y < ch; ++y) {
            // Pixels are 4 bytes each, in rows of w. On a 512 x 256 sheet a cell is 64 x 64, so
            // the top line of "wave" (column 2, row 2) starts at pixel 128 * 512 + 128.
            const unsigned char* src = px + ((static_cast<size_t>(e.row) * ch + y) * w + static_cast<size_t>(e.column) * cw) * 4;
            std::memcpy(&cell[static_cast<size_t>(y) * cw * 4], src, static_cast<size_t>(cw) * 4);
        }
        const uint64_t tex = textures.create(cell.data(), cw, ch);
        if (tex != 0) builtin_[e.id] = tex;
    }
    stbi_image_free(px);
    loaded_ = true;
    std::printf("[EmojiAtlas] Loaded %zu builtin emojis from %s\n", builtin_.size(), path.c_str());
    return true;
}

uint64_t EmojiAtlas::get_texture(const std::string& id) const {
    // A built-in id wins over a custom emoji of the same name.
    if (auto it = builtin_.find(id); it != builtin_.end()) return it->second;
    if (auto it = custom_.find(id); it != custom_.end()) return it->second;
    return 0;
}

void EmojiAtlas::set_custom(const std::string& name, uint64_t texture, TextureManager& textures) {
    auto it = custom_.find(name);
    // Setting the handle already held must not destroy it, since the entry goes on using it.
    if (it != custom_.end() && it->second != 0 && it->second != texture) textures.destroy(it->second);
    custom_[name] = texture;
}

void EmojiAtlas::add_custom(const std::string& name, const uint8_t* data, size_t size, TextureManager& textures) {
    int w = 0, h = 0, n = 0;
    // The decoder takes the length as an int, hence the upper bound. A failed decode leaves an
    // earlier picture of that name in place.
    unsigned char* px = (data && size > 0 && size <= 0x7FFFFFFF)
                            ? stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 4)
                            : nullptr;
    if (!px) {
        std::fprintf(stderr, "[EmojiAtlas] Failed to decode custom emoji: %s\n", log::printable(name).c_str());
        return;
    }
    const uint64_t tex = textures.create(px, w, h);
    stbi_image_free(px);
    if (tex != 0) set_custom(name, tex, textures);
}

void EmojiAtlas::remove_custom(const std::string& name, TextureManager& textures) {
    auto it = custom_.find(name);
    if (it == custom_.end()) return;
    if (it->second != 0) textures.destroy(it->second);
    custom_.erase(it);
}

void EmojiAtlas::clear_custom(TextureManager& textures) {
    for (auto& [name, tex] : custom_)
        if (tex != 0) textures.destroy(tex);
    custom_.clear();
}

std::vector<std::string> EmojiAtlas::get_custom_ids() const {
    std::vector<std::string> ids;
    ids.reserve(custom_.size());
    for (const auto& [name, tex] : custom_) ids.push_back(name);
    return ids;
}

}  // namespace quarn::client
