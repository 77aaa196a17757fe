// Shows part of the window's back buffer (GLX_MESA_copy_sub_buffer) where the renderer is
// Mesa's software one on X11: a whole-window swap there copies and a full redraw fills every
// pixel, so a frame that changes a small rectangle is drawn and shown for that rectangle only.
// The back buffer keeps the last frame: a copy leaves it as it is, and the check at start finds
// whether a swap does too.
#pragma once

#include <SDL.h>

namespace quarn::client {

class SubPresent {
public:
    // Once the window's context is current. False where partial frames cannot be shown.
    bool init(SDL_Window* window);
    bool available() const { return copy_ != nullptr; }
    // A whole frame was drawn into the back buffer: swaps it and notes the size it had.
    void swap(int width, int height);
    // Whether the back buffer holds the last frame shown, of this size (after two swaps at it:
    // the first of them may still have drawn into the buffer of the size before).
    bool holds(int width, int height) const;
    // Shows the rectangle of the back buffer (GL's coordinates, origin bottom left).
    void present(int x, int y, int width, int height);

private:
    SDL_Window* window_ = nullptr;
    void* display_ = nullptr;
    unsigned long drawable_ = 0;
    void* copy_ = nullptr;  // glXCopySubBufferMESA
    int width_ = 0, height_ = 0, swaps_at_size_ = 0;
};

}  // namespace quarn::client
