// Shared by the media tests: a hidden GL 3.3 window for real textures, test media made on the
// spot, and a loop that pumps a cache until something holds.
#pragma once

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/media/texture_manager.h"
#include "tests/support/test_support.h"

namespace mediatest {

class GlTest : public testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "needs an X display (run the tests under xvfb-run)";
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video: " << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window_ = SDL_CreateWindow("media", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_) context_ = SDL_GL_CreateContext(window_);
        if (!context_) GTEST_SKIP() << "no OpenGL 3.3 core context: " << SDL_GetError();
    }
    void TearDown() override {
        textures.clear();
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    // The texture's pixels as the GPU holds them.
    static std::vector<uint8_t> read_back(uint64_t tex, int w, int h) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    }
    quarn::client::TextureManager textures;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

// Calls step until done() holds or 20 s pass.
inline bool pump_until(const std::function<void()>& step, const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// An encoded PNG of w x h pixels of one colour (stb's writer).
inline std::vector<uint8_t> png_bytes(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 4, px.data(), w * 4);
    return out;
}

// Runs ffmpeg quietly; false when it fails.
inline bool ffmpeg(const std::string& args) {
    int code = -1;
    jevtest::run_capture("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1", &code);
    return code == 0;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
    const std::string s = jevtest::read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace mediatest
