// The registry of the client's content textures (chat images, video frames, avatars, icons,
// emoji); every texture id handed out comes from here. Main thread, GL context current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn::client {

class AsyncImageDecoder;

class SpooledFile;

// Where an animation is decoded from again once the frame budget has dropped its frames: a
// cache file, its bytes spooled to an unnamed file, or, where neither could be had, the encoded
// bytes held here.
struct AnimationSource {
    std::string path;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int32_t max_side = 0;  // the largest side the frames are ever decoded at
    std::shared_ptr<const SpooledFile> spooled;

    bool empty() const { return path.empty() && !spooled && (!bytes || bytes->empty()); }
};

// The frame textures of one animation, shared by every copy of its AnimatedTexture and by the
// registry that keeps them within the frame budget. Past the budget the frames after the first
// are deleted; the first stays, so a dropped animation shows a still picture, never a hole.
struct AnimationFrames {
    std::vector<uint64_t> frames;  // every frame while resident (the first is `still`), else empty
    uint64_t still = 0;
    int32_t frame_count = 0;
    int32_t width = 0, height = 0;                // of the textures
    int32_t source_width = 0, source_height = 0;  // of the picture as encoded
    AnimationSource source;
    // Marked while drawn: the draw epoch and the largest side in pixels in that epoch.
    uint64_t drawn_epoch = 0;
    int32_t drawn_side = 0;
    int32_t last_drawn_side = 0;  // drawn_side of the last epoch it was drawn in
    uint64_t loaded_order = 0;
    uint64_t decode_id = 0;       // a decode asked for and not come back
    uint64_t decode_bytes = 0;    // the frame bytes that decode will bring
    int32_t resize_votes = 0;     // epochs in a row drawn at another size than decoded
    bool failed = false;          // decoding again failed: stays a still picture

    bool resident() const { return !frames.empty(); }
    // The bytes of the frames the budget may drop (all but the first).
    uint64_t frame_bytes() const;
};

// The frames of an animated image with their display times. Owns nothing: the textures belong
// to the TextureManager that built it and go through TextureManager::destroy(anim).
struct AnimatedTexture {
    std::shared_ptr<AnimationFrames> shared;
    std::vector<int32_t> delays_ms;  // each at least 1
    int32_t total_ms = 0;
    int32_t frame_count = 0;

    // Frames made elsewhere (no budget, never dropped).
    static AnimatedTexture of(std::vector<uint64_t> frames, std::vector<int32_t> delays_ms);

    // The frame to show at an interface time in milliseconds.
    int32_t frame_at(int32_t time_ms) const;
    // Its texture, the first frame while the others are dropped, 0 for an animation without
    // frames. Counts as drawn, at `drawn_side` pixels when known (0: not known).
    uint64_t texture_at(int32_t time_ms, int32_t drawn_side = 0) const;
    // The first frame, without counting as drawn.
    uint64_t first() const { return shared ? shared->still : 0; }
    bool empty() const { return first() == 0; }
};

class TextureManager {
public:
    struct TexInfo {
        int32_t width = 0;
        int32_t height = 0;
    };

    TextureManager();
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
    // count frames stored one after another, with one delay each (<= 0 becomes 100 ms). With a
    // source the frames count against the animation budget and are decoded again from it when
    // dropped; source_width/height give the picture's size before any scaling (0: the frames').
    AnimatedTexture create_animated(const uint8_t* frames, int width, int height, const int32_t* delays, int count,
                                    AnimationSource source = {}, int source_width = 0, int source_height = 0);

    // Once per interface frame: drops the frames of the least recently drawn animations while
    // the total is over the budget, and asks for the frames of those drawn again, or drawn at
    // another size than decoded, from a decoder thread; takes the decodes that came back.
    void pump_animations();
    // The frame bytes held by animations with a source (what the budget covers).
    uint64_t animation_bytes() const;
    // Decodes asked for by pump_animations() and not come back.
    size_t animation_decodes_pending() const;
    // Budget-covered animations and how many of them hold all their frames.
    size_t animation_count() const { return animations_.size(); }

    // Decoded animation frames of every source together (avatars, icons, emoji, banners, chat
    // pictures). 96 MiB holds twelve 600-frame avatars drawn in the chat rows (held at 48 px:
    // 63 MiB) and a 400x300 chat GIF of 70 frames (32 MiB) at once; with every frame kept at
    // full size such a member list alone took 2.4 GB.
    static constexpr uint64_t kAnimationFrameBudget = 96ull * 1024 * 1024;

    bool owns(uint64_t texture_id) const { return textures_.count(texture_id) != 0; }
    size_t count() const { return textures_.size(); }

private:
    void destroy_frames(AnimationFrames& f);
    // Drops frames, least recently drawn first, until `incoming` more bytes fit.
    void enforce_animation_budget(uint64_t incoming = 0);
    void take_animation_decodes();
    void ask_animation_decodes();
    void ask_decode(AnimationFrames& f, int32_t side, uint64_t bytes);

    std::unordered_map<uint64_t, TexInfo> textures_;
    std::vector<std::shared_ptr<AnimationFrames>> animations_;
    std::unique_ptr<AsyncImageDecoder> decoder_;
    uint64_t next_decode_id_ = 1;
    uint64_t next_loaded_order_ = 1;
};

// Counts every change to any texture's pixels made here (made, replaced, deleted): a frame
// whose draw lists match the last one's still differs on screen when this moved.
uint64_t texture_generation();
// The interface frames pump_animations() has counted: what "recently drawn" is measured in.
uint64_t animation_epoch();

// A texture from a PNG file for images that live as long as the window (logos), outside any
// registry; 0 when the file does not load or no GL context is current.
uint32_t load_png_texture(const std::string& path, int& width, int& height);

}  // namespace quarn::client
