// System-wide keyboard and mouse state, whichever window has the focus (push-to-talk while
// another program is in front). Keys are named by SDL scancode so callers need no X11 header.
#pragma once

#include <cstdint>

namespace quarn::platform {

// Whether the key is held right now. Scancodes without a mapping, and every key when no
// display can be opened, read as up.
bool global_key_down(int sdl_scancode);

// Bit (button - 1) set for each held mouse button: 1 left, 2 middle, 3 right, 4 and 5 the
// extra buttons. 0 when no display can be opened.
uint32_t global_mouse_buttons();

// Closes the display connection the two queries keep open.
void global_input_shutdown();

}  // namespace quarn::platform
