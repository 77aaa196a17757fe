#include "client/media/texture_manager.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image.h>

namespace quarn::client {

namespace {

GLuint upload_rgba(const uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0 || !SDL_GL_GetCurrentContext()) return 0;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return tex;
}

}  // namespace

uint32_t load_png_texture(const std::string& path, int& width, int& height) {
    int n = 0;
    unsigned char* px = stbi_load(path.c_str(), &width, &height, &n, 4);
    if (!px) return 0;
    const GLuint tex = upload_rgba(px, width, height);
    stbi_image_free(px);
    return tex;
}

TextureManager::~TextureManager() { destroy_all(); }

TextureManager::TextureManager(TextureManager&& other) noexcept : textures_(std::move(other.textures_)) {
    other.textures_.clear();
}

TextureManager& TextureManager::operator=(TextureManager&& other) noexcept {
    if (this != &other) {
        destroy_all();
        textures_ = std::move(other.textures_);
        other.textures_.clear();
    }
    return *this;
}

uint64_t TextureManager::create(const uint8_t* rgba, int width, int height) {
    const GLuint tex = upload_rgba(rgba, width, height);
    if (tex) textures_.insert(tex);
    return tex;
}

void TextureManager::destroy(uint64_t texture_id) {
    auto it = textures_.find(texture_id);
    if (it == textures_.end()) return;
    if (SDL_GL_GetCurrentContext()) {
        const GLuint tex = static_cast<GLuint>(texture_id);
        glDeleteTextures(1, &tex);
    }
    textures_.erase(it);
}

void TextureManager::destroy_all() {
    if (SDL_GL_GetCurrentContext()) {
        for (uint64_t id : textures_) {
            const GLuint tex = static_cast<GLuint>(id);
            glDeleteTextures(1, &tex);
        }
    }
    textures_.clear();
}

}  // namespace quarn::client
