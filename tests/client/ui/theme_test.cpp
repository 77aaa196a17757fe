/*
 * Checks themes from their colour table through files and presets to the Dear ImGui style. The
 * table of named member pointers ends at an entry with a null name, and the tests walk it to
 * compare themes field by field. Presets and generators produce Theme values, which apply() copies
 * into the current ImGui style, so tests that call it create a context first. File tests work in a
 * temporary directory that they remove at the end. The last tests cover the contrast and hue
 * functions, first through the generated themes and then at their limits.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/ui/theme.h"
#include "client/ui/theme_presets.h"
#include "tests/support/test_support.h"

using quarn::client::Color4;
using quarn::client::Theme;

namespace {

// Finds a colour by its table name through the member pointer. An unknown name records a failure
// without stopping the test and returns a default colour, so the caller's comparison still runs.
Color4 field(const Theme& t, const char* name) {
    for (const Theme::ColorField* f = Theme::color_fields(); f->name; ++f)
        if (std::strcmp(f->name, name) == 0) return t.*(f->member);
    ADD_FAILURE() << "no field " << name;
    return {};
}

// The tolerance applies to each channel on its own, alpha included, and the limit itself passes. A
// NaN channel makes the result false.
bool near(const Color4& a, const Color4& b, float tol) {
    return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol &&
           std::fabs(a.a - b.a) <= tol;
}

std::string show(const Color4& c) {
    std::ostringstream o;
    o << c.r << ", " << c.g << ", " << c.b << ", " << c.a;
    return o.str();
}

// Binary mode keeps line ends as given on every platform. The temporary stream closes at the end
// of its statement, so the file is complete before a caller loads it.
std::string write_file(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

// Names are matched exactly, with case. "name" is a member of Theme but not a colour, so set_color
// refuses it and the theme's name stays "Dark".
TEST(ThemeTable, SixtyTwoFieldsThenTheEnd) {
    int n = 0;
    for (const Theme::ColorField* f = Theme::color_fields(); f->name; ++f) ++n;
    EXPECT_EQ(n, 62);
    EXPECT_EQ(Theme::color_field_count(), 62);
    EXPECT_STREQ(Theme::color_fields()[0].name, "window_bg");
    EXPECT_STREQ(Theme::color_fields()[61].name, "player_inactive_text");
    Theme t;
    EXPECT_TRUE(t.set_color("player_seek_bg", {0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(t.player_seek_bg, (Color4{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_FALSE(t.set_color("Text", {}));
    EXPECT_FALSE(t.set_color("name", {}));
    EXPECT_EQ(t.name, "Dark");
    EXPECT_EQ(Theme::lichen_default().check_mark, (Color4{0.13f, 0.61f, 0.02f, 1}));
}

TEST(ThemeApply, WritesTheDrawnColoursAndRadiiOnly) {
    ImGui::CreateContext();
    ImGuiStyle& style = ImGui::GetStyle();
    // A marker value in a slot that apply() must leave alone; it is checked again below.
    style.Colors[ImGuiCol_PlotLines] = ImVec4(0.5f, 0.5f, 0.5f, 0.5f);
    const Theme t = Theme::lichen_default();
    t.apply();
    // Exact comparison is right here because apply() copies the floats without computing on them.
    auto is = [](const ImVec4& v, const Color4& c) { return v.x == c.r && v.y == c.g && v.z == c.b && v.w == c.a; };
    EXPECT_TRUE(is(style.Colors[ImGuiCol_WindowBg], t.window_bg));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_PopupBg], t.popup_bg));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_TabActive], t.tab_active));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_SliderGrab], t.slider_grab));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_PlotLines], {0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_TRUE(is(style.Colors[ImGuiCol_TableHeaderBg], t.header));
    EXPECT_EQ(style.WindowRounding, 4);
    EXPECT_EQ(style.GrabRounding, 3);
    ImGui::DestroyContext();
}

// Three decimals put a value at most 0.0005 off, so the tolerance of 0.00051 leaves a little for
// float error. Radii are not stored: the 9 set here comes back as the default 4.
TEST(ThemeFile, RoundTripRoundsToThreeDecimalsAndResetsRadii) {
    const std::string dir = jevtest::make_temp_dir("theme");
    Theme t = Theme::random_theme(42);
    t.name = "Mine";
    t.window_rounding = 9;
    ASSERT_TRUE(t.save_to_file(dir + "/t.json"));
    const std::string text = jevtest::read_file(dir + "/t.json");
    // rfind with position 0 can match only at the start of the text, so this is a prefix check.
    EXPECT_EQ(text.rfind("{\n    \"name\": \"Mine\",\n    \"window_bg\": [", 0), 0u);
    EXPECT_NE(text.find("    \"player_inactive_text\": [0.900, 0.900, 0.920, 0.900]\n}\n"), std::string::npos);
    Theme back;
    ASSERT_TRUE(back.load_from_file(dir + "/t.json"));
    EXPECT_EQ(back.name, "Mine");
    EXPECT_EQ(back.window_rounding, 4);
    EXPECT_EQ(back.frame_rounding, 3);
    for (const Theme::ColorField* f = Theme::color_fields(); f->name; ++f)
        EXPECT_TRUE(near(back.*(f->member), t.*(f->member), 0.00051f)) << f->name;
    // A failed load returns false and leaves the theme as it was, so the name read before
    // survives.
    EXPECT_FALSE(back.load_from_file(dir + "/missing.json"));
    EXPECT_EQ(back.name, "Mine");
    std::filesystem::remove_all(dir);
}

// Loading starts from the default Dark theme, not from the object's old colours: t begins as
// Lichen, yet window_bg ends as Dark's. The input needs no braces or commas between entries.
TEST(ThemeFile, LenientReaderCases) {
    const std::string dir = jevtest::make_temp_dir("theme-read");
    Theme t = Theme::lichen_default();
    ASSERT_TRUE(t.load_from_file(write_file(dir, "a.json", "{\n\"name\": \"Only\"\n}\n")));
    EXPECT_EQ(t.name, "Only");
    EXPECT_EQ(t.window_bg, Theme().window_bg);
    EXPECT_EQ(t.badge_mention, (Color4{1, 0.4f, 0.4f, 1}));  // Dark's error, not Dark's badge

    // Also covers an unknown key, which is ignored, a leading plus sign, tabs and spaces around
    // the numbers, and stray text after a closing bracket. The name ends at its second quote.
    ASSERT_TRUE(t.load_from_file(write_file(dir, "b.json",
        "\"error\": [0.1,0.2,0.3,0.4]\n\"text\": [0.5, 0.5, 0.5]\n\"link_text\":[ 1 ,2,3,4]\n"
        "\"name\": \"Cut\"here\"\n\"unknown\": [1, 1, 1, 1]\n\"warning\"  :  [ +0.25,\t0.5,  0.75, 1]xx\n")));
    EXPECT_EQ(t.error, (Color4{0.1f, 0.2f, 0.3f, 0.4f}));
    // The file gives no badge_mention, so it follows the error colour read from the same file.
    EXPECT_EQ(t.badge_mention, t.error);
    EXPECT_EQ(t.text, Theme().text);  // three numbers: skipped
    EXPECT_EQ(t.link_text, Theme().link_text);  // blank before a comma: skipped
    EXPECT_EQ(t.warning, (Color4{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(t.name, "Cut");

    // A name without its closing quote becomes empty, but the load still succeeds.
    ASSERT_TRUE(t.load_from_file(write_file(dir, "c.json", "\"name\": \"open\n")));
    EXPECT_EQ(t.name, "");
    std::filesystem::remove_all(dir);
}

// Characters unfit for a file name become underscores, and the saved copy is byte for byte the
// source file. The target directory is nested and does not exist yet, so the call has to create
// it. A missing source gives an empty name.
TEST(ThemeFile, KeepCustomThemeUnderADatedName) {
    const std::string dir = jevtest::make_temp_dir("keep");
    Theme t;
    t.name = "a/b:c";
    ASSERT_TRUE(t.save_to_file(dir + "/jev_theme.json"));
    std::tm local{};
    local.tm_year = 2025 - 1900;
    // Months count from 0, so 2 is March. With tm_isdst at -1 mktime works out daylight saving
    // itself, and the name reads 1405 in the local zone.
    local.tm_mon = 2;
    local.tm_mday = 2;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_isdst = -1;
    const int64_t now = static_cast<int64_t>(std::mktime(&local));
    const std::string themes = dir + "/themes/sub";
    const std::string name = quarn::client::keep_custom_theme(dir + "/jev_theme.json", themes, now);
    EXPECT_EQ(name, "a_b_c (saved 2025-03-02 1405).json");
    EXPECT_EQ(jevtest::read_file(themes + "/" + name), jevtest::read_file(dir + "/jev_theme.json"));
    std::ofstream(themes + "/" + name) << "kept";
    // 30 seconds later is still 14:05, so the name is the same and the existing file must win.
    EXPECT_EQ(quarn::client::keep_custom_theme(dir + "/jev_theme.json", themes, now + 30), name);
    EXPECT_EQ(jevtest::read_file(themes + "/" + name), "kept");  // never overwritten
    EXPECT_EQ(quarn::client::keep_custom_theme(dir + "/none.json", themes, now), "");
    std::filesystem::remove_all(dir);
}

// Each sample key is a preset key and a field name, split at the first dot, with raw floats as its
// value. A "rounding" sample holds two floats, a colour sample four.
TEST(ThemePresets, MatchTheIndependentReference) {
    auto samples = jevtest::reference_samples("theme_reference.py");
    ASSERT_GT(samples.size(), 1000u);
    int checked = 0;
    for (const auto& [key, bytes] : samples) {
        const std::string theme_key = key.substr(0, key.find('.'));
        const std::string fname = key.substr(key.find('.') + 1);
        Theme t;
        ASSERT_TRUE(Theme::from_preset(theme_key, t)) << theme_key;
        if (fname == "rounding") {
            float r[2];
            std::memcpy(r, bytes.data(), 8);
            EXPECT_EQ(t.window_rounding, r[0]) << theme_key;
            EXPECT_EQ(t.frame_rounding, r[1]) << theme_key;
            continue;
        }
        Color4 want;
        // Relies on Color4 being exactly four floats in the order r, g, b, a.
        std::memcpy(&want, bytes.data(), 16);
        EXPECT_TRUE(near(field(t, fname.c_str()), want, 2e-4f)) << key << ": " << show(field(t, fname.c_str())) << " vs " << show(want);
        ++checked;
    }
    // Counts colours only, so a run that compared next to nothing cannot pass.
    EXPECT_GT(checked, 1000);
}

// A missing or empty random seed means 1, and a seed that is no number means 0. One too large is
// clamped, not wrapped: 99999999999 gives 4294967295, where wrapping would give 1215752191.
TEST(ThemePresets, KeysAndSeeds) {
    Theme a, b;
    ASSERT_TRUE(Theme::from_preset("random", a));
    ASSERT_TRUE(Theme::from_preset("random:1", b));
    EXPECT_EQ(a.window_bg, b.window_bg);
    ASSERT_TRUE(Theme::from_preset("random:", b));
    EXPECT_EQ(a.accent_button, b.accent_button);
    ASSERT_TRUE(Theme::from_preset("tumult:abc", a));
    EXPECT_EQ(a.window_bg, Theme::tumult_theme(0).window_bg);
    EXPECT_EQ(a.name, "Tumult");
    ASSERT_TRUE(Theme::from_preset("tumult:99999999999", a));
    EXPECT_EQ(a.window_bg, Theme::tumult_theme(4294967295u).window_bg);
    ASSERT_TRUE(Theme::from_preset("olive", a));
    EXPECT_EQ(a.name, "Classic Olive");
    EXPECT_EQ(a.window_rounding, 0);
    EXPECT_EQ(a.frame_rounding, 0);
    // A refused key must leave the output theme untouched. Keys are exact, so a capital letter or
    // a trailing space is enough to be refused.
    Theme untouched = Theme::lichen_default();
    for (const char* bad : {"Random", "dark ", "", "custom", "file:x"}) {
        EXPECT_FALSE(Theme::from_preset(bad, untouched)) << bad;
        EXPECT_EQ(untouched.name, "Lichen");
    }
    ASSERT_EQ(Theme::presets().size(), 10u);
    EXPECT_STREQ(Theme::presets()[0].key, "lichen");
    // The last entry has no factory, so code that walks the presets must test the pointer before
    // calling it, as the next test does.
    EXPECT_EQ(Theme::presets()[9].factory, nullptr);
}

TEST(ThemePresets, TableHeadersReadInEveryPreset) {
    ImGui::CreateContext();
    for (const auto& p : Theme::presets()) {
        if (!p.factory) continue;
        const Theme t = p.factory();
        t.apply();
        const ImVec4 h = ImGui::GetStyle().Colors[ImGuiCol_TableHeaderBg];
        // Measures the header colour as if opaque: its own alpha is replaced by 1.
        EXPECT_GE(quarn::client::contrast_ratio(t.text, {h.x, h.y, h.z, 1}), 4.5f) << p.key;
    }
    ImGui::DestroyContext();
}

TEST(ThemePresets, GeneratorProperties) {
    int light = 0;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        const Theme r = Theme::random_theme(seed);
        // Adds 1 for each light window background; the bounds after the loop ask for between 20 %
        // and 40 % of the 400 seeds.
        light += quarn::client::luminance(r.window_bg) > 0.4f;
        EXPECT_TRUE(r.window_rounding == 0 || r.window_rounding == 3 || r.window_rounding == 6 || r.window_rounding == 9);
        const Theme t = Theme::tumult_theme(seed);
        for (const Color4* bg : {&t.window_bg, &t.child_bg, &t.popup_bg, &t.title_bg, &t.title_bg_active,
                                 &t.scrollbar_bg, &t.embed_bg, &t.media_bg, &t.input_bar_bg}) {
            // Either readable or pushed all 20 steps; 20 steps of 8 % reach within 19 % of the end.
            const float c = quarn::client::contrast_ratio(t.text, *bg);
            // round() picks the nearer end, 0 or 1, since a background may be pushed towards black
            // or white.
            EXPECT_TRUE(c >= 7 || std::fabs(bg->r - std::round(bg->r)) < 0.2f) << seed;
        }
    }
    EXPECT_GT(light, 80);
    EXPECT_LT(light, 160);
}

TEST(ThemeColours, FunctionsAtTheirEdges) {
    using namespace quarn::client;
    EXPECT_FLOAT_EQ(luminance({1, 1, 1, 1}), 1.0f);
    EXPECT_FLOAT_EQ(luminance({0, 0, 0, 1}), 0.0f);
    EXPECT_NEAR(contrast_ratio({1, 1, 1, 1}, {0, 0, 0, 1}), 21.0f, 1e-4);
    EXPECT_TRUE(near(hsl(-120, 1, 0.5f), hsl(240, 1, 0.5f), 1e-6f));
    EXPECT_TRUE(near(hsl(0, 1, 0.5f), {1, 0, 0, 1}, 1e-6f));
    // Hue wraps in both directions: 840 degrees is two full turns plus 120, which is green.
    EXPECT_TRUE(near(hsl(720 + 120, 1, 0.5f), {0, 1, 0, 1}, 1e-5f));
    const Color4 grey{0.5f, 0.5f, 0.5f, 0.3f};
    EXPECT_EQ(readable_on(grey, {0, 0, 0, 1}, 1.0f), grey);  // already enough: unchanged
    const Color4 pushed = readable_on(grey, {0, 0, 0, 1}, 30.0f);  // cannot be reached
    // Black on white reaches only 21, so a target of 30 uses up all 20 steps. Each leaves 92 % of
    // the distance to white: 0.5 * 0.92^20 is about 0.094, so red ends near 0.906. Alpha is kept.
    EXPECT_NEAR(pushed.r, 1 - 0.5f * std::pow(0.92f, 20.0f), 1e-5);
    EXPECT_EQ(pushed.a, 0.3f);
    const Theme light = Theme::light_default();
    EXPECT_TRUE(near(light.title_bg, {0xE9 / 255.0f * 0.96f, 0xEC / 255.0f * 0.96f, 0xF1 / 255.0f * 0.96f, 1}, 1e-6f));
    EXPECT_EQ(light.frame_rounding, 4);
}
