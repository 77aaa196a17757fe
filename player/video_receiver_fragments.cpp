#include <cstdio>
#include <cstring>

#include "player/video_receiver.h"

namespace quarn::player {

namespace {

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Serial-number order: a number up to 2^31 behind another is older, so the count may wrap.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

void VideoReceiver::handle_fragment(const uint8_t* data, int length) {
    if (!running.load() || !data || length < static_cast<int>(kFragmentHeaderEnd)) return;
    const uint32_t frame_number = get_u32(data + 28);
    const uint16_t index = get_u16(data + 32);
    const uint16_t count = get_u16(data + 34);
    const uint16_t data_length = get_u16(data + 36);
    if (data_length > length - static_cast<int>(kFragmentHeaderEnd)) return;
    if (data_length == 0 || data_length > kMaxFragmentData) return;
    if (count == 0 || count > kMaxFragmentCount) return;

    std::lock_guard<std::mutex> lock(partial_mutex);
    if (numbering_known && before(frame_number, last_completed_frame)) {
        // Late fragments come between newer ones; a long run of nothing but older frames means
        // the numbering itself moved, and holding on to it would freeze the picture for good.
        const Clock::time_point now = Clock::now();
        if (older_run == 0) older_run_started = now;
        if (older_run == 0 || frame_number != older_run_last) ++older_run;
        older_run_last = frame_number;
        if (older_run < kOlderRunFrames && now - older_run_started < std::chrono::milliseconds(kOlderRunMs)) return;
        std::fprintf(stderr, "[VideoReceiver] Frame numbers went back from %u to %u; following the stream's numbering again\n",
                     last_completed_frame, frame_number);
        numbering_known = false;
        ++numbering_resyncs;
    }
    older_run = 0;

    auto it = partial_frames.find(frame_number);
    if (it == partial_frames.end()) {
        const size_t held = partial_frames.size();
        if (held > kMaxPartialFrames || (held > kCrowdedCount && partial_bytes > kCrowdedBytes)) {
            // The oldest started are the likeliest never to complete.
            while (partial_frames.size() > kCrowdedCount) {
                auto oldest = partial_frames.begin();
                for (auto p = partial_frames.begin(); p != partial_frames.end(); ++p)
                    if (p->second.started < oldest->second.started) oldest = p;
                partial_bytes -= oldest->second.data.size();
                partial_frames.erase(oldest);
            }
        }
        PartialFrame fresh;
        fresh.expected = count;
        fresh.data.assign(static_cast<size_t>(count) * kMaxFragmentData, 0);
        fresh.have.assign(count, false);
        fresh.lengths.assign(count, 0);
        fresh.started = Clock::now();
        partial_bytes += fresh.data.size();
        it = partial_frames.emplace(frame_number, std::move(fresh)).first;
    }
    PartialFrame& pf = it->second;
    if (index >= pf.expected || pf.have[index]) return;

    std::memcpy(pf.data.data() + static_cast<size_t>(index) * kMaxFragmentData, data + kFragmentHeaderEnd, data_length);
    pf.have[index] = true;
    pf.lengths[index] = data_length;
    ++pf.received;
    ++fragments_taken;

    if (pf.received == pf.expected) {
        size_t total = 0;
        for (uint16_t len : pf.lengths) total += len;
        if (total == 0 || total > kMaxFrameBytes) {
            partial_bytes -= pf.data.size();
            partial_frames.erase(it);
            return;
        }
        std::vector<uint8_t> frame(total);
        size_t at = 0;
        for (size_t i = 0; i < pf.expected; ++i) {
            std::memcpy(frame.data() + at, pf.data.data() + i * kMaxFragmentData, pf.lengths[i]);
            at += pf.lengths[i];
        }
        const Clock::time_point completed = Clock::now();
        {
            std::lock_guard<std::mutex> ring_lock(ring_mutex);
            if (ring_count == kRingSize) {
                ring_head = (ring_head + 1) % kRingSize;
                ++frames_overwritten;
            } else {
                ++ring_count;
            }
            ring[ring_tail] = std::move(frame);
            ring_completed[ring_tail] = completed;
            ring_tail = (ring_tail + 1) % kRingSize;
        }
        ring_cv.notify_one();
        ++frames_completed;
        last_completed_frame = frame_number;
        numbering_known = true;
        for (auto p = partial_frames.begin(); p != partial_frames.end();) {
            if (!before(frame_number, p->first)) {
                partial_bytes -= p->second.data.size();
                p = partial_frames.erase(p);
            } else {
                ++p;
            }
        }
    }

    const Clock::time_point now = Clock::now();
    bool dropped = false;
    for (auto p = partial_frames.begin(); p != partial_frames.end();) {
        const PartialFrame& f = p->second;
        if (now - f.started > std::chrono::milliseconds(kPartialMaxAgeMs)) {
            if (f.received < f.expected) {
                std::fprintf(stderr, "[VideoReceiver] Dropped frame %u: %d/%d fragments received (%.1f%% loss)\n",
                             p->first, f.received, f.expected, (f.expected - f.received) * 100.0 / f.expected);
                dropped = true;
            }
            partial_bytes -= f.data.size();
            p = partial_frames.erase(p);
        } else {
            ++p;
        }
    }
    if (dropped && !keyframe_request.load()) {
        std::fprintf(stderr, "[VideoReceiver] Requesting keyframe due to dropped frames\n");
        keyframe_request = true;
    }
}

}  // namespace quarn::player
