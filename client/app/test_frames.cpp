/*
 * Renders into a texture-backed framebuffer and copies the result to memory, for a PNG or a
 * recording. begin must have made the target before pixels can be read, and a GL context must be
 * current. read_pixels fills the shared pixel buffer that save_png and record then write out. A
 * recording lasts from start_recording until stop_recording or a failed write, with record called
 * once per drawn frame.
 */
#include "client/app/test_frames.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image_write.h>

#include <sstream>

#include "core/subprocess.h"

namespace quarn::client {

namespace {

using GenFramebuffers = void (*)(GLsizei, GLuint*);
using BindFramebuffer = void (*)(GLenum, GLuint);
using FramebufferTexture2D = void (*)(GLenum, GLenum, GLenum, GLuint, GLint);
using CheckFramebufferStatus = GLenum (*)(GLenum);
using DeleteFramebuffers = void (*)(GLsizei, const GLuint*);

GenFramebuffers p_gen = nullptr;
BindFramebuffer p_bind = nullptr;
FramebufferTexture2D p_attach = nullptr;
CheckFramebufferStatus p_status = nullptr;
DeleteFramebuffers p_delete = nullptr;

constexpr GLenum kFramebuffer = 0x8D40;          // GL_FRAMEBUFFER
constexpr GLenum kColorAttachment0 = 0x8CE0;     // GL_COLOR_ATTACHMENT0
constexpr GLenum kFramebufferComplete = 0x8CD5;  // GL_FRAMEBUFFER_COMPLETE

bool load_functions() {
    // The pointers are shared by all instances and looked up again until all five are present.
    if (p_gen && p_bind && p_attach && p_status && p_delete) return true;
    p_gen = reinterpret_cast<GenFramebuffers>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    p_bind = reinterpret_cast<BindFramebuffer>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    p_attach = reinterpret_cast<FramebufferTexture2D>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    p_status = reinterpret_cast<CheckFramebufferStatus>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    p_delete = reinterpret_cast<DeleteFramebuffers>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    return p_gen && p_bind && p_attach && p_status && p_delete;
}

}  // namespace

TestFrames::TestFrames() = default;

TestFrames::~TestFrames() {
    stop_recording();
    if (framebuffer && p_delete) p_delete(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
}

bool TestFrames::begin(int w, int h) {
    if (w <= 0 || h <= 0) return false;
    if (!load_functions()) return false;
    // The same size reuses the target. Binding does not set the viewport, which stays the caller's
    // task.
    if (framebuffer && w == width && h == height) {
        p_bind(kFramebuffer, framebuffer);
        return true;
    }
    if (framebuffer) p_delete(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    framebuffer = texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The texture has a single level; the default mipmapped minifying filter would make it
    // incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_gen(1, &framebuffer);
    p_bind(kFramebuffer, framebuffer);
    p_attach(kFramebuffer, kColorAttachment0, GL_TEXTURE_2D, texture, 0);
    if (p_status(kFramebuffer) != kFramebufferComplete) {
        p_bind(kFramebuffer, 0);
        return false;
    }
    width = w;
    height = h;
    return true;
}

void TestFrames::end() {
    if (p_bind) p_bind(kFramebuffer, 0);
}

bool TestFrames::read_pixels() {
    if (!framebuffer) return false;
    pixels.resize(static_cast<size_t>(width) * height * 4);
    p_bind(kFramebuffer, framebuffer);
    // Keeps rows unpadded to match the buffer: at width 3 a row is 12 bytes, which an alignment of
    // 8 would stretch to 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Reading ends with the window's framebuffer bound, so further off-screen drawing needs begin
    // again.
    p_bind(kFramebuffer, 0);
    return true;
}

bool TestFrames::save_png(const std::string& path) {
    if (!framebuffer || !read_pixels()) return false;
    stbi_flip_vertically_on_write(1);
    const int ok = stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4);
    // The flip setting is global to the image writer, so it is put back for other users.
    stbi_flip_vertically_on_write(0);
    return ok != 0;
}

bool TestFrames::start_recording(const std::string& command) {
    stop_recording();
    std::istringstream words(command);
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (args.empty()) return false;
    const std::string program = args.front();
    args.erase(args.begin());
    auto proc = std::make_unique<Subprocess>();
    if (!proc->spawn_with_io_pipes(program, args)) return false;
    pipe = std::move(proc);
    frames_written = 0;
    record_start_ms = SDL_GetTicks64();
    return true;
}

void TestFrames::stop_recording() {
    if (!pipe) return;
    // End of input tells the command to finish; the wait below blocks this thread for about two
    // seconds at most.
    pipe->close_stdin();
    // Give the command a moment to finish its file, then reap it.
    for (int i = 0; i < 200 && pipe->is_running(); ++i) SDL_Delay(10);
    // The first reset acts on the subprocess, the second releases the pointer, which makes later
    // record calls return at once.
    pipe->reset();
    pipe.reset();
}

void TestFrames::record() {
    if (!pipe || !framebuffer || !read_pixels()) return;
    const uint64_t t = SDL_GetTicks64();
    const int size = static_cast<int>(pixels.size());
    // Repeats the picture until the count matches elapsed time. At 100 ms the target is 100 * 60 /
    // 1000 + 1 = 7, so with 5 frames written it goes out twice. At least one copy is written per
    // call.
    do {
        if (pipe->write_stdin(pixels.data(), size) != size) {
            pipe->reset();
            pipe.reset();
            return;
        }
        ++frames_written;
    } while (frames_written < (t - record_start_ms) * 60 / 1000 + 1);
    // Holds a fast caller to 60 frames per second: after 7 frames the next is due 116 ms from the
    // start.
    const uint64_t due = record_start_ms + frames_written * 1000 / 60;
    const uint64_t now = SDL_GetTicks64();
    if (now < due) SDL_Delay(static_cast<uint32_t>(due - now));
}

}  // namespace quarn::client
