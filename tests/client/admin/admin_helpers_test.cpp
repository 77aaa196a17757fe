// The administration panel's pure pieces: permission tables, colours, labels and formats.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/admin/admin_panel.h"

using namespace quarn::client;

// Pins the panel's helper functions to fixed expected values, mostly on both sides of a limit
// where the result changes. The permission tests tie the tables to bit numbers and then the bits
// to the visible pages. The format tests feed in boundary, malformed and empty input and compare
// the exact text. State is built locally in each test, except for the time zone, which is set for
// the whole process.
TEST(AdminPermissions, TablesMatchTheirBitLists) {
    uint64_t all = 0;
    for (const PermDef& d : perm_defs) {
        // One bit per entry and no overlap with earlier entries, so the equality after the loop
        // also proves that the table has exactly 44 entries.
        EXPECT_EQ(__builtin_popcountll(d.mask), 1) << d.name;
        EXPECT_EQ(all & d.mask, 0u) << d.name << " twice";
        all |= d.mask;
    }
    // Bits 0 to 43, nothing above.
    EXPECT_EQ(all, (1ull << 44) - 1);
    auto bits = [](std::initializer_list<int> l) {
        uint64_t m = 0;
        for (int b : l) m |= 1ull << b;
        return m;
    };
    const uint64_t member = bits({0, 1, 2, 3, 4, 12, 14, 16, 17, 18, 19, 28, 29, 30, 32, 37, 38, 39});
    EXPECT_EQ(kRolePresets[0].mask, member);
    // The second preset contains the whole first one, so a bit added to member is expected in
    // both.
    EXPECT_EQ(kRolePresets[1].mask, member | bits({6, 7, 9, 15, 20, 25, 27, 40}));
    EXPECT_EQ(kRolePresets[2].mask, bits({31}));
    EXPECT_EQ(kRolePresets[3].mask, 0u);
}

TEST(AdminPermissions, PageVisibilityFollowsTheMasks) {
    struct Case {
        uint64_t mask;
        bool owner;
        const char* pages;  // '1' visible, page 0 first
    } cases[] = {
        {0, false, "10000000"},
        {1ull << 9, false, "11000000"},                // Mute Users
        {1ull << 20, false, "10100000"},               // Manage Messages
        {1ull << 24, false, "11100000"},               // Manage Server
        {1ull << 31, false, "11111111"},               // Administrator
        {0, true, "10000001"},                         // owner without Administrator
        {1ull << 42, false, "10000010"},               // Manage Webhooks
        {(1ull << 11) | (1ull << 5), false, "10001100"},  // Manage Emojis, Delete Channel
    };
    for (const Case& c : cases) {
        AppState s;
        s.my_permissions = c.mask;
        s.is_owner = c.owner;
        std::string got;
        // Builds one character per page, so the comparison also fixes kAdminPageCount at 8.
        for (AdminPage p = 0; p < kAdminPageCount; ++p) got += admin_page_visible(s, p) ? '1' : '0';
        EXPECT_EQ(got, c.pages) << std::hex << c.mask;
        // 8 is one past the last page and must stay hidden even for the mask that opens all the
        // others.
        EXPECT_FALSE(admin_page_visible(s, 8));
    }
    EXPECT_STREQ(admin_page_label(3), "Roles & permissions");
    EXPECT_STREQ(admin_page_label(8), "");
}

TEST(AdminFormats, ColoursAgesSizesAndNames) {
    const float grey[3] = {0.5f, 0.5f, 0.5f}, white[3] = {1, 1, 1}, black[3] = {0, 0, 0};
    // 0.5 * 255 is 127.5 and 0x80 is 128, so channels are rounded; truncation would give 7F.
    EXPECT_EQ(rgb_to_hex(grey), "#808080");
    EXPECT_EQ(rgb_to_hex(white), "#FFFFFF");
    EXPECT_EQ(rgb_to_hex(black), "#000000");
    for (const char* bad : {"red", "#12345", "123456#", "#GG0000", ""}) {
        // Starts from black, so the expected white shows that malformed text overwrites the colour
        // and does not leave it as it was.
        float rgb[3] = {0, 0, 0};
        hex_to_rgb(bad, rgb);
        EXPECT_EQ(rgb_to_hex(rgb), "#FFFFFF") << bad;
    }
    float rgb[3];
    hex_to_rgb("#ff8000", rgb);
    EXPECT_EQ(rgb_to_hex(rgb), "#FF8000");

    // Pairs on either side of each unit change show that ages round down: 59999 ms is still 59s.
    struct Age {
        long long ms;
        const char* text;
    } ages[] = {{59999, "59s ago"}, {60000, "1m ago"}, {3599999, "59m ago"}, {3600000, "1h ago"},
                {86399999, "23h ago"}, {86400000, "1d ago"}, {0, "0s ago"}};
    for (const Age& a : ages) EXPECT_EQ(audit_age_label(a.ms), a.text) << a.ms;

    // The unit is chosen from the byte count before rounding: 1048575 / 1024 is 1023.999, which
    // prints as 1024.0 KB and not as 1.0 MB.
    struct Size {
        uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},        {1023, "1023 B"},      {1024, "1.0 KB"},
                 {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.00 GB"}};
    for (const Size& s : sizes) EXPECT_EQ(format_bytes(s.bytes), s.text) << s.bytes;

    EXPECT_FLOAT_EQ(banner_height(1000, 100), 20.0f);
    EXPECT_FLOAT_EQ(banner_height(400, 400), 80.0f);
    // A zero width must not end in a division by zero; it gives the same 80 as the square image.
    EXPECT_FLOAT_EQ(banner_height(0, 0), 80.0f);
    EXPECT_EQ(format_uptime(59), "0m 59s");
    EXPECT_EQ(format_uptime(3600), "1h 0m");
    // Seconds are shown only below one hour, so the last second of 90061 is dropped.
    EXPECT_EQ(format_uptime(86400 + 3600 + 60 + 1), "1d 1h 1m");

    // 0x205 is bits 0, 2 and 9. A space follows each name, the last one included.
    EXPECT_EQ(overview_permission_names(0x205), "Text Voice Mute ");
    EXPECT_EQ(overview_permission_names(0), "");

    EXPECT_EQ(leading_int("abc"), 0);
    EXPECT_EQ(leading_int("42x"), 42);
    EXPECT_EQ(leading_int("-7"), -7);
    // A number too large for int stops at the maximum and does not wrap.
    EXPECT_EQ(leading_int("99999999999"), 2147483647);

    EXPECT_EQ(emoji_display_name("custom:party"), "party");
    EXPECT_EQ(emoji_display_name("wave"), "wave");
    // Only the part after the last dot is removed, and the next case shows that a backslash also
    // separates directories.
    EXPECT_EQ(emoji_name_from_path("/tmp/x/cat.face.png"), "cat.face");
    EXPECT_EQ(emoji_name_from_path("C:\\pics\\.png"), "");
    EXPECT_EQ(emoji_name_from_path("noext"), "noext");
    EXPECT_EQ(sound_mime_type("drum.roll.WAV"), "audio/wav");
    EXPECT_EQ(sound_mime_type("beep.aiff"), "application/octet-stream");
    EXPECT_EQ(sound_mime_type("song.Mp3"), "audio/mpeg");
    EXPECT_EQ(sound_mime_type("README"), "application/octet-stream");

    for (const char* k : kToolKeys) EXPECT_TRUE(is_tool_key(k)) << k;
    // Near misses, one letter short and one trailing space, show that keys are compared whole and
    // untrimmed.
    EXPECT_FALSE(is_tool_key("lockdow"));
    EXPECT_FALSE(is_tool_key("lockdown "));
}

TEST(AdminFormats, LocalTimesAndChannelLabels) {
    // The expected clock time holds only in UTC, and tzset makes the C library take up the new
    // value. The setting is not restored, so later tests in this process run in UTC too.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(ui::format_local_time(0), "never");
    EXPECT_EQ(ui::format_local_time(1700000000000), "2023-11-14 22:13");
    EXPECT_EQ(format_time(0), "never");
    AppState s;
    quarn::ChannelDescriptor c;
    c.channel_id = 4;
    c.name = "dev";
    s.channels.push_back(c);
    s.channel_index_dirty = true;
    EXPECT_EQ(channel_label(s, 4), "#dev");
    // An id without a channel falls back to its number.
    EXPECT_EQ(channel_label(s, 99), "#99");
    s.webhook_incoming_tls = false;
    // Port 0 is treated as unknown and leaves the literal <port> in the address.
    s.webhook_port = 0;
    s.created_webhook_id = 12;
    s.created_webhook_secret = "tok";
    EXPECT_EQ(incoming_webhook_url(s, "chat.example"), "http://chat.example:<port>/webhooks/12/tok");
    s.webhook_incoming_tls = true;
    s.webhook_port = 8443;
    EXPECT_EQ(incoming_webhook_url(s, "chat.example"), "https://chat.example:8443/webhooks/12/tok");
}

TEST(AdminFormats, CutsNeverSplitACharacter) {
    // Six bytes hold five of text and the terminating zero. In UTF-8 é takes two bytes and €
    // three, so a plain cut at five would split the second €.
    char buf[6];
    copy_cut_utf8(buf, sizeof buf, "abcé");  // 5 bytes fit
    EXPECT_STREQ(buf, "abcé");
    copy_cut_utf8(buf, sizeof buf, "abcdé");  // the é would need bytes 5 and 6
    EXPECT_STREQ(buf, "abcd");
    copy_cut_utf8(buf, sizeof buf, "€€");  // 6 bytes: one euro sign fits
    EXPECT_STREQ(buf, "€");
}
