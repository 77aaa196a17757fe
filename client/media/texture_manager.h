// The registry of the client's content textures (chat images, video frames, avatars, icons,
// emoji); every texture id handed out comes from here. Main thread, GL context current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn::client {

// The frame textures of an animated image with their display times. Owns nothing: the frames
// belong to the TextureManager that built it and go through TextureManager::destroy(anim).
struct AnimatedTexture {
    std::vector<uint64_t> frames;   // 0 where a frame's texture could not be made
    std::vector<int32_t> delays_ms;  // each at least 1
    int32_t total_ms = 0;
    int32_t frame_count = 0;

    // The frame to show at an interface time in milliseconds.
    int32_t frame_at(int32_t time_ms) const;
    // Its texture; 0 for an animation without frames.
    uint64_t texture_at(int32_t time_ms) const;
};

class TextureManager {
public:
    struct TexInfo {
        int32_t width = 0;
        int32_t height = 0;
    };

    TextureManager() = default;
    ~TextureManager();
    TextureManager(TextureManager&& other) noexcept;
    // The textures of this registry are deleted before it takes the other's.
    TextureManager& operator=(TextureManager&& other) noexcept;
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    // A texture from tightly packed 8-bit RGBA pixels, linear filtering, clamped to edge; 0 on
    // bad arguments, failure or without a current GL context.
    uint64_t create(const uint8_t* rgba, int width, int height);
    // Replaces the whole picture of a texture of the same size; false (nothing changed) for a
    // name not held here or another size.
    bool update(uint64_t texture_id, const uint8_t* rgba, int width, int height);
    // Deletes one texture made here; other ids (0 included) are ignored.
    void destroy(uint64_t texture_id);
    void destroy(AnimatedTexture& anim);
    bool get_size(uint64_t texture_id, int& width, int& height) const;
    void clear();
    void destroy_all() { clear(); }
    // count frames stored one after another, with one delay each (<= 0 becomes 100 ms).
    AnimatedTexture create_animated(const uint8_t* frames, int width, int height, const int32_t* delays, int count);

    bool owns(uint64_t texture_id) const { return textures_.count(texture_id) != 0; }
    size_t count() const { return textures_.size(); }

private:
    std::unordered_map<uint64_t, TexInfo> textures_;
};

// Counts every change to any texture's pixels made here (made, replaced, deleted): a frame
// whose draw lists match the last one's still differs on screen when this moved.
uint64_t texture_generation();

// A texture from a PNG file for images that live as long as the window (logos), outside any
// registry; 0 when the file does not load or no GL context is current.
uint32_t load_png_texture(const std::string& path, int& width, int& height);

}  // namespace quarn::client
