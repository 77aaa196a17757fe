#include "client/av/stream_bitrate.h"

#include <gtest/gtest.h>

using namespace quarn::client;

TEST(StreamBitrate, StepsFollowTheMedianLossWithinSettingAndCap) {
    struct Case {
        std::vector<uint8_t> losses;
        uint16_t complete;
        int current, setting, cap, expect;
    };
    const Case cases[] = {
        {{3}, 10, 1000, 2000, 0, 850},
        {{3}, 10, 200, 2000, 0, 200},       // 200 × 85 is below 20000
        {{3}, 10, 100, 2000, 0, 200},       // the floor of a reduction is 200
        {{0}, 10, 1500, 2000, 0, 1600},
        {{0}, 10, 2000, 2000, 0, 2000},     // at the limit
        {{0}, 10, 3000, 5000, 0, 3150},
        {{0}, 10, 2450, 4000, 2500, 2500},  // the server's cap is the lower limit
        {{0}, 10, 2500, 4000, 2500, 2500},
        {{0}, 0, 1500, 2000, 0, 1500},      // nothing arrived whole: no raise
        {{1}, 10, 1500, 2000, 0, 1500},
        {{2}, 10, 1500, 2000, 0, 1500},
        {{0, 0, 5, 9}, 10, 1000, 2000, 0, 850},  // median is the upper middle value, 5
        {{0, 0, 0, 5}, 10, 1000, 2000, 0, 1100},
        {{}, 10, 1000, 2000, 0, 1000},
    };
    for (const Case& c : cases) {
        std::vector<StreamLossSample> samples;
        for (uint8_t l : c.losses) samples.push_back({l, c.complete});
        EXPECT_EQ(adapted_stream_bitrate(samples, c.current, c.setting, c.cap), c.expect)
            << c.losses.size() << " samples at " << c.current;
    }
}

// Reports in the order received: which ones make the next picture a key frame.
TEST(StreamBitrate, IncompleteFramesInAReportAskForAKeyFrameAtMostOnceASecond) {
    struct Report {
        uint16_t incomplete;
        int at_ms;
        bool wants;
    };
    const Report reports[] = {
        {0, 0, false},     // all arrived whole
        {3, 100, true},    // the first report of loss asks at once
        {5, 600, false},   // a second watcher's report half a second later waits
        {1, 1099, false},
        {0, 1200, false},
        {1, 1100, true},   // a second after the last one
        {2, 1100, false},  // the same instant, from another watcher
        {0, 5000, false},       // a long quiet time asks for nothing by itself
        {1, 5001, true},
    };
    ReportedKeyframes gate;
    const auto start = ReportedKeyframes::Clock::time_point{} + std::chrono::hours(1);
    for (const Report& r : reports)
        EXPECT_EQ(gate.wants(r.incomplete, start + std::chrono::milliseconds(r.at_ms)), r.wants)
            << r.incomplete << " incomplete at " << r.at_ms << " ms";
}

#include "client/av/screen_share_picker.h"

TEST(ScreenSharePickerLabels, RowsShowSizesAndCutLongTitles) {
    struct Case {
        std::string title;
        std::string label;
        bool shortened;
    };
    const std::string sixty(60, 'a');
    const Case cases[] = {
        {"Editor", "Editor  (800x600)", false},
        {sixty, sixty + "  (800x600)", false},
        {sixty + "b", std::string(57, 'a') + "...  (800x600)", true},
        // A character across the cut is left out whole.
        {std::string(56, 'a') + "\xE2\x82\xAC" + sixty, std::string(56, 'a') + "...  (800x600)", true},
    };
    for (const Case& c : cases) {
        bool shortened = !c.shortened;
        EXPECT_EQ(ScreenSharePicker::window_label({1, c.title, 800, 600}, &shortened), c.label);
        EXPECT_EQ(shortened, c.shortened);
    }
    EXPECT_EQ(ScreenSharePicker::monitor_label(1, {0, 0, "left", 1920, 1080, true}), "Display 1  (1920x1080)  [Primary]");
    EXPECT_EQ(ScreenSharePicker::monitor_label(2, {0, 1, "right", 1280, 1024, false}), "Display 2  (1280x1024)");
}
