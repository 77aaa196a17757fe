#include "client/av/video_streamer.h"

#include <cstdio>

namespace quarn::client {

int VideoStreamer::probe_best_encoder() {
    std::printf("[Video] No hardware H.264 encoder probed; using VP8\n");
    return 0;
}

}  // namespace quarn::client
