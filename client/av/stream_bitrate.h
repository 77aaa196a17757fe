// The own stream's bitrate from what its viewers report: down by 15 % when the median loss
// is above 2 %, up by a small step when nothing is lost and frames arrive whole.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn::client {

struct StreamLossSample {
    uint8_t loss_percent = 0;
    uint16_t frames_complete = 0;
};

// The new target in kb/s, or `current` for no change. `setting` is the configured bitrate and
// `cap` the server's bound (0 = none); a raise never passes the lower of the two.
int adapted_stream_bitrate(const std::vector<StreamLossSample>& samples, int current, int setting, int cap,
                           uint32_t* median_out = nullptr);

}  // namespace quarn::client
