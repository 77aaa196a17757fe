// Byte-in, byte-out steps of upload preparation: removing JPEG metadata, and a smaller copy
// of a large image for unencrypted channels. Any thread; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

// The JPEG without its APP1 (EXIF, XMP) and APP13 (IPTC) segments before the scan; anything
// else, or a JPEG without them, comes back unchanged.
std::vector<uint8_t> strip_jpeg_exif_buffer(const std::vector<uint8_t>& in);

namespace client {

// True with a JPEG (or, for images with transparency, PNG) preview in out; false with both
// outputs empty when the image needs none or none small enough can be made.
bool make_image_preview(const std::vector<uint8_t>& src, std::vector<uint8_t>& out, std::string& mime_out);

}  // namespace client
}  // namespace quarn
