// Fragment reassembly on a receiver that runs without a window or decoder: what becomes a
// whole frame in the ring, and what is refused, overtaken, aged out or crowded out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/video_receiver.h"

using quarn::player::VideoReceiver;

namespace {

std::vector<uint8_t> fragment(uint32_t frame, uint16_t index, uint16_t count, uint16_t length, uint8_t fill,
                              int extra = 0) {
    std::vector<uint8_t> d(40 + length + extra, 0);
    d[26] = 2;
    std::memcpy(d.data() + 28, &frame, 4);
    std::memcpy(d.data() + 32, &index, 2);
    std::memcpy(d.data() + 34, &count, 2);
    std::memcpy(d.data() + 36, &length, 2);
    std::memset(d.data() + 40, fill, length);
    return d;
}

void feed(VideoReceiver& r, const std::vector<uint8_t>& d) { r.handle_fragment(d.data(), static_cast<int>(d.size())); }

struct Receiver : VideoReceiver {
    Receiver() { running = true; }
    // Frames in the ring, oldest first.
    std::vector<std::vector<uint8_t>> waiting() {
        std::vector<std::vector<uint8_t>> out;
        for (int i = 0; i < ring_count; ++i) out.push_back(ring[(ring_head + i) % kRingSize]);
        return out;
    }
    uint64_t held_bytes() const {
        uint64_t n = 0;
        for (const auto& [number, pf] : partial_frames) n += pf.data.size();
        return n;
    }
    void age(uint32_t frame, int ms) { partial_frames.at(frame).started -= std::chrono::milliseconds(ms); }
    // Keeps every partial frame young (in frame-number order), so that only crowding removes
    // them. Their start goes an hour ahead: on a loaded machine one feed of a 1.4 MB frame can
    // take longer than a partial frame's whole life.
    void keep_young() {
        const auto ahead = Clock::now() + std::chrono::hours(1);
        for (auto& [number, pf] : partial_frames) pf.started = ahead + std::chrono::microseconds(number);
    }
};

}  // namespace

TEST(Reassembly, RefusesMalformedFragmentsWithoutMakingAnEntry) {
    Receiver r;
    std::vector<uint8_t> short_one = fragment(1, 0, 1, 10, 1);
    short_one.resize(39);
    std::vector<uint8_t> claims_more = fragment(1, 0, 1, 10, 1);
    claims_more.pop_back();
    const std::vector<std::vector<uint8_t>> bad = {
        short_one,          fragment(1, 0, 1, 0, 1),    fragment(1, 0, 1, 1401, 1), claims_more,
        fragment(1, 0, 0, 10, 1), fragment(1, 0, 1001, 10, 1),
    };
    for (const auto& d : bad) feed(r, d);
    EXPECT_TRUE(r.partial_frames.empty());
    EXPECT_EQ(r.ring_count, 0);
    EXPECT_EQ(r.partial_bytes, 0u);

    VideoReceiver stopped;  // not running: nothing is taken
    feed(stopped, fragment(1, 0, 1, 10, 1));
    EXPECT_TRUE(stopped.partial_frames.empty());
}

TEST(Reassembly, JoinsFragmentsInIndexOrderWhateverTheArrivalOrder) {
    Receiver r;
    // Short fragments, arriving backwards, one twice, one with an index past the count.
    feed(r, fragment(0, 3, 4, 5, 0xD0));
    feed(r, fragment(0, 4, 4, 9, 0xEE));
    feed(r, fragment(0, 2, 4, 7, 0xC0));
    feed(r, fragment(0, 2, 4, 7, 0xC1));
    EXPECT_EQ(r.partial_frames.at(0).received, 2);
    feed(r, fragment(0, 1, 9, 1400, 0xB0));  // a different count is judged against the first
    feed(r, fragment(0, 0, 4, 3, 0xA0, 20));  // bytes beyond the stated length are not data
    ASSERT_EQ(r.ring_count, 1);
    std::vector<uint8_t> want;
    want.insert(want.end(), 3, 0xA0);
    want.insert(want.end(), 1400, 0xB0);
    want.insert(want.end(), 7, 0xC0);
    want.insert(want.end(), 5, 0xD0);
    EXPECT_EQ(r.waiting().front(), want);
    EXPECT_EQ(r.last_completed_frame, 0u);
    EXPECT_TRUE(r.partial_frames.empty());
    EXPECT_EQ(r.partial_bytes, 0u);
}

TEST(Reassembly, ACompletedFrameOvertakesOlderAndEqualPartials) {
    Receiver r;
    feed(r, fragment(9, 0, 2, 10, 9));
    feed(r, fragment(10, 0, 1, 10, 10));
    EXPECT_EQ(r.last_completed_frame, 10u);
    EXPECT_TRUE(r.partial_frames.empty()) << "frame 9 was overtaken";
    EXPECT_EQ(r.partial_bytes, 0u);
    feed(r, fragment(9, 1, 2, 10, 9));
    EXPECT_TRUE(r.partial_frames.empty()) << "late fragment of an older frame";
    feed(r, fragment(10, 0, 2, 10, 10));
    ASSERT_EQ(r.partial_frames.count(10), 1u) << "an equal number starts again";

    testing::internal::CaptureStderr();
    r.age(10, 251);
    feed(r, fragment(11, 0, 3, 10, 11));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[VideoReceiver] Dropped frame 10: 1/2 fragments received (50.0% loss)\n"), std::string::npos)
        << err;
    EXPECT_EQ(r.partial_frames.count(10), 0u);
    EXPECT_EQ(r.partial_bytes, r.held_bytes());
}

TEST(Reassembly, AgedOutFrameIsReportedAndAsksForOneKeyframe) {
    Receiver r;
    for (uint16_t i = 0; i < 7; ++i) feed(r, fragment(5, i, 10, 100, 5));
    feed(r, fragment(6, 0, 10, 100, 6));
    r.age(5, 251);
    r.age(6, 251);
    testing::internal::CaptureStderr();
    feed(r, fragment(7, 0, 2, 100, 7));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[VideoReceiver] Dropped frame 5: 7/10 fragments received (30.0% loss)\n"), std::string::npos);
    EXPECT_NE(err.find("[VideoReceiver] Dropped frame 6: 1/10 fragments received (90.0% loss)\n"), std::string::npos);
    size_t requests = 0;
    for (size_t at = 0; (at = err.find("Requesting keyframe due to dropped frames", at)) != std::string::npos; ++at)
        ++requests;
    EXPECT_EQ(requests, 1u);
    EXPECT_TRUE(r.keyframe_request.load());

    // While the request is still pending, a further drop prints no second request line.
    r.age(7, 300);
    testing::internal::CaptureStderr();
    feed(r, fragment(8, 0, 2, 100, 8));
    const std::string again = testing::internal::GetCapturedStderr();
    EXPECT_NE(again.find("Dropped frame 7"), std::string::npos);
    EXPECT_EQ(again.find("Requesting keyframe"), std::string::npos);
    EXPECT_EQ(r.partial_bytes, r.held_bytes());
}

TEST(Reassembly, FullRingLosesItsOldestFrame) {
    Receiver r;
    for (uint32_t f = 1; f <= 7; ++f) feed(r, fragment(f, 0, 1, 4, static_cast<uint8_t>(f)));
    const auto frames = r.waiting();
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].front(), i + 2) << "slot " << i;
}

TEST(Reassembly, CrowdingBringsPartialsDownToThirtyBeforeANewOne) {
    Receiver r;
    for (uint32_t f = 100; f < 160; ++f) {
        feed(r, fragment(f, 0, 2, 10, 1));
        r.keep_young();
    }
    ASSERT_EQ(r.partial_frames.size(), 60u);
    EXPECT_EQ(r.partial_bytes, 60u * 2 * 1400);
    feed(r, fragment(500, 0, 2, 10, 1));
    EXPECT_EQ(r.partial_frames.size(), 31u);
    EXPECT_EQ(r.partial_frames.count(500), 1u);
    EXPECT_EQ(r.partial_bytes, r.held_bytes());

    // Large partials: past 30 entries holding more than 50 MiB, the same trimming happens.
    Receiver big;
    for (uint32_t f = 1; f <= 38; ++f) {
        feed(big, fragment(f, 0, 1000, 10, 1));
        big.keep_young();
    }
    ASSERT_EQ(big.partial_frames.size(), 38u) << "37 of 1.4 MB each stay below the byte limit";
    feed(big, fragment(39, 0, 1000, 10, 1));
    EXPECT_EQ(big.partial_frames.size(), 31u);
    EXPECT_EQ(big.partial_frames.count(1), 0u) << "the oldest go first";
    EXPECT_EQ(big.partial_bytes, big.held_bytes());
}

TEST(Reassembly, FrameNumbersCompareAcrossTheWrap) {
    Receiver r;
    feed(r, fragment(0xFFFFFFF0u, 0, 1, 4, 1));
    EXPECT_EQ(r.last_completed_frame, 0xFFFFFFF0u);
    feed(r, fragment(0xFFFFFFFFu, 0, 2, 4, 2));
    feed(r, fragment(3, 0, 1, 4, 3));
    EXPECT_EQ(r.last_completed_frame, 3u) << "frame 3 follows 0xFFFFFFF0";
    EXPECT_TRUE(r.partial_frames.empty()) << "0xFFFFFFFF comes before 3 and was overtaken";
    feed(r, fragment(0xFFFFFFF8u, 0, 1, 4, 4));
    EXPECT_EQ(r.last_completed_frame, 3u) << "late frame from before the wrap";
    EXPECT_EQ(r.waiting().size(), 2u);
}

// A frame far ahead (one datagram), or a sender that starts again at 0, leaves every later frame
// "older": a run of them follows the stream's numbering again, with one line.
TEST(Reassembly, ARunOfOlderFramesFollowsTheNewNumbering) {
    for (const uint32_t jump : {0x70000000u, 500u}) {
        Receiver r;
        feed(r, fragment(jump, 0, 1, 4, 1));
        ASSERT_EQ(r.last_completed_frame, jump);
        testing::internal::CaptureStderr();
        uint32_t f = 0;
        for (; f + 1 < VideoReceiver::kOlderRunFrames; ++f) {
            feed(r, fragment(f, 0, 2, 4, 2));  // each fragment twice: distinct frames count
            feed(r, fragment(f, 1, 2, 4, 2));
        }
        EXPECT_EQ(r.last_completed_frame, jump) << "still refused after " << f << " frames";
        EXPECT_TRUE(r.partial_frames.empty());
        feed(r, fragment(f, 0, 1, 4, 9));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.last_completed_frame, f);
        EXPECT_EQ(r.waiting().back(), std::vector<uint8_t>(4, 9));
        EXPECT_EQ(r.numbering_resyncs, 1u);
        EXPECT_NE(err.find("[VideoReceiver] Frame numbers went back from " + std::to_string(jump) + " to " +
                           std::to_string(f) + "; following the stream's numbering again\n"),
                  std::string::npos)
            << err;
        feed(r, fragment(f + 1, 0, 1, 4, 10));
        EXPECT_EQ(r.last_completed_frame, f + 1);
    }
}

TEST(Reassembly, LateFragmentsBetweenNewerFramesKeepTheNumbering) {
    Receiver r;
    for (uint32_t f = 100; f < 200; ++f) {
        feed(r, fragment(f, 0, 1, 4, 1));
        feed(r, fragment(f - 50, 0, 1, 4, 1));  // old, but each run is one frame long
    }
    EXPECT_EQ(r.last_completed_frame, 199u);
    EXPECT_EQ(r.numbering_resyncs, 0u);
}

TEST(Reassembly, OlderFramesForASecondFollowTheNewNumbering) {
    Receiver r;
    feed(r, fragment(0x70000000u, 0, 1, 4, 1));
    feed(r, fragment(1, 0, 1, 4, 2));
    feed(r, fragment(2, 0, 1, 4, 2));
    EXPECT_EQ(r.last_completed_frame, 0x70000000u);
    r.older_run_started -= std::chrono::milliseconds(VideoReceiver::kOlderRunMs);
    testing::internal::CaptureStderr();
    feed(r, fragment(3, 0, 1, 4, 3));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.last_completed_frame, 3u);
    EXPECT_EQ(r.numbering_resyncs, 1u);
}
