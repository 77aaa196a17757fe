// One speaker's receive queue on a simulated clock: where it starts, the jitter it allows for,
// how a backlog drains (in silence, else by pitch periods) and what it counts, the hard cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "client/av/voice_receive_queue.h"

using quarn::client::VoiceReceiveQueue;

namespace {

constexpr int kFrame = VoiceReceiveQueue::kFrame;
constexpr int64_t kMs = 1'000'000;

// A source of mono sound by absolute sample index, sent as stereo frames.
using Sound = std::function<int16_t(int64_t)>;

int16_t voiced(int64_t i) {  // a 150 Hz voice with harmonics: no silence anywhere
    const double t = static_cast<double>(i) / 48000.0;
    return static_cast<int16_t>(6000 * std::sin(2 * M_PI * 150 * t) + 3000 * std::sin(2 * M_PI * 300 * t + 0.5) +
                                1500 * std::sin(2 * M_PI * 450 * t + 1.0));
}

int16_t clicks(int64_t i) {  // a 5 ms 2 kHz burst every 500 ms, silence between
    const int64_t phase = i % 24000;
    return phase < 240 ? static_cast<int16_t>(std::sin(phase * 2 * M_PI * 2000 / 48000.0) * 20000) : 0;
}

// A call on a millisecond clock: a frame arrives every 20 ms (late by `lateness(n)` ms), the
// device pulls `pull_frames` every `pull_ms` ms starting at `pull_phase`, unless `paused(t)`.
struct Call {
    VoiceReceiveQueue q;
    Sound sound = voiced;
    std::function<int(int)> lateness = [](int) { return 0; };
    std::function<bool(int64_t)> paused = [](int64_t) { return false; };
    // A frame lost on the way; the next one to arrive brings a concealed frame in its place
    // first, as the receive thread does.
    std::function<bool(int)> lost = [](int) { return false; };
    int pull_ms = 20, pull_frames = kFrame, pull_phase = 7;
    std::vector<int16_t> out;  // left channel of what was played
    std::vector<int> depth_after_push;
    std::vector<int> depth_each_ms;
    std::vector<int64_t> push_time;
    uint64_t pushed = 0, refused = 0, pulled = 0;
    int next_seq = 1, last_seq = 0;
    std::vector<std::pair<int64_t, int>> pending;  // arrival time, sequence

    void run_until(int64_t end_ms, int64_t& t) {
        for (; t < end_ms; ++t) {
            while (static_cast<int64_t>(next_seq) * 20 <= t + 200) {
                if (!lost(next_seq)) pending.push_back({static_cast<int64_t>(next_seq) * 20 + lateness(next_seq), next_seq});
                ++next_seq;
            }
            std::sort(pending.begin(), pending.end());
            while (!pending.empty() && pending.front().first <= t) {
                const int seq = pending.front().second;
                pending.erase(pending.begin());
                q.note_arrival(static_cast<uint32_t>(seq), t * kMs);
                int16_t st[2 * kFrame];
                for (int n = last_seq + 1; n <= seq; ++n) {
                    for (int i = 0; i < kFrame; ++i) st[2 * i] = st[2 * i + 1] = sound(int64_t(n) * kFrame + i);
                    if (q.push(st, kFrame)) {
                        pushed += kFrame;
                    } else {
                        ++refused;
                    }
                }
                last_seq = std::max(last_seq, seq);
                depth_after_push.push_back(q.depth());
                push_time.push_back(t);
            }
            if (t % pull_ms == pull_phase && !paused(t)) {
                std::vector<int32_t> acc(2 * pull_frames, 0);
                const int n = q.pull(acc.data(), pull_frames);
                pulled += static_cast<uint64_t>(n);
                for (int i = 0; i < pull_frames; ++i) out.push_back(static_cast<int16_t>(acc[2 * i]));
            }
            depth_each_ms.push_back(q.depth());
        }
    }
};

int max_step(const std::vector<int16_t>& s, size_t from = 0) {
    int m = 0;
    for (size_t i = from + 1; i < s.size(); ++i) m = std::max(m, std::abs(s[i] - s[i - 1]));
    return m;
}

}  // namespace

TEST(VoiceReceiveQueueTest, StartsOnceItHoldsItsTargetAndPlaysFramesInOrder) {
    VoiceReceiveQueue q;
    std::vector<int16_t> a(2 * kFrame), b(2 * kFrame);
    for (int i = 0; i < 2 * kFrame; ++i) {
        a[i] = static_cast<int16_t>(i);
        b[i] = static_cast<int16_t>(-i);
    }
    std::vector<int32_t> acc(2 * kFrame, 0);
    q.note_arrival(1, 0);
    ASSERT_TRUE(q.push(a.data(), kFrame / 2));
    EXPECT_EQ(q.target(), kFrame) << "no jitter seen yet: one frame";
    EXPECT_EQ(q.pull(acc.data(), kFrame), 0) << "half a frame is not enough to start";
    EXPECT_FALSE(q.playing());
    ASSERT_TRUE(q.push(a.data() + kFrame, kFrame / 2));
    q.note_arrival(2, 20 * kMs);
    ASSERT_TRUE(q.push(b.data(), kFrame));
    ASSERT_EQ(q.pull(acc.data(), kFrame), kFrame);
    EXPECT_TRUE(q.playing());
    for (int i = 0; i < 2 * kFrame; ++i) ASSERT_EQ(acc[i], i);
    std::fill(acc.begin(), acc.end(), 1);  // pulls add to what is there
    ASSERT_EQ(q.pull(acc.data(), kFrame), kFrame);
    for (int i = 0; i < 2 * kFrame; ++i) ASSERT_EQ(acc[i], 1 - i);
    // Nothing more comes: the sound's end is repeated for a while (a lost frame's time), then
    // the queue runs dry.
    int bridged = 0, got = kFrame;
    for (int i = 0; i < 10 && got == kFrame; ++i) bridged += got = q.pull(acc.data(), kFrame);
    EXPECT_GE(bridged, 2 * kFrame);
    EXPECT_LE(bridged, VoiceReceiveQueue::kMaxStretch);
    EXPECT_EQ(q.stretched_frames, static_cast<uint64_t>(bridged));
    EXPECT_EQ(q.underruns, 1u);
    EXPECT_FALSE(q.playing()) << "an empty queue fills up to its target again";
}

TEST(VoiceReceiveQueueTest, TargetFollowsTheArrivalJitter) {
    struct Case {
        int late_every_other_ms;
        int jitter_frames;
    };
    for (const Case& c : {Case{0, 0}, Case{4, 192}, Case{12, 576}, Case{200, VoiceReceiveQueue::kMaxMargin}}) {
        SCOPED_TRACE(c.late_every_other_ms);
        VoiceReceiveQueue q;
        for (uint32_t s = 1; s <= 60; ++s) q.note_arrival(s, (s * 20 + (s % 2 ? c.late_every_other_ms : 0)) * kMs);
        EXPECT_EQ(q.jitter(), c.late_every_other_ms * 48);
        EXPECT_EQ(q.target(), kFrame + std::min(c.jitter_frames, VoiceReceiveQueue::kMaxMargin));
    }
    // A new stream (a jump in the numbers) starts its timing afresh.
    VoiceReceiveQueue q;
    for (uint32_t s = 1; s <= 20; ++s) q.note_arrival(s, (s * 20 + (s % 2) * 10) * kMs);
    EXPECT_GT(q.jitter(), 0);
    q.note_arrival(5000, 123 * kMs);
    EXPECT_EQ(q.jitter(), 0);
}

TEST(VoiceReceiveQueueTest, ASenderBackFromSilenceIsNotTakenForJitter) {
    // A sender that stays quiet uses no numbers: its next frame comes late by the whole pause.
    struct Case {
        int pause_ms;
        int jitter_frames;
    };
    for (const Case& c : {Case{100, 100 * 48}, Case{400, 400 * 48}, Case{600, 0}, Case{5000, 0}}) {
        SCOPED_TRACE(c.pause_ms);
        VoiceReceiveQueue q;
        for (uint32_t s = 1; s <= 20; ++s) q.note_arrival(s, s * 20 * kMs);
        q.note_arrival(21, (21 * 20 + c.pause_ms) * kMs);
        for (uint32_t s = 22; s <= 25; ++s) q.note_arrival(s, (s * 20 + c.pause_ms) * kMs);
        EXPECT_EQ(q.jitter(), c.jitter_frames) << "short pauses are held as jitter; long ones start afresh";
        EXPECT_EQ(q.target(), kFrame + std::min(c.jitter_frames, VoiceReceiveQueue::kMaxMargin));
    }
    // A hold-up on the way is no pause: the frames held up come in a burst, which is timed.
    VoiceReceiveQueue q;
    for (uint32_t s = 1; s <= 20; ++s) q.note_arrival(s, s * 20 * kMs);
    for (uint32_t s = 21; s <= 50; ++s) q.note_arrival(s, 1020 * kMs);
    EXPECT_EQ(q.target(), kFrame + VoiceReceiveQueue::kMaxMargin);
}

TEST(VoiceReceiveQueueTest, SteadyCallNeitherDrainsNorRunsDry) {
    for (int phase : {0, 3, 11, 19}) {
        SCOPED_TRACE(phase);
        Call call;
        call.pull_phase = phase;
        call.lateness = [](int n) { return (n * 7) % 3; };  // 0-2 ms of jitter
        int64_t t = 0;
        call.run_until(10'000, t);
        EXPECT_EQ(call.q.drains, 0u);
        EXPECT_LE(call.q.underruns, 1u) << "at most the first pull after the start";
        EXPECT_EQ(call.refused, 0u);
        const int late = *std::max_element(call.depth_after_push.begin() + 100, call.depth_after_push.end());
        EXPECT_LE(late, call.q.target() + kFrame) << "the queue holds no more than a frame beyond its target";
    }
}

// The jitter seen over the last second is already in the depth the latest arrivals find; the
// queue holds only what an arrival later than those would need, so the latest frames come
// with almost nothing left, and none comes too late.
TEST(VoiceReceiveQueueTest, HoldsWhatTheLatestArrivalNeedsAndNoMore) {
    struct Case {
        const char* what;
        std::function<int(int)> lateness;
        int late_ms;
    };
    for (const Case& c : {Case{"every fifth frame 12 ms late", [](int n) { return n % 5 ? 0 : 12; }, 12},
                          Case{"spread over 0-9 ms", [](int n) { return n * 7 % 10; }, 9}}) {
        SCOPED_TRACE(c.what);
        for (int phase : {0, 4, 9}) {
            SCOPED_TRACE(phase);
            Call call;
            call.lateness = c.lateness;
            call.pull_ms = 10;
            call.pull_frames = kFrame / 2;
            call.pull_phase = phase;
            int64_t t = 0;
            call.run_until(2000, t);
            const uint64_t early = call.q.underruns;
            const size_t from = call.depth_after_push.size();
            call.run_until(10'000, t);
            EXPECT_EQ(call.q.underruns, early) << "no frame late once settled";
            ASSERT_GE(call.q.jitter(), c.late_ms * 48);
            int least = VoiceReceiveQueue::kCap;
            for (size_t i = from; i < call.depth_after_push.size(); ++i)
                least = std::min(least, call.depth_after_push[i] - kFrame);
            // Left when the latest frames came: at most the drain's tolerance, not the jitter
            // once more.
            EXPECT_LE(least, VoiceReceiveQueue::kDrainTolerance);
            EXPECT_GE(least, 0);
        }
    }
}

TEST(VoiceReceiveQueueTest, BacklogAfterAStallPlaysDownToTheTargetWithoutAClick) {
    struct Case {
        const char* what;
        Sound sound;
    };
    for (const Case& c : {Case{"speech", voiced}, Case{"clicks in silence", clicks}}) {
        SCOPED_TRACE(c.what);
        Call call;
        call.sound = c.sound;
        call.paused = [](int64_t t) { return t >= 3000 && t < 3300; };
        int64_t t = 0;
        call.run_until(8000, t);
        // Back within 20 ms of the target, and staying there, in under two seconds.
        int64_t back = -1;
        for (size_t i = 0; i < call.push_time.size(); ++i) {
            if (call.push_time[i] < 3300) continue;
            if (call.depth_after_push[i] > call.q.target() + kFrame) back = -1;
            else if (back < 0) back = call.push_time[i];
        }
        ASSERT_GE(back, 0);
        EXPECT_LT(back - 3300, 2000);
        EXPECT_GT(call.q.drains, 0u);
        // Every frame pushed was played, drained or is still queued.
        EXPECT_EQ(call.pushed + call.q.stretched_frames,
                  call.pulled + call.q.drained_frames + static_cast<uint64_t>(call.q.depth()));
        // 300 ms of arrivals into a 200 ms queue that held about a frame when the device stopped.
        EXPECT_GE(call.refused, 4u);
        EXPECT_LE(call.refused, 7u);
        // No seam steeper than the sound itself.
        std::vector<int16_t> in;
        for (int64_t i = 0; i < 48000; ++i) in.push_back(c.sound(i));
        const size_t started = static_cast<size_t>(std::find_if(call.out.begin(), call.out.end(),
                                                                [](int16_t v) { return v != 0; }) - call.out.begin());
        EXPECT_LE(max_step(call.out, started), max_step(in) * 11 / 10);
    }
}

TEST(VoiceReceiveQueueTest, DrainTakesSilenceAndLeavesEveryClick) {
    Call call;
    call.sound = clicks;
    call.paused = [](int64_t t) { return t >= 1000 && t < 1300; };
    int64_t t = 0;
    call.run_until(6000, t);
    // Onsets in the output: each click is played whole (240 loud samples), none is cut.
    int onsets = 0;
    size_t quiet = 0;
    for (size_t i = 0; i < call.out.size(); ++i) {
        if (std::abs(call.out[i]) < 8000) {
            ++quiet;
            continue;
        }
        if (quiet > 4800) ++onsets;
        quiet = 0;
    }
    // Clicks at 0.5 s steps of the 6 s sent, less those refused while the queue was full and
    // the one still queued.
    EXPECT_GE(onsets, 10);
    EXPECT_GT(call.q.drained_frames, 0u);
    EXPECT_EQ(call.pushed + call.q.stretched_frames,
              call.pulled + call.q.drained_frames + static_cast<uint64_t>(call.q.depth()));
}

TEST(VoiceReceiveQueueTest, HoldsNoMoreThanTheCap) {
    VoiceReceiveQueue q;
    std::vector<int16_t> f(2 * kFrame, 100);
    int accepted = 0;
    for (uint32_t s = 1; s <= 30; ++s) {
        q.note_arrival(s, s * 20 * kMs);
        accepted += q.push(f.data(), kFrame) ? 1 : 0;
    }
    EXPECT_EQ(accepted, VoiceReceiveQueue::kCap / kFrame);
    EXPECT_EQ(q.depth(), VoiceReceiveQueue::kCap);
    // Just below the cap one more frame still fits, so the queue may pass it by under a frame.
    std::vector<int32_t> acc(200, 0);
    ASSERT_EQ(q.pull(acc.data(), 100), 100);
    EXPECT_TRUE(q.push(f.data(), kFrame));
    EXPECT_EQ(q.depth(), VoiceReceiveQueue::kCap - 100 + kFrame);
    EXPECT_FALSE(q.push(f.data(), kFrame));
}

TEST(VoiceReceiveQueueTest, RunningShortWhileFramesKeepComingRaisesTheTarget) {
    // The device pulls two frames at once every 40 ms, just before the second frame lands: one
    // frame of buffering is not enough, and the queue learns that from running short (bridged
    // or dry).
    Call call;
    call.pull_ms = 40;
    call.pull_frames = 2 * kFrame;
    call.pull_phase = 39;
    int64_t t = 0;
    call.run_until(1000, t);
    EXPECT_GT(call.q.target(), kFrame);
    const uint64_t early = call.q.underruns + call.q.stretches;
    EXPECT_GT(early, 0u);
    call.run_until(11'000, t);
    const uint64_t later = call.q.underruns + call.q.stretches - early;
    std::printf("ran short: %llu in the first second, %llu in the next ten; target %d\n",
                static_cast<unsigned long long>(early), static_cast<unsigned long long>(later), call.q.target());
    EXPECT_LE(later, 10u) << "at most once a second once it has learnt";
    EXPECT_EQ(call.pushed + call.q.stretched_frames,
              call.pulled + call.q.drained_frames + static_cast<uint64_t>(call.q.depth()));
}

// A frame later than the last second's jitter is bridged instead of heard as a gap, and the
// queue keeps the time it took (no drain after it): each late frame is bridged once at most.
TEST(VoiceReceiveQueueTest, ALateFrameIsBridgedAndItsTimeKept) {
    Call call;
    call.sound = voiced;
    call.pull_ms = 10;
    call.pull_frames = kFrame / 2;
    call.lateness = [](int n) { return n % 100 == 0 ? 15 : (n * 7) % 3; };  // every 2 s, 15 ms late
    int64_t t = 0;
    call.run_until(3000, t);
    EXPECT_GT(call.q.stretches, 0u);
    const uint64_t early = call.q.stretches;
    call.run_until(23'000, t);
    std::printf("bridged %llu times in the first 3 s, %llu in the next 20 s; ran dry %llu times\n",
                static_cast<unsigned long long>(early), static_cast<unsigned long long>(call.q.stretches - early),
                static_cast<unsigned long long>(call.q.underruns));
    EXPECT_EQ(call.q.underruns, 0u);
    EXPECT_LE(call.q.stretches - early, 10u) << "ten late frames, each bridged in one pull at most";
    EXPECT_EQ(call.pushed + call.q.stretched_frames,
              call.pulled + call.q.drained_frames + static_cast<uint64_t>(call.q.depth()));
    std::vector<int16_t> speech;
    for (int64_t i = 0; i < 48000; ++i) speech.push_back(voiced(i));
    const size_t started = static_cast<size_t>(
        std::find_if(call.out.begin(), call.out.end(), [](int16_t v) { return v != 0; }) - call.out.begin());
    EXPECT_LE(max_step(call.out, started), max_step(speech) * 11 / 10);
}

// A lost frame leaves the queue a frame short until the next one lands with its concealment.
// The gap is bridged when the device wants sound (the end repeated by pitch periods) and what
// that added is drained once frames come, so the queue need not hold a frame more for the next
// loss: 5 % of frames lost adds well under a frame of delay, and runs the queue dry no more
// often than no loss does. Speech bridged so has no seam steeper than the speech itself.
TEST(VoiceReceiveQueueTest, LostFramesAreBridgedWithoutHoldingAFrameMore) {
    struct Case {
        const char* what;
        Sound sound;
        bool seams;
    };
    std::vector<int16_t> speech;
    for (int64_t i = 0; i < 48000; ++i) speech.push_back(voiced(i));
    for (const Case& c : {Case{"clicks in silence", clicks, false}, Case{"speech", voiced, true}}) {
        SCOPED_TRACE(c.what);
        for (int phase : {0, 3, 7}) {
            SCOPED_TRACE(phase);
            double mean[2] = {0, 0};
            uint64_t dry[2] = {0, 0};
            for (int lossy = 0; lossy < 2; ++lossy) {
                Call call;
                call.sound = c.sound;
                call.pull_ms = 10;
                call.pull_frames = kFrame / 2;
                call.pull_phase = phase;
                call.lateness = [](int n) { return (n * 7) % 3; };
                if (lossy) call.lost = [](int n) { return (static_cast<uint32_t>(n) * 2654435761u >> 16) % 100 < 5; };
                int64_t t = 0;
                call.run_until(30'000, t);
                double sum = 0;
                for (size_t i = 2000; i < call.depth_each_ms.size(); ++i) sum += call.depth_each_ms[i];
                mean[lossy] = sum / static_cast<double>(call.depth_each_ms.size() - 2000) / 48.0;
                dry[lossy] = call.q.underruns;
                EXPECT_EQ(call.pushed + call.q.stretched_frames,
                          call.pulled + call.q.drained_frames + static_cast<uint64_t>(call.q.depth()));
                if (lossy) {
                    EXPECT_GT(call.q.stretches, 0u);
                    if (!c.seams) continue;
                    const size_t started = static_cast<size_t>(
                        std::find_if(call.out.begin(), call.out.end(), [](int16_t v) { return v != 0; }) -
                        call.out.begin());
                    EXPECT_LE(max_step(call.out, started), max_step(speech) * 11 / 10);
                }
            }
            std::printf("mean depth %.1f ms lossless, %.1f ms with 5 %% lost; ran dry %llu and %llu times\n", mean[0],
                        mean[1], static_cast<unsigned long long>(dry[0]), static_cast<unsigned long long>(dry[1]));
            EXPECT_LE(mean[1], mean[0] + 10.0);
            EXPECT_LE(dry[1], dry[0]);
        }
    }
}
