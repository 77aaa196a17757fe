// Byte-in, byte-out steps of upload preparation: removing JPEG metadata, and a smaller copy
// of a large image for unencrypted channels. Any thread; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <functional>
#include <utility>

namespace quarn {

// The byte ranges [begin, end) of a JPEG of `size` bytes that remain once its APP1 and APP13
// segments before the scan are left out, read through `byte_at`; false when nothing is left
// out (the whole input is kept).
bool jpeg_keep_ranges(uint64_t size, const std::function<int(uint64_t)>& byte_at,
                      std::vector<std::pair<uint64_t, uint64_t>>& keep);

// The JPEG without its APP1 (EXIF, XMP) and APP13 (IPTC) segments before the scan; anything
// else, or a JPEG without them, comes back unchanged.
std::vector<uint8_t> strip_jpeg_exif_buffer(const std::vector<uint8_t>& in);

namespace client {

// True with a JPEG (or, for images with transparency, PNG) preview in out; false with both
// outputs empty when the image needs none or none small enough can be made.
bool make_image_preview(const std::vector<uint8_t>& src, std::vector<uint8_t>& out, std::string& mime_out);

}  // namespace client
}  // namespace quarn
