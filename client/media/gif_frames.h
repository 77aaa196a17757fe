// An animated GIF decoded one frame at a time onto a canvas of its own size, each frame shrunk
// to the size it is drawn at as it comes: one or two pictures at the GIF's size are held while
// it decodes, never all its frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/media/image_decoder.h"

namespace quarn::client {

struct GifFrames {
    // frame_count frames of width x height RGBA, one after another.
    std::unique_ptr<uint8_t, AsyncImageDecoder::Pixels> pixels;
    int32_t width = 0, height = 0;
    int32_t source_width = 0, source_height = 0;
    int32_t frame_count = 0;
    std::vector<int32_t> delays_ms;  // as the file gives them (hundredths of a second), in ms
    // The application extension's count: 0 plays for ever, n repeats n times after the first
    // play; kNoLoopCount without one (the GIF plays once).
    int32_t loop_count = -1;
    std::string error;

    static constexpr int32_t kNoLoopCount = -1;
};

// False when the data is not a GIF or no frame decodes. A frame that is corrupt ends the
// animation at the frames before it; one cut short is kept as far as it goes. Disposal to the
// background clears the frame's area to transparent; disposal to the previous picture puts
// back what the area held before the frame. Does not check the limits: call
// image_within_limits first.
// `max_frames` stops after that many (0: all).
bool decode_gif_frames(const uint8_t* data, size_t length, int max_side, GifFrames& out, int max_frames = 0);

}  // namespace quarn::client
