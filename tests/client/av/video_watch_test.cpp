#include "client/av/video_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace quarn::client;

TEST(VideoWatch, RequestsGoOutOnceWhenMoreThanHalfOfAFrameArrived) {
    struct Case {
        uint16_t count;
        int arrivals;               // indices 0.. in order
        int request_after;          // arrival that asks, 0 = never
        std::vector<uint16_t> first_missing;
        size_t listed;
    };
    const Case cases[] = {
        {10, 10, 6, {6, 7, 8, 9}, 4},
        {2, 2, 0, {}, 0},
        {3, 3, 2, {2}, 1},
        {300, 151, 151, {151, 152}, 100},
    };
    for (const Case& c : cases) {
        VideoPlayerProcess v;
        int asked_at = 0;
        std::vector<uint16_t> asked;
        for (int i = 0; i < c.arrivals; ++i) {
            auto missing = v.track_fragment(5, static_cast<uint16_t>(i), c.count);
            if (!missing.empty()) {
                EXPECT_EQ(asked_at, 0) << "a second request for one frame";
                asked_at = i + 1;
                asked = missing;
            }
        }
        EXPECT_EQ(asked_at, c.request_after) << c.count << " fragments";
        ASSERT_EQ(asked.size(), c.listed);
        for (size_t i = 0; i < c.first_missing.size(); ++i) EXPECT_EQ(asked[i], c.first_missing[i]);
    }
}

TEST(VideoWatch, ReportsSumFinishedFramesAndLateFragmentsRestartTracking) {
    VideoPlayerProcess v;
    EXPECT_FALSE(v.take_report().has_value());  // nothing finished: no report
    for (uint16_t i = 0; i < 10; ++i) v.track_fragment(1, i, 10);  // whole
    for (uint16_t i = 0; i < 8; ++i) v.track_fragment(2, i, 10);   // two lost
    auto r = v.take_report();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->loss_percent, 10);
    EXPECT_EQ(r->complete, 1);
    EXPECT_EQ(r->incomplete, 1);
    EXPECT_FALSE(v.take_report().has_value());

    // A resent copy makes arrivals exceed the count: no loss, but not a complete frame.
    for (uint16_t i = 0; i < 5; ++i) v.track_fragment(3, i, 5);
    v.track_fragment(3, 0, 5);
    r = v.take_report();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->loss_percent, 0);
    EXPECT_EQ(r->incomplete, 1);
    EXPECT_EQ(r->complete, 0);

    // A late fragment of an older frame ends the current one and is tracked anew.
    v.track_fragment(4, 0, 4);
    v.track_fragment(3, 1, 5);
    r = v.take_report();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->loss_percent, 77);  // 2 of 9
    EXPECT_EQ(r->incomplete, 2);
}

TEST(VideoWatch, ViewerArgumentsFollowTheStreamAndTheSavedSound) {
    struct Case {
        int width, height;
        ViewerStreamInfo stream;
        bool with_pref;
        StreamAudioPref pref;
        std::vector<std::string> tail;  // from --width on
    };
    const Case cases[] = {
        {5120, 2880, {true, "bob", true, 1}, false, {},
         {"--width", "3840", "--height", "2880", "--username", "bob", "--has-audio", "--codec", "1"}},
        {1280, 720, {}, false, {}, {"--width", "1280", "--height", "720", "--username", "User 42", "--codec", "0"}},
        {1280, 720, {true, "carol", false, 0}, true, {true, 0.5f},
         {"--width", "1280", "--height", "720", "--username", "carol", "--codec", "0", "--audio-volume", "0.500000",
          "--audio-muted"}},
    };
    for (const Case& c : cases) {
        const auto a = viewer_arguments(50001, 40000, 42, c.width, c.height, c.stream, c.with_pref ? &c.pref : nullptr);
        ASSERT_GE(a.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 6),
                  (std::vector<std::string>{"--port", "50001", "--parent-port", "40000", "--streamer-id", "42"}));
        EXPECT_EQ(std::vector<std::string>(a.begin() + 6, a.end()), c.tail);
    }
}

TEST(VideoWatch, ViewerRepliesAreReadByExactLength) {
    auto auds = [](uint8_t muted, float volume) {
        std::vector<uint8_t> b = {'A', 'U', 'D', 'S', muted, 0, 0, 0, 0};
        std::memcpy(b.data() + 5, &volume, 4);
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        ViewerReply::Kind kind;
        bool muted;
        float volume;
    };
    const Case cases[] = {
        {{'K', 'F', 'R', 'Q'}, ViewerReply::Kind::KeyframeRequest, false, 1.0f},
        {{'K', 'F', 'R', 'Q', 0, 0, 0, 0}, ViewerReply::Kind::None, false, 1.0f},
        {auds(0, 1.7f), ViewerReply::Kind::AudioSettings, false, 1.0f},
        {auds(1, -0.2f), ViewerReply::Kind::AudioSettings, true, 0.0f},
        {auds(2, 0.25f), ViewerReply::Kind::AudioSettings, true, 0.25f},
        {auds(0, NAN), ViewerReply::Kind::AudioSettings, false, 0.0f},
    };
    for (const Case& c : cases) {
        const ViewerReply r = parse_viewer_reply(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(r.kind, c.kind) << c.bytes.size() << " bytes";
        if (r.kind != ViewerReply::Kind::AudioSettings) continue;
        EXPECT_EQ(r.audio.muted, c.muted);
        EXPECT_FLOAT_EQ(r.audio.volume, c.volume);
    }
}
