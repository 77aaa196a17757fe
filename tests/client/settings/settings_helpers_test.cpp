// The settings window's text helpers and its theme writer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "client/settings/settings_window.h"
#include "tests/support/test_support.h"

namespace {

using namespace quarn::client;

TEST(SettingsHelpers, FixedBuffersAreCutAtACharacterBoundary) {
    struct Case {
        std::string text;
        size_t size;
        std::string want;
    };
    // The size counts the terminator, so 4 leaves room for three bytes of "hello". "a\xFF" and "b"
    // are separate literals because b is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"hello", 16, "hello"},
        {"hello", 4, "hel"},
        {"h\xC3\xA9llo", 3, "h"},                 // é would leave half a sequence
        {"h\xC3\xA9llo", 4, "h\xC3\xA9"},
        {"\xF0\x9F\x98\x80x", 4, ""},            // a 4-byte emoji needs 5 bytes with the terminator
        {"\xF0\x9F\x98\x80x", 5, "\xF0\x9F\x98\x80"},
        {"a\xFF" "b", 3, "a\xFF"},                // a stray byte is kept, alone
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        char buf[32];
        // Filled with a letter, so zero bytes already in the buffer cannot hide a missing
        // terminator.
        std::memset(buf, 'Z', sizeof buf);
        copy_utf8_bounded(buf, c.size, c.text);
        EXPECT_EQ(std::string(buf), c.want) << c.text << " in " << c.size;
    }
}

TEST(SettingsHelpers, SizesTimesAndKeyNames) {
    EXPECT_EQ(cache_size_text(256ull << 20), "256 MB");
    EXPECT_EQ(cache_size_text(1ull << 30), "1.0 GB");
    EXPECT_EQ(cache_size_text(51200ull << 20), "50.0 GB");
    // Just under 1024 bytes shows as 1 KB, not 0.
    EXPECT_EQ(cache_size_text(1000), "1 KB");
    // A size between two steps takes the upper one: 256 is step 0 and 257 already step 1. Sizes
    // below the first step get index 0.
    for (const auto& [mb, index] : std::vector<std::pair<int, int>>{{1024, 2}, {3000, 4}, {60000, 7}, {1, 0}, {256, 0}, {257, 1}})
        EXPECT_EQ(media_cache_step_index(mb), index) << mb;
    // Minutes since midnight: 23 * 60 = 1380. Hours below ten are padded, as 420 shows.
    EXPECT_EQ(quiet_time_text(1380), "23:00");
    EXPECT_EQ(quiet_time_text(1410), "23:30");
    EXPECT_EQ(quiet_time_text(420), "07:00");
    EXPECT_EQ(format_keybind(0), "None");
    // The key sits in the low 16 bits and the modifiers above: 65550 is 0x10000 (Ctrl) plus 14
    // (K).
    EXPECT_EQ(format_keybind(65550), "Ctrl + K");
    // 196690 is 0x30000 plus 82: Ctrl 0x10000, Shift 0x20000 and the Up key.
    EXPECT_EQ(format_keybind(196690), "Ctrl + Shift + Up");
    EXPECT_EQ(format_keybind(0x40000 | 4), "Alt + A");
    EXPECT_EQ(format_hotkey(0), "None");
    // Hotkeys are numbered differently from keybinds: mouse buttons share the range with keys, and
    // a modifier such as Right Ctrl can be the hotkey itself.
    EXPECT_EQ(format_hotkey(1002), "Mouse Middle");
    EXPECT_EQ(format_hotkey(228), "Right Ctrl");
}

TEST(SettingsHelpers, ThemeFileIsReplacedWhole) {
    const std::string dir = jevtest::make_temp_dir("settings_theme");
    const std::string path = dir + "/jev_theme.json";
    // An existing file, so the save has to replace it and not merely create one.
    jevtest::write_file(path, "old contents");
    Theme t = Theme::dark_default();
    t.name = "Edited";
    ASSERT_TRUE(save_theme_atomically(t, path));
    Theme back;
    ASSERT_TRUE(back.load_from_file(path));
    EXPECT_EQ(back.name, "Edited");
    // No temporary file may stay beside the theme after a successful save.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // A folder that cannot be written leaves the old file as it was.
    EXPECT_FALSE(save_theme_atomically(t, dir + "/missing/jev_theme.json"));
    std::filesystem::remove_all(dir);
}

TEST(SettingsHelpers, ThemeFilesAreNamedFromTheirFirstTenLinesAndListedByName) {
    const std::string dir = jevtest::make_temp_dir("settings_theme_scan");
    std::filesystem::create_directories(dir + "/themes");
    // Text after the pad stands on line ten, the last one searched. The "eleventh" case adds one
    // more newline and so falls back to its file name.
    const std::string pad(9, '\n');  // nine lines before the tenth
    // listed is the expected name, or the file name without its extension where no quoted name is
    // found. A name with a number as its value is passed over and the search goes on.
    const struct {
        const char* file;
        std::string text;
        const char* listed;
    } cases[] = {
        {"plain.json", "{\n  \"name\": \"Sunset\",\n  \"bg\": 1\n}\n", "Sunset"},
        {"tenth.json", pad + "\"name\":\"Tenth\"\n", "Tenth"},
        {"eleventh.json", pad + "\n\"name\": \"Late\"\n", "eleventh"},
        {"first_wins.json", "\"name\" : \"One\", \"name\": \"Two\"\n\"name\": \"Three\"\n", "One"},
        {"no_value.json", "\"name\": 5\n\"name\"\t: \"Later\"\n", "Later"},
        {"unnamed.json", "{}\n", "unnamed"},
        {"empty.json", "", "empty"},
        {"escaped.json", "\"name\": \"a\\\"b\"\n", "a\\"},  // the value ends at the next quote, escapes not read
    };
    for (const auto& c : cases) jevtest::write_file(dir + "/themes/" + c.file, c.text);
    // Has a name line but the wrong extension, so it must not appear in the list.
    jevtest::write_file(dir + "/themes/notes.txt", "\"name\": \"Not a theme\"\n");
    for (const auto& c : cases)
        EXPECT_EQ(theme_file_display_name(dir + "/themes/" + c.file, std::filesystem::path(c.file).stem().string()), c.listed)
            << c.file;
    SettingsWindow w;
    // The parent folder: the scan looks in "themes" below it.
    w.theme_dir = dir;
    w.scan_user_themes();
    std::vector<std::string> names;
    for (const auto& u : w.user_themes) names.push_back(u.name);
    // Sorted by byte value, which puts capitals before lower-case letters.
    EXPECT_EQ(names, (std::vector<std::string>{"Later", "One", "Sunset", "Tenth", "a\\", "eleventh", "empty", "unnamed"}));
    std::filesystem::remove_all(dir);
}

TEST(SettingsHelpers, ThemeSeedsAndTheExportName) {
    // The seed is the low 32 bits of t1 xor those of t2 >> 17, mod 10^9. For 1700000000123 that is
    // 0xCF208F89 = 3475017609, which leaves 475017609.
    const struct {
        int64_t t1, t2;
        const char* seed;
    } seeds[] = {
        {0, 0, "0"},
        {1700000000123, 1700000000123, "475017609"},
        {5, 1ll << 17, "4"},                       // (1) xor 5
        {0, 0xFFFFFFFFll << 17, "294967295"},      // 4294967295 mod 10^9
        {0x100000000ll, 0, "0"},                   // only the low 32 bits count
    };
    for (const auto& c : seeds) EXPECT_EQ(theme_seed(c.t1, c.t2), c.seed) << c.t1 << " " << c.t2;
    // Slashes, backslashes and colons each become an underscore, so a name cannot point into
    // another folder. An empty name gets a default.
    const std::pair<const char*, const char*> exports[] = {
        {"Dusk", "themes/Dusk.json"}, {"", "themes/MyTheme.json"}, {"a/b:c", "themes/a_b_c.json"}, {"x\\y", "themes/x_y.json"}};
    for (const auto& [name, want] : exports) EXPECT_EQ(theme_export_path("themes", name), want) << name;
}

}  // namespace

namespace {

TEST(SettingsHelpers, PasswordChangeStrength) {
    // Length alone lifts lower-case letters from Weak at 11 to Fair at 12 and Good at 16. Mixing
    // in capitals and digits reaches Good with 8.
    const std::pair<const char*, const char*> cases[] = {
        {"abcdefg", "Too short"},          {"abcdefghijk", "Weak"},        {"abcdefghijkl", "Fair"},
        {"abcdefghijklmnop", "Good"},      {"abcDEF12", "Good"},           {"abcDEF12!xyz", "Strong"},
        {"", "Too short"},
    };
    for (const auto& [pw, label] : cases) EXPECT_STREQ(quarn::client::password_change_strength(pw).label, label) << pw;
    EXPECT_EQ(quarn::client::password_change_strength("abcdefg").fill, 0.0f);
}

// A banner is cropped to 3:1 around its centre, whichever side is too long.
TEST(SettingsHelpers, BannerCropKeepsTheMiddle) {
    struct Case {
        int w, h;
        float u0, v0;
    };
    // 300 high allows 900 wide, so 1200 loses 150 on each side: 150 / 1200 = 0.125. 600 wide
    // allows 200 high, so 400 loses 100 above and below: 0.25. An empty picture gets the full
    // range and must not divide by zero.
    for (const Case& c : {Case{1200, 300, 0.125f, 0}, Case{900, 300, 0, 0}, Case{600, 400, 0, 0.25f}, Case{0, 0, 0, 0}}) {
        ImVec2 uv0, uv1;
        quarn::client::banner_crop(c.w, c.h, uv0, uv1);
        EXPECT_FLOAT_EQ(uv0.x, c.u0) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(uv0.y, c.v0) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(uv1.x, 1 - c.u0) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(uv1.y, 1 - c.v0) << c.w << "x" << c.h;
    }
}

// The name's own colour: a hue from the name, darker on a light background.
TEST(SettingsHelpers, FlairDefaultColourFollowsNameAndBackground) {
    const ImVec4 dark(0.1f, 0.1f, 0.1f, 1), light(0.95f, 0.95f, 0.95f, 1);
    // "a" hashes to 97: hue 97 / 360.
    float r = 0, g = 0, b = 0;
    // A pure conversion that needs no ImGui context, so the expected colour can be worked out
    // here.
    ImGui::ColorConvertHSVtoRGB(97 / 360.0f, 0.6f, 0.9f, r, g, b);
    const ImVec4 on_dark = quarn::client::flair_default_colour("a", dark);
    EXPECT_FLOAT_EQ(on_dark.x, r);
    EXPECT_FLOAT_EQ(on_dark.y, g);
    EXPECT_FLOAT_EQ(on_dark.z, b);
    EXPECT_EQ(on_dark.w, 1);
    // Same hue as on dark; only saturation and brightness change with the background.
    ImGui::ColorConvertHSVtoRGB(97 / 360.0f, 0.8f, 0.58f, r, g, b);
    EXPECT_FLOAT_EQ(quarn::client::flair_default_colour("a", light).y, g);
    // Bytes above 127 count as negative: "\xe9" is -23, and the hash wraps to 233 degrees.
    ImGui::ColorConvertHSVtoRGB(static_cast<float>(static_cast<uint32_t>(-23) % 360u) / 360.0f, 0.6f, 0.9f, r, g, b);
    EXPECT_FLOAT_EQ(quarn::client::flair_default_colour("\xe9", dark).x, r);
}

}  // namespace
