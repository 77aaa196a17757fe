// The schedule picker's local-time arithmetic with the zone fixed: day offsets carried into the
// next month and across a daylight-saving change, the "Sends" label and the remaining-time text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "client/chat/input_bar.h"

using quarn::client::schedule_fields_for;
using quarn::client::schedule_opening_time;
using quarn::client::schedule_remaining;
using quarn::client::schedule_send_time;
using quarn::client::schedule_when_label;

namespace {

class Berlin : public testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

// Saturday 2026-03-28 15:04:05 CET; summer time starts the next night.
constexpr int64_t kSat28 = 1774706645000;

TEST_F(Berlin, SendTimesComeFromTheLocalCalendar) {
    struct Case {
        int day, hour, minute;
        int64_t at;
    } cases[] = {
        {1, 9, 0, 1774767600000},   // "Tomorrow 09:00", already summer time
        {7, 9, 0, 1775286000000},   // "In 7 days" on the 28th: the 4th of April
        {0, 15, 30, 1774708200000},  // today, seconds dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule_send_time(kSat28, c.day, c.hour, c.minute), c.at) << c.day << " " << c.hour;
}

TEST_F(Berlin, LabelsNameTodayTomorrowOrTheDate) {
    EXPECT_EQ(schedule_when_label(kSat28, 1774708200000), "Today 15:30");
    EXPECT_EQ(schedule_when_label(kSat28, 1774767600000), "Tomorrow 09:00");
    EXPECT_EQ(schedule_when_label(kSat28, 1775286000000), "Sat 04 Apr 09:00");
    EXPECT_EQ(schedule_when_label(1798754400000, 1798786800000), "Tomorrow 08:00") << "across the year's end";
}

TEST_F(Berlin, FieldsNameTheInstantAQuickChoiceGives) {
    struct Case {
        int64_t minutes;
        int day, hour, minute;
    } cases[] = {
        {30, 0, 15, 34},
        {9 * 60, 1, 0, 4},              // past midnight: tomorrow
        {24 * 60, 1, 16, 4},            // the clocks went forward overnight
        {10 * 24 * 60, 7, 16, 4},       // beyond the day list: its last entry
    };
    for (const Case& c : cases) {
        const auto f = schedule_fields_for(kSat28, kSat28 + c.minutes * 60000);
        EXPECT_EQ(f.day, c.day) << c.minutes;
        EXPECT_EQ(f.hour, c.hour) << c.minutes;
        EXPECT_EQ(f.minute, c.minute) << c.minutes;
    }
}

// The picker opens at a time it can send at: the last chosen one while it is far enough ahead
// today, else the next whole hour that is.
TEST_F(Berlin, ThePickerOpensAtATimeStillAhead) {
    constexpr int64_t kSec = 1000;
    const int64_t at_1559_45 = kSat28 + (55 * 60 + 40) * kSec;
    const int64_t at_2359_45 = kSat28 + ((8 * 60 + 55) * 60 + 40) * kSec;
    struct Case {
        int64_t now;
        int hour, minute;
        int day, at_hour, at_minute;
    } cases[] = {
        {kSat28, 17, 45, 0, 17, 45},     // still ahead: kept
        {kSat28, 15, 5, 0, 15, 5},       // 55 s ahead, past the lead: kept
        {kSat28, 9, 0, 0, 16, 0},        // the first opening of an afternoon
        {kSat28, 15, 4, 0, 16, 0},       // this very minute has begun
        {at_1559_45, 9, 0, 0, 17, 0},    // 16:00 comes sooner than the lead
        {at_2359_45, 9, 0, 1, 1, 0},     // so does midnight: tomorrow
    };
    for (const Case& c : cases) {
        const int64_t at = schedule_opening_time(c.now, c.hour, c.minute);
        EXPECT_EQ(at, schedule_send_time(kSat28, c.day, c.at_hour, c.at_minute)) << c.now << " " << c.hour << ":" << c.minute;
        EXPECT_GT(at, c.now + quarn::client::kScheduleLeadMs);
    }
}

TEST(ScheduleRemaining, PicksTheLargestUnit) {
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {
        {-5000, "Sending now..."}, {999, "Sending now..."}, {59900, "In 59s"},     {60000, "In 1m"},
        {5400000, "In 1h 30m"},    {86399999, "In 23h 59m"}, {86400000, "In 1d"}, {3 * 86400000 + 5, "In 3d"},
    };
    for (const Case& c : cases) EXPECT_EQ(schedule_remaining(c.ms), c.text) << c.ms;
}

}  // namespace
