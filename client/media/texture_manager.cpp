#include "client/media/texture_manager.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image.h>

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace quarn::client {

namespace {

// Main thread only, as every GL call here.
uint64_t g_texture_generation = 0;

GLuint upload_rgba(const uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0 || !SDL_GL_GetCurrentContext()) return 0;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++g_texture_generation;
    return tex;
}

}  // namespace

uint64_t texture_generation() { return g_texture_generation; }

uint32_t load_png_texture(const std::string& path, int& width, int& height) {
    int n = 0;
    unsigned char* px = stbi_load(path.c_str(), &width, &height, &n, 4);
    if (!px) return 0;
    const GLuint tex = upload_rgba(px, width, height);
    stbi_image_free(px);
    return tex;
}

int32_t AnimatedTexture::frame_at(int32_t time_ms) const {
    if (frame_count <= 1 || total_ms <= 0 || frames.empty()) return 0;
    const int32_t pos = time_ms % total_ms;  // negative times give a negative position: frame 0
    int32_t sum = 0;
    for (size_t i = 0; i < delays_ms.size() && i < frames.size(); ++i) {
        sum += delays_ms[i];
        if (sum > pos) return static_cast<int32_t>(i);
    }
    return static_cast<int32_t>(frames.size()) - 1;
}

uint64_t AnimatedTexture::texture_at(int32_t time_ms) const {
    if (frames.empty()) return 0;
    return frames[static_cast<size_t>(frame_at(time_ms))];
}

TextureManager::~TextureManager() { clear(); }

TextureManager::TextureManager(TextureManager&& other) noexcept : textures_(std::move(other.textures_)) {
    other.textures_.clear();
}

TextureManager& TextureManager::operator=(TextureManager&& other) noexcept {
    if (this != &other) {
        clear();
        textures_ = std::move(other.textures_);
        other.textures_.clear();
    }
    return *this;
}

uint64_t TextureManager::create(const uint8_t* rgba, int width, int height) {
    const GLuint tex = upload_rgba(rgba, width, height);
    if (tex) textures_[tex] = TexInfo{width, height};
    return tex;
}

bool TextureManager::update(uint64_t texture_id, const uint8_t* rgba, int width, int height) {
    auto it = textures_.find(texture_id);
    if (it == textures_.end() || !rgba || it->second.width != width || it->second.height != height) return false;
    if (!SDL_GL_GetCurrentContext()) return false;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_id));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++g_texture_generation;
    return true;
}

void TextureManager::destroy(uint64_t texture_id) {
    auto it = textures_.find(texture_id);
    if (it == textures_.end()) return;
    if (SDL_GL_GetCurrentContext()) {
        const GLuint tex = static_cast<GLuint>(texture_id);
        glDeleteTextures(1, &tex);
    }
    textures_.erase(it);
    ++g_texture_generation;
}

void TextureManager::destroy(AnimatedTexture& anim) {
    for (uint64_t frame : anim.frames) destroy(frame);
    anim.frames.clear();
    anim.delays_ms.clear();
    anim.total_ms = 0;
    anim.frame_count = 0;
}

bool TextureManager::get_size(uint64_t texture_id, int& width, int& height) const {
    auto it = textures_.find(texture_id);
    if (it == textures_.end()) return false;
    width = it->second.width;
    height = it->second.height;
    return true;
}

void TextureManager::clear() {
    if (SDL_GL_GetCurrentContext()) {
        for (const auto& [id, info] : textures_) {
            const GLuint tex = static_cast<GLuint>(id);
            glDeleteTextures(1, &tex);
        }
    }
    if (!textures_.empty()) ++g_texture_generation;
    textures_.clear();
}

AnimatedTexture TextureManager::create_animated(const uint8_t* frames, int width, int height, const int32_t* delays,
                                                int count) {
    AnimatedTexture anim;
    anim.frame_count = count;
    if (count <= 0) return anim;
    const size_t frame_bytes = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) * 4;
    for (int i = 0; i < count; ++i) {
        anim.frames.push_back(frames ? create(frames + static_cast<size_t>(i) * frame_bytes, width, height) : 0);
        int32_t d = delays ? delays[i] : 0;
        if (d <= 0) d = 100;
        anim.delays_ms.push_back(d);
        anim.total_ms += d;
    }
    return anim;
}

}  // namespace quarn::client
