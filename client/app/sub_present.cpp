/*
 * Decides once whether partial frames can work, then swaps whole frames and copies rectangles to
 * the window. `init` must succeed before the others are of use; `swap` counts whole frames at the
 * current size, `holds` reads that count, and `present` relies on the back buffer it vouches for.
 */
#include "client/app/sub_present.h"

#include <SDL_opengl.h>
#include <SDL_syswm.h>

#include <cstring>

#include "core/log.h"

namespace quarn::client {

namespace {

using CopySubBuffer = void (*)(Display*, unsigned long, int, int, int, int);

bool software_renderer() {
    const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return r && (std::strstr(r, "llvmpipe") || std::strstr(r, "softpipe") || std::strstr(r, "swrast"));
}

}  // namespace

bool SubPresent::init(SDL_Window* window) {
    // A non-null copy_ is what makes the object available, so it is cleared first and set again
    // only after every check has passed.
    copy_ = nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!window || !driver || std::strcmp(driver, "x11") != 0 || !software_renderer()) return false;
    SDL_SysWMinfo info;
    // SDL fills in the window info only when the caller has stated the version its struct was
    // built for.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    using QueryExtensions = const char* (*)(Display*, int);
    const auto query = reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    Display* d = info.info.x11.display;
    const char* ext = query ? query(d, DefaultScreen(d)) : nullptr;
    if (!ext || !std::strstr(ext, "GLX_MESA_copy_sub_buffer")) return false;
    void* copy = SDL_GL_GetProcAddress("glXCopySubBufferMESA");
    if (!copy) return false;
    // A swap that exchanges buffers leaves the other one's old picture behind: a pixel marked
    // before the swap must still be there after it.
    constexpr unsigned char kMark[3] = {64, 128, 192};
    // glClear obeys the scissor box, so only the bottom left pixel is marked.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClearColor(kMark[0] / 255.0f, kMark[1] / 255.0f, kMark[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    SDL_GL_SwapWindow(window);
    unsigned char px[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    if (std::memcmp(px, kMark, 3) != 0) {
        log::write(log::Level::Info, "Render", "Whole frames only: a swap does not keep the back buffer");
        return false;
    }
    window_ = window;
    display_ = d;
    drawable_ = info.info.x11.window;
    copy_ = copy;
    log::write(log::Level::Info, "Render", "Software renderer: frames that change a part of the window show that part");
    return true;
}

void SubPresent::swap(int width, int height) {
    SDL_GL_SwapWindow(window_);
    // A new size restarts the count. After many frames at 800x600, the first swap at 1024x768
    // leaves it at 1 and `holds` is false; the second makes it 2 and partial frames may resume.
    if (width != width_ || height != height_) swaps_at_size_ = 0;
    width_ = width;
    height_ = height;
    ++swaps_at_size_;
}

bool SubPresent::holds(int width, int height) const {
    return copy_ && width == width_ && height == height_ && swaps_at_size_ >= 2;
}

// Calls through copy_ unchecked, so it may run only after a successful `init`, and the picture is
// right only while `holds` is true for the window's size.
void SubPresent::present(int x, int y, int width, int height) {
    reinterpret_cast<CopySubBuffer>(copy_)(static_cast<Display*>(display_), drawable_, x, y, width, height);
}

}  // namespace quarn::client
