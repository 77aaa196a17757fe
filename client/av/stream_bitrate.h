// The own stream's bitrate from what its viewers report: down by 15 % when the median loss
// is above 2 %, up by a small step when nothing is lost and frames arrive whole; and the key
// frames those reports call for.
#pragma once

#include <chrono>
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

// Key frames that watchers' reports call for. A watcher through the server has no message to
// ask for a key frame, so a report of frames that arrived incomplete stands for one: its viewer
// may have dropped a frame and be waiting for a picture to decode from. At most one a second,
// so that steady loss and many watchers do not turn the stream into key frames.
class ReportedKeyframes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kGap{1000};
    // Whether a report received at `at` asks for a key frame now.
    bool wants(uint16_t frames_incomplete, Clock::time_point at);

private:
    Clock::time_point last_{};
    bool any_ = false;
};

}  // namespace quarn::client
