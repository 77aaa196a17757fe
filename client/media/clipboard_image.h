// Pasting a picture from the X11 CLIPBOARD selection as a PNG to upload (read through xclip,
// with a short time-out). Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::client {

// The clipboard offers image/png or image/bmp.
bool clipboard_has_image();
// The clipboard's picture as one RGBA PNG file; empty when there is none or it is unusable.
std::vector<uint8_t> clipboard_get_image_png();
// A packed device-independent bitmap (header and rows, no file header) as an RGBA PNG; empty
// with a log line when its header is unsupported or the data is short.
std::vector<uint8_t> dib_to_png(const uint8_t* dib, size_t size);

}  // namespace quarn::client
