// The registry of the interface's GPU textures; every texture id handed out comes from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace quarn::client {

class TextureManager {
public:
    TextureManager() = default;
    ~TextureManager();
    TextureManager(TextureManager&& other) noexcept;
    // The textures of this registry are deleted before it takes the other's.
    TextureManager& operator=(TextureManager&& other) noexcept;
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    // An OpenGL texture from 8-bit RGBA pixels (linear filtering); 0 on failure or without a
    // current GL context.
    uint64_t create(const uint8_t* rgba, int width, int height);
    // Deletes one texture made by create; ids it does not own are ignored.
    void destroy(uint64_t texture_id);
    void destroy_all();

    bool owns(uint64_t texture_id) const { return textures_.count(texture_id) != 0; }
    size_t count() const { return textures_.size(); }

private:
    std::unordered_set<uint64_t> textures_;
};

// A texture from a PNG file for images that live as long as the window (logos), outside any
// registry; 0 when the file does not load or no GL context is current.
uint32_t load_png_texture(const std::string& path, int& width, int& height);

}  // namespace quarn::client
