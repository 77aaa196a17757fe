// The own screen stream. A least form until video lands: only the encoder probe the main
// window asks before it requests a stream.
#pragma once

namespace quarn::client {

class VideoStreamer {
public:
    // 1 when an H.264 hardware encoder can be opened, else 0 (VP8 in software).
    static int probe_best_encoder();
};

}  // namespace quarn::client
