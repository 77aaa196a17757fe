// Cuts of quotes and reply previews in the DM view: byte limits that never split a character.
#include <gtest/gtest.h>

#include "client/dm/dm_panel.h"

using quarn::client::dm_cut;
using quarn::client::format_dm_timestamp;

// Text of at most `limit` bytes comes back whole. Longer text is cut to `keep` bytes, moved back
// to a character start, and gets "...". For 76 letters, a 2-byte character and "zzzz", 82 bytes
// exceed 80 and byte 77 falls inside the character, so 76 letters remain.
TEST(DmCut, AsciiKeepsItsLimitsAndUtf8StepsBackToACharacterStart) {
    const std::string e = "\xC3\xA9";            // 2 bytes
    const std::string euro = "\xE2\x82\xAC";     // 3 bytes
    const struct {
        std::string text;
        size_t limit, keep;
        std::string want;
    } cases[] = {
        {std::string(80, 'a'), 80, 77, std::string(80, 'a')},
        {std::string(81, 'a'), 80, 77, std::string(77, 'a') + "..."},
        {std::string(150, 'b'), 100, 97, std::string(97, 'b') + "..."},
        {std::string(76, 'a') + e + "zzzz", 80, 77, std::string(76, 'a') + "..."},
        {std::string(75, 'a') + e + "zzzz", 80, 77, std::string(75, 'a') + e + "..."},
        {std::string(96, 'a') + euro + std::string(10, 'z'), 100, 97, std::string(96, 'a') + "..."},
        {euro + euro + euro, 5, 2, "..."},
        {"", 80, 77, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dm_cut(c.text, c.limit, c.keep), c.want) << c.text.size() << " bytes";
}

TEST(DmTimestamp, LocalHoursAndMinutes) {
    // The result is in local time, so the zone is fixed first. For -1, division toward zero gives
    // second 0 and "00:00"; rounding down would give "23:59".
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(format_dm_timestamp(0), "00:00");
    EXPECT_EQ(format_dm_timestamp(1700000000000), "22:13");
    EXPECT_EQ(format_dm_timestamp(-1), "00:00") << "milliseconds are truncated toward zero";
}
