/*
 * Decides from viewers' loss reports how the stream's bitrate should move and when a report is
 * worth a key frame. The bitrate function keeps no state and works from the current value passed
 * in, while ReportedKeyframes remembers when it last said yes.
 */
#include "client/av/stream_bitrate.h"

#include <algorithm>

namespace quarn::client {

int adapted_stream_bitrate(const std::vector<StreamLossSample>& samples, int current, int setting, int cap,
                           uint32_t* median_out) {
    if (samples.empty()) return current;
    std::vector<uint32_t> losses;
    bool any_complete = false;
    for (const auto& s : samples) {
        losses.push_back(s.loss_percent);
        any_complete = any_complete || s.frames_complete > 0;
    }
    std::sort(losses.begin(), losses.end());
    // The upper middle for an even count: losses of 0, 0, 4 and 9 give 4. A single bad viewer
    // among three does not lower the bitrate for the rest.
    const uint32_t median = losses[losses.size() / 2];
    if (median_out) *median_out = median;
    // 1000 becomes 850. Results that would fall below 200 are replaced by 200.
    if (median > 2) return current * 85 < 20000 ? 200 : current * 85 / 100;
    if (median == 0 && any_complete) {
        // The two steps meet at 2020, where a twentieth is 101; 4000 rises by 200.
        const int step = current < 2020 ? 100 : current / 20;
        const int limit = cap > 0 && cap < setting ? cap : setting;
        const int next = std::min(current + step, limit);
        // A current value already above the limit is kept, not pulled down.
        return next > current ? next : current;
    }
    return current;
}

bool ReportedKeyframes::wants(uint16_t frames_incomplete, Clock::time_point at) {
    // `any_` lets the first report through, since `last_` holds no real time yet. Refused reports
    // do not move `last_`, so a steady flow of them cannot postpone the next key frame.
    if (frames_incomplete == 0 || (any_ && at - last_ < kGap)) return false;
    last_ = at;
    any_ = true;
    return true;
}

}  // namespace quarn::client
