// Badges, dots, icons, avatar rings, still name styles and the initials disc drawn in the real
// App's frame under Xvfb, probed pixel by pixel against an independent Python reference.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "client/ui/badges.h"
#include "client/ui/flair.h"
#include "client/ui/row_visuals.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"

using jevtest::AppHarness;
using quarn::UserFlair;
using namespace quarn::client;

namespace {

// Every frame the app steps, the hook set in SetUp redraws the whole scene and records where each
// decoration ought to show its colour. A test then has one frame written to a file, loads it back
// and compares the recorded pixels with reference colours looked up by probe name. Positions are
// thus worked out in the same pass that draws, so layout and probes must be changed together. The
// second test uses the same scene, but compares two captures with each other instead of with the
// reference.
constexpr float kScale = 3;  // thick strokes, so probes land inside them
constexpr float kRadius = 30;
const ImVec4 kBg(0.1f, 0.1f, 0.1f, 1);
constexpr uint32_t kC1 = 0xE5534BFF, kC2 = 0x539BF5FF;

// The name is the key into the reference samples, and the position is in frame pixels, still
// unrounded.
struct Probe {
    std::string name;
    ImVec2 at;
};

// Rows are packed without padding at 4 bytes a pixel, so in a 1000 px wide image pixel (2, 1)
// starts at byte 4008. at() checks no bounds; callers must stay inside w and h.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const uint8_t* at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
};

// Asks for 4 channels whatever the file holds, which is what Image::at counts on. If decoding
// fails, px stays empty, and freeing the null pointer does nothing.
Image load(const std::string& path) {
    Image img;
    int n = 0;
    unsigned char* p = stbi_load(path.c_str(), &img.w, &img.h, &n, 4);
    if (p) img.px.assign(p, p + static_cast<size_t>(img.w) * img.h * 4);
    stbi_image_free(p);
    return img;
}

// Compares red, green and blue and ignores alpha. A reference that doesn't have exactly three
// values counts as a mismatch, so it fails the check instead of being read past its end.
bool close_to(const uint8_t* p, const std::vector<uint8_t>& want, int tol) {
    return want.size() == 3 && std::abs(p[0] - want[0]) <= tol && std::abs(p[1] - want[1]) <= tol && std::abs(p[2] - want[2]) <= tol;
}

class Scene : public testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<AppHarness>("app_people_scene");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        // The hook holds this fixture's pointer and runs inside every app step, so changes to the
        // fixture's fields show in the next frame.
        h->app->test_frame_hook = [this] { draw(); };
    }
    void TearDown() override {
        // The path is copied first because it belongs to the harness, which must be gone before
        // its directory is deleted.
        const std::string dir = h->dir;
        h.reset();
        std::filesystem::remove_all(dir);
    }

    // Centres stand 100 px apart, from x = 60 for style 1 to x = 860 for style 9. The farthest
    // probe lies 46.5 px out, so neighbouring rings keep to their own halves of the gap.
    ImVec2 ring_centre(int style) const { return ImVec2(60 + (style - 1) * 100.0f, 80); }

    // The scene: drawn over the login window on every frame while the hook is set.
    void draw() {
        AppState& s = h->app->state;
        s.reduce_motion = reduce_motion;
        s.flair_motion = 2;
        s.own_user_id = 0;
        // The login window is drawn with this scale too, so it is put back at the end of the hook.
        const float saved_scale = ui_scale();
        ImGui::PushStyleColor(ImGuiCol_WindowBg, kBg);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, kBg);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 640));
        // Keeps the scene in front of the login window, which would otherwise cover the probed
        // pixels.
        ImGui::SetNextWindowFocus();
        ImGui::Begin("##people_scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The hook runs once a frame; without this the list would grow with each step.
        probes.clear();

        set_ui_scale(kScale);
        // 30 + 2.5 * 3 = 37.5 px, the radius most ring probes are measured from.
        const float rho = kRadius + 2.5f * kScale;
        for (int style = 1; style <= 9; ++style) {
            UserFlair f;
            f.ring_style = static_cast<uint8_t>(style);
            f.ring_color = kC1;
            f.ring_color2 = kC2;
            const ImVec2 c = ring_centre(style);
            ui::draw_avatar_ring(s, f, c, kRadius,
                                 ui::flair_animates(s, ImVec2(c.x - kRadius, c.y - kRadius), ImVec2(c.x + kRadius, c.y + kRadius)));
            const auto on = [&](const std::string& name, float angle, float r) {
                // Screen y grows downwards, so angles run clockwise. For style 1, angle 0.3 at
                // 37.5 px gives about (95.8, 91.1), which is read as pixel (95, 91).
                probes.push_back({name, ImVec2(c.x + std::cos(angle) * r, c.y + std::sin(angle) * r)});
            };
            constexpr float k2Pi = 6.2831853f;
            switch (style) {
            case 1: on("ring1", 0.3f, rho); break;
            // The half step puts the probe midway between two 48ths of a turn, here at about 0.72
            // rad, away from the boundaries.
            case 2: on("ring2", k2Pi * 5.5f / 48, rho); break;
            case 3:
                on("ring3_inner", 1.0f, rho);
                on("ring3_outer", 1.0f, rho + 3 * kScale);
                break;
            case 4: on("ring4", 0.785f, rho); break;
            case 5: on("ring5", 0.9f, rho); break;
            case 6:
                // 0.5235988 is a twelfth of a turn, so these two probes fall at the same offset in
                // neighbouring twelfths, one even and one odd.
                on("ring6_even", 0.5235988f * 2 + 0.144f, rho);
                on("ring6_odd", 0.5235988f * 3 + 0.144f, rho);
                break;
            case 7:
                on("ring7_inner", 2.0f, rho - 0.5f * kScale);
                on("ring7_outer", 2.0f, rho + 2.5f * kScale);
                break;
            case 8: on("ring8", k2Pi * 40.5f / 48, rho); break;
            case 9: on("ring9", k2Pi * 40.5f / 48, rho); break;
            }
        }
        // Only the rings are enlarged; the positions below assume a scale of 1.
        set_ui_scale(1);

        // Initials disc of a user without a picture (id 0: no request, no presence dot).
        ClientConfig config;
        config.avatar_presence_dots = false;
        ui::ChatRowStyle style;
        style.cozy = true;
        style.avatar_size = 60;
        ui::draw_row_avatar(s, config, style, 0, "kofi", ImVec2(20, 160));
        // This is (55, 217), 24 px below the middle of the 60 px disc: still inside its 30 px
        // radius but clear of the letters.
        probes.push_back({"initials", ImVec2(20 + 5 + 30, 160 + 3 + 30 + 24)});

        // Still name styles: glyphs of "MMMM" probed at their stems.
        UserFlair nf;
        nf.name_color = kC1;
        nf.name_color2 = kC2;
        ImGui::SetWindowFontScale(2.5f);  // stems wide enough to hold fully covered pixels
        // Styles 3, 6 and 9 have no entry in the glyph table of the pixel test, but they lie in
        // the area the motion test compares.
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
            nf.name_style = static_cast<uint8_t>(n);
            // Five names to a row: style 5 lands at (580, 150) and style 6 starts the second row
            // at (140, 205).
            ImGui::SetCursorScreenPos(ImVec2(140 + ((n - 1) % 5) * 110.0f, n <= 5 ? 150.0f : 205.0f));
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ui::styled_name_with(s, &nf, "MMMM", ImVec4(1, 1, 1, 1), false);
            // The glyphs stand one unrounded advance apart (CalcTextSize rounds a width up).
            const float advance = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0, "M").x;
            name_cells[n] = {p, ImVec2(advance, ImGui::GetTextLineHeight())};
        }
        ImGui::SetWindowFontScale(1);

        // Count badges and unread dots.
        const Theme& t = s.theme;
        int k = 0;
        for (uint32_t count : {9u, 99u, 100u}) {
            const float right = 200 + 80.0f * k, cy = 300;
            ui::draw_count_badge(dl, t, right, cy, count, false);
            badges[count] = {right, cy, ui::count_badge_width(count)};
            ++k;
        }
        ui::draw_unread_dot(dl, t, 500, 300);
        dots[0] = ImVec2(500 - 3.5f, 300);
        ImGui::SetCursorScreenPos(ImVec2(560, 280));
        // The child is filled with the dot's usual colour, against which an unchanged dot could
        // not be seen.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(t.badge_unread.r, t.badge_unread.g, t.badge_unread.b, 1));
        ImGui::BeginChild("##dot_bg", ImVec2(60, 40));
        // The child's own draw list is needed, as a child's background is painted over what its
        // parent drew.
        ui::draw_unread_dot(ImGui::GetWindowDrawList(), t, 600, 300);
        dots[1] = ImVec2(600 - 3.5f, 300);
        ImGui::EndChild();
        ImGui::PopStyleColor();

        // Every icon and one past the end.
        for (int i = 0; i <= static_cast<int>(ui::Icon::Count); ++i)
            ui::draw_icon(dl, ImVec2(40 + i * 60.0f, 400), 40, static_cast<ui::Icon>(i), IM_COL32_WHITE);

        ImGui::End();
        ImGui::PopStyleColor(2);
        set_ui_scale(saved_scale);
    }

    Image capture(const std::string& name) {
        const std::string path = h->dir + "/" + name;
        // The path must be set before the step, since the file is read back as soon as that single
        // step returns.
        h->app->test_frame_path = path;
        h->app->step();
        if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(path, std::string(keep) + "/people_" + name, std::filesystem::copy_options::overwrite_existing);
        return load(path);
    }

    std::unique_ptr<AppHarness> h;
    bool reduce_motion = true;
    std::vector<Probe> probes;
    std::map<int, std::pair<ImVec2, ImVec2>> name_cells;  // style -> first glyph's corner, glyph size
    struct Badge {
        float right, cy, width;
    };
    std::map<uint32_t, Badge> badges;
    ImVec2 dots[2];
};

TEST_F(Scene, DrawnPixelsMatchTheReference) {
    const auto ref = jevtest::reference_samples("people_visuals_ref.py");
    ASSERT_FALSE(ref.empty());
    for (int i = 0; i < 3; ++i) h->app->step();
    const Image img = capture("scene.png");
    ASSERT_GT(img.w, 0);
    const auto pixel = [&](ImVec2 p) { return img.at(static_cast<int>(p.x), static_cast<int>(p.y)); };

    for (const Probe& p : probes) {
        // Stops at a probe the reference doesn't know, before the lookup below could throw.
        ASSERT_TRUE(ref.count(p.name)) << p.name;
        const uint8_t* px = pixel(p.at);
        EXPECT_TRUE(close_to(px, ref.at(p.name), 12))
            << p.name << " at " << p.at.x << "," << p.at.y << ": " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
    }

    // A name glyph shows its colour in at least a few fully covered stem pixels.
    const auto glyph_has = [&](int style, int glyph, const std::string& probe) {
        // Glyph i covers the columns from corner.x + i * advance up to the next glyph's start,
        // over one line height.
        const auto [corner, size] = name_cells.at(style);
        int hits = 0;
        for (int y = static_cast<int>(corner.y); y < static_cast<int>(corner.y + size.y); ++y)
            for (int x = static_cast<int>(corner.x + glyph * size.x); x < static_cast<int>(corner.x + (glyph + 1) * size.x); ++x)
                hits += close_to(img.at(x, y), ref.at(probe), 10);
        return hits;
    };
    const struct {
        int style, glyph;
        const char* probe;
    } glyphs[] = {{1, 0, "name1"},   {1, 1, "name1"},   {2, 0, "name2_first"}, {2, 3, "name2_last"}, {4, 0, "name4_0"},
                  {4, 1, "name4_1"}, {4, 2, "name4_2"}, {4, 3, "name4_3"},     {5, 0, "name5"},      {5, 3, "name5"},
                  {7, 1, "name7_fill"}, {8, 1, "name8_fill"}};
    // Three matches are enough because antialiased edges blend with the background and only stem
    // interiors carry the pure colour.
    for (const auto& g : glyphs) EXPECT_GE(glyph_has(g.style, g.glyph, g.probe), 3) << "style " << g.style << " glyph " << g.glyph;
    EXPECT_EQ(glyph_has(2, 0, "name2_last"), 0) << "a still gradient starts in A";

    // Badges: the pill's fill at its right end, and its drawn width on the middle row.
    const Theme& t = h->app->state.theme;
    // Adding 0.5 rounds to the nearest byte: 0.5 * 255 + 0.5 = 128.
    const std::vector<uint8_t> fill = {uint8_t(t.badge_mention.r * 255 + 0.5f), uint8_t(t.badge_mention.g * 255 + 0.5f),
                                       uint8_t(t.badge_mention.b * 255 + 0.5f)};
    for (const auto& [count, b] : badges) {
        EXPECT_TRUE(close_to(pixel(ImVec2(b.right - 2, b.cy)), fill, 12)) << count;
        int run = 0;
        // Counts the pixels that differ from the background, whose 0.1 comes to about 25 per
        // channel. The scan starts and ends 4 px outside the pill, so one drawn too wide is
        // noticed as well.
        for (int x = static_cast<int>(b.right - b.width - 4); x < static_cast<int>(b.right + 4); ++x)
            run += !close_to(img.at(x, static_cast<int>(b.cy)), {25, 25, 25}, 6);
        EXPECT_NEAR(run, b.width, 2.5) << count;
        EXPECT_GE(b.width, ImGui::GetTextLineHeight() - 0.01f) << "never narrower than tall";
    }
    EXPECT_GT(badges[100].width, badges[9].width);

    // The unread dot keeps its colour on the window, and turns to the text colour on its own.
    const std::vector<uint8_t> unread = {uint8_t(t.badge_unread.r * 255 + 0.5f), uint8_t(t.badge_unread.g * 255 + 0.5f),
                                         uint8_t(t.badge_unread.b * 255 + 0.5f)};
    const std::vector<uint8_t> text = {uint8_t(t.text.r * 255 + 0.5f), uint8_t(t.text.g * 255 + 0.5f), uint8_t(t.text.b * 255 + 0.5f)};
    EXPECT_TRUE(close_to(pixel(dots[0]), unread, 12));
    EXPECT_TRUE(close_to(pixel(dots[1]), text, 12));

    // Every icon draws in its cell; the one past the end draws nothing.
    constexpr int kIcons = static_cast<int>(ui::Icon::Count);
    for (int i = 0; i <= kIcons; ++i) {
        int lit = 0;
        // A 44 px square around each 40 px icon; with centres 60 px apart the squares never
        // overlap, so a stray icon can't light its neighbour's.
        for (int y = 378; y < 422; ++y)
            for (int x = 40 + i * 60 - 22; x < 40 + i * 60 + 22; ++x) lit += close_to(img.at(x, y), {255, 255, 255}, 60);
        if (i < kIcons)
            EXPECT_GT(lit, 40) << "icon " << i;
        else
            EXPECT_EQ(lit, 0) << "no icon " << i;
    }
}

TEST_F(Scene, ReduceMotionHoldsEveryMovingDecorationStill) {
    const auto frame_pair = [&](bool reduce) {
        reduce_motion = reduce;
        // One step with the new setting before the first capture, so both captures follow a frame
        // drawn under it.
        h->app->step();
        const Image a = capture(reduce ? "still_a.png" : "moving_a.png");
        // Frames keep running for 300 ms of real time, long enough for a moving decoration to
        // change visibly.
        const uint64_t until = SDL_GetTicks64() + 300;
        while (SDL_GetTicks64() < until) h->app->step();
        const Image b = capture(reduce ? "still_b.png" : "moving_b.png");
        // The rings and names, where the motion would show.
        size_t differing = 0;
        for (int y = 20; y < 260; ++y)
            for (int x = 0; x < 960; ++x) differing += std::memcmp(a.at(x, y), b.at(x, y), 3) != 0;
        return differing;
    };
    EXPECT_EQ(frame_pair(true), 0u);
    // Shows that the scene does move when allowed to; otherwise the zero above would prove
    // nothing.
    EXPECT_GT(frame_pair(false), 100u);
}

}  // namespace
