// Flair colours, row visuals, badges and avatars in a headless Dear ImGui frame: the formulas'
// results, what lands in the draw list, and the timers on injected clocks.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <set>

#include "client/app/client_config.h"
#include "client/app/test_hooks.h"
#include "client/av/voice_meter.h"
#include "client/state/app_state.h"
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
#include "client/ui/flair.h"
#include "client/ui/row_visuals.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"
#include "client/ui/user_dialogs.h"
#include "client/ui/user_list.h"

using namespace quarn::client;
using quarn::MemberRoleInfo;
using quarn::RoleDescriptor;
using quarn::UserFlair;
using quarn::UserInfo;

namespace {

// Only id, name and position are filled in; the other fields keep their defaults. The grouping
// test ranks roles by position, so a higher number here means a higher role.
RoleDescriptor role(uint32_t id, const char* name, uint32_t position) {
    RoleDescriptor r;
    r.role_id = id;
    r.name = name;
    r.position = position;
    return r;
}

// Compares each component with a strict bound, so a NaN in either colour makes the result false.
// The default tolerance is well below one 8-bit colour step (1/255, about 0.0039), so colours one
// step apart still count as different.
bool near(const ImVec4& a, const ImVec4& b, float eps = 1e-4f) {
    return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps && std::fabs(a.w - b.w) < eps;
}

// One headless frame at a time in a fixed window; the draw list of the window is inspected.
class Frame : public testing::Test {
protected:
    // Gives each test a context of its own. Asking for the font pixels builds the atlas, which
    // NewFrame needs and which no renderer backend does here; the returned pixels and size are not
    // used.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        // Without this, ImGui would load and save window settings on disk, and one run could
        // influence the next.
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        // Without the anti-aliasing fringe the vertices are the shapes' own corners.
        ImGui::GetStyle().AntiAliasedFill = ImGui::GetStyle().AntiAliasedLines = false;
        // The scale does not belong to the ImGui context, so it is set here and again in TearDown
        // to keep a test that changes it from affecting its neighbours.
        set_ui_scale(1.0f);
    }
    void TearDown() override {
        // A failed ASSERT returns from the test body at once, possibly between begin() and end().
        // The open frame is closed here before the context is destroyed.
        if (open_) end();
        ImGui::DestroyContext();
        set_ui_scale(1.0f);
    }
    // Copies the fixture's mouse fields into ImGui, starts the frame and opens the window. Tests
    // set `mouse`, `left` and `right` before this call, because NewFrame is where ImGui reads
    // them.
    void begin() {
        ImGuiIO& io = ImGui::GetIO();
        // ImGui requires a time step above zero after the first frame; a fixed one also makes
        // hover delays take the same number of frames on each run.
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 500));
        ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        dl = ImGui::GetWindowDrawList();
        // Taken after Begin, so whatever the window itself has already drawn lies before the mark
        // and is left out of bounds and vertex counts.
        mark = dl->VtxBuffer.Size;
        open_ = true;
    }
    void end() {
        ImGui::End();
        ImGui::Render();
        open_ = false;
    }
    // Bounds of the vertices drawn since `mark` in one colour (any colour when 0).
    bool bounds(ImVec2& mn, ImVec2& mx, ImU32 colour = 0, int from = -1) const {
        // Stays false when no vertex matches. In that case mn and mx are left as the caller passed
        // them, so the result has to be checked before they are read.
        bool any = false;
        for (int i = from < 0 ? mark : from; i < dl->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = dl->VtxBuffer[i];
            if (colour && v.col != colour) continue;
            // The first match sets both corners, so no artificial starting extremes are needed and
            // the caller's values do not leak into the box.
            if (!any) mn = mx = v.pos;
            mn.x = std::min(mn.x, v.pos.x), mn.y = std::min(mn.y, v.pos.y);
            mx.x = std::max(mx.x, v.pos.x), mx.y = std::max(mx.y, v.pos.y);
            any = true;
        }
        return any;
    }

    ImDrawList* dl = nullptr;
    int mark = 0;
    // Outside the display, so nothing is hovered unless a test moves the pointer.
    ImVec2 mouse{-100, -100};
    bool left = false, right = false;
    AppState state;
    ClientConfig config;

private:
    // Tells TearDown whether a frame is still waiting for its end().
    bool open_ = false;
};

// ---------------------------------------------------------------------------
// Pure rules

TEST(Flair, PackingRoundTripsAndClamps) {
    std::vector<uint32_t> values = {0, 1, 0xFF, 0xFF000000, 0xFFFFFFFF, 0x80808080, 0x12345678, 0xE5534BFF, 0x00FF00FE};
    uint32_t x = 12345;
    // A fixed pseudo-random sequence: unsigned arithmetic wraps modulo 2^32, so the same 2000
    // values are tried on each run and a failure can be repeated.
    for (int i = 0; i < 2000; ++i) values.push_back(x = x * 1664525u + 1013904223u);
    for (uint32_t v : values) EXPECT_EQ(ui::flair_pack(ui::flair_color(v)), v) << std::hex << v;
    // Components outside 0..1 are clamped before packing: 2 becomes FF and -1 becomes 00. The half
    // gives 127.5, which has to round up to 0x80 rather than be cut to 0x7F.
    EXPECT_EQ(ui::flair_pack(ImVec4(2, -1, 0.5f, 1)), 0xFF0080FFu);
    // Red is in the highest byte and alpha in the lowest: FF, 80, 00, 40 unpack to 1, 128/255, 0
    // and 64/255.
    EXPECT_TRUE(near(ui::flair_color(0xFF800040), ImVec4(1, 128 / 255.0f, 0, 64 / 255.0f)));
}

TEST(Flair, UnsetColoursTakeTheirDefaults) {
    UserFlair f;
    ImVec4 c1, c2, a, b;
    ui::ring_colours(f, c1, c2);
    EXPECT_TRUE(near(c1, ImVec4(1, 1, 1, 1)) && near(c2, ImVec4(1, 1, 1, 1)));
    // With only the first ring colour set, the second follows it instead of staying white, so the
    // ring is one solid colour.
    f.ring_color = 0xFF0000FF;
    ui::ring_colours(f, c1, c2);
    EXPECT_TRUE(near(c2, ImVec4(1, 0, 0, 1)));
    const ImVec4 base(0.2f, 0.3f, 0.4f, 1);
    ui::name_colours(f, base, a, b);
    EXPECT_TRUE(near(a, base) && near(b, base));
    // The reverse case for names: a second colour alone leaves the first at the caller's base
    // colour, giving a blend from base to green. The zero alpha default of an unset colour must
    // not show.
    f.name_color2 = 0x00FF00FF;
    ui::name_colours(f, base, a, b);
    EXPECT_TRUE(near(a, base) && near(b, ImVec4(0, 1, 0, 1)));
}

TEST(Flair, StillNameStylesGiveTheirFixedColours) {
    const ImVec4 a(1, 0, 0, 1), b(0, 0, 1, 1);
    // Style 5 without motion has no highlight anywhere, so all six glyphs have the first colour.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(near(ui::name_glyph_colour(5, i, 6, 0, false, a, b), a)) << "shimmer " << i;
    // Style 2 runs from the first colour at glyph 0 to the second at the last glyph: index 4 of 5
    // is the far end.
    EXPECT_TRUE(near(ui::name_glyph_colour(2, 0, 5, 0, false, a, b), a));
    EXPECT_TRUE(near(ui::name_glyph_colour(2, 4, 5, 0, false, a, b), b));
    // A single glyph has no last glyph to blend toward; dividing by count minus one would divide
    // by zero here.
    EXPECT_TRUE(near(ui::name_glyph_colour(2, 0, 1, 0, false, a, b), a));  // one glyph: k = 0
    ImVec4 rainbow0 = ui::name_glyph_colour(4, 0, 3, 0, false, a, b);
    // At full value and 0.65 saturation, hue 0 leaves green and blue at 1 - 0.65 = 0.35. The
    // tolerance is wider to allow for the HSV conversion.
    EXPECT_TRUE(near(rainbow0, ImVec4(1, 0.35f, 0.35f, 1), 1e-3f));  // HSV(0, 0.65, 1)
}

// Whatever does not match the form exactly falls back to opaque white. The row with a minus sign
// matters because number parsers such as strtol accept a sign, so checking the length and the
// leading hash is not enough.
TEST(RoleColour, OnlyHashAndSixHexDigitsCount) {
    const struct {
        const char* text;
        ImVec4 colour;
    } cases[] = {
        {"#ff8000", ImVec4(1, 128 / 255.0f, 0, 1)}, {"#FF8000", ImVec4(1, 128 / 255.0f, 0, 1)},
        {"ff8000", ImVec4(1, 1, 1, 1)},            {"#ff80", ImVec4(1, 1, 1, 1)},
        {"#ff8000ff", ImVec4(1, 1, 1, 1)},         {"#gg8000", ImVec4(1, 1, 1, 1)},
        {"#-f8000", ImVec4(1, 1, 1, 1)},           {"", ImVec4(1, 1, 1, 1)},
    };
    for (const auto& c : cases) EXPECT_TRUE(near(ui::role_colour(c.text), c.colour)) << c.text;
}

TEST(Banner, CroppedToThreeToOneAroundTheCentre) {
    // The result is left, top, right, bottom in texture coordinates. At a height of 300 the 3:1
    // width is 900, so 300 of the 1200 pixels go, 150 from each side: 150 / 1200 = 0.125.
    EXPECT_TRUE(near(ui::banner_crop_uv(1200, 300), ImVec4(0.125f, 0, 0.875f, 1)));
    EXPECT_TRUE(near(ui::banner_crop_uv(900, 300), ImVec4(0, 0, 1, 1)));
    // A square is too tall instead: 100 of its 300 rows are kept, from one third to two thirds.
    EXPECT_TRUE(near(ui::banner_crop_uv(300, 300), ImVec4(0, 1 / 3.0f, 1, 2 / 3.0f)));
    // A size of zero has no aspect ratio to work with, so the whole texture is used and nothing is
    // divided by zero.
    EXPECT_TRUE(near(ui::banner_crop_uv(0, 300), ImVec4(0, 0, 1, 1)));
}

TEST(CutText, LongerThanTheLimitEndsInThreeDots) {
    const std::string t150(150, 'x'), t151(151, 'y');
    EXPECT_EQ(cut_text(t150, 150), t150);
    // The dots count toward the limit: 147 kept characters plus three make exactly 150. A text of
    // exactly the limit is left alone.
    EXPECT_EQ(cut_text(t151, 150), std::string(147, 'y') + "...");
    EXPECT_EQ(cut_text(t151, 150).size(), 150u);
    EXPECT_EQ(cut_text(std::string(80, 'b'), 80).size(), 80u);
    EXPECT_EQ(cut_text(std::string(81, 'b'), 80), std::string(77, 'b') + "...");
}

TEST(ModeratePermissions, EachActionNeedsItsBitOrAdministrator) {
    // Bit 9 permits timeout, bit 27 kick and bit 26 ban, while bit 31 permits all three. Bit 34
    // appears in the menu tests as the right to remove someone from a channel and must grant none
    // of these.
    const struct {
        uint64_t mask;
        bool timeout, kick, ban;
    } cases[] = {
        {0, false, false, false},          {1ull << 9, true, false, false},   {1ull << 27, false, true, false},
        {1ull << 26, false, false, true},  {1ull << 34, false, false, false}, {1ull << 31, true, true, true},
        {(1ull << 26) | (1ull << 27), false, true, true},
    };
    for (const auto& c : cases) {
        // Filled in the fixed order timeout, kick, ban. It starts uninitialised, so
        // permitted_actions has to write all three entries, false ones included.
        bool out[3];
        ui::permitted_actions(c.mask, out);
        EXPECT_EQ(out[0], c.timeout) << std::hex << c.mask;
        EXPECT_EQ(out[1], c.kick) << std::hex << c.mask;
        EXPECT_EQ(out[2], c.ban) << std::hex << c.mask;
    }
}

TEST(ChatStyle, PresetsSetTheirColumnsAndTheLayoutScales) {
    ClientConfig c;
    const struct {
        ui::ChatPreset preset;
        int layout, react, motion;
        bool cards, slide, pops, triggers, effects, names, accents;
    } cases[] = {
        {ui::ChatPreset::Classic, 0, 0, 1, false, false, false, false, false, false, false},
        {ui::ChatPreset::Cozy, 1, 1, 1, true, false, false, false, false, true, true},
        {ui::ChatPreset::Everything, 1, 2, 2, true, true, true, true, true, true, true},
    };
    // The same config goes through the presets one after another, so each preset must write its
    // columns itself; a value left over from the preset before it would show up as a mismatch.
    for (const auto& k : cases) {
        // Cleared first so that the combined check at the end of the loop proves each preset
        // switches these four on, rather than finding them already on.
        c.avatar_presence_dots = c.avatar_speaking_glow = c.word_effects = c.show_avatar_rings = false;
        ui::apply_chat_preset(c, k.preset);
        EXPECT_EQ(c.chat_layout, k.layout);
        EXPECT_EQ(c.voice_avatar_react, k.react);
        EXPECT_EQ(c.flair_motion, k.motion);
        EXPECT_EQ(c.message_group_cards, k.cards);
        EXPECT_EQ(c.message_slide_in, k.slide);
        EXPECT_EQ(c.animated_reactions, k.pops);
        EXPECT_EQ(c.word_triggers, k.triggers);
        EXPECT_EQ(c.message_effects, k.effects);
        EXPECT_EQ(c.show_name_styles, k.names);
        EXPECT_EQ(c.show_profile_accents, k.accents);
        EXPECT_TRUE(c.avatar_presence_dots && c.avatar_speaking_glow && c.word_effects && c.show_avatar_rings);
    }
    c.chat_layout = 0;
    EXPECT_EQ(ui::chat_row_style(c).avatar_size, 0.0f);
    EXPECT_EQ(ui::chat_row_style(c).text_indent, 0.0f);
    c.chat_layout = 1;
    c.cozy_avatar_size = 40;
    // The style is computed while the scale is 1.5 and kept as a value, so the scale can go back
    // to 1 before the checks. The avatar becomes 40 x 1.5 = 60, and the gap added to the text
    // indent is 15 x 1.5 = 22.5.
    set_ui_scale(1.5f);
    const ui::ChatRowStyle st = ui::chat_row_style(c);
    set_ui_scale(1.0f);
    EXPECT_TRUE(st.cozy);
    EXPECT_FLOAT_EQ(st.avatar_size, 60);
    EXPECT_FLOAT_EQ(st.text_indent, 60 + 22.5f);
}

// ---------------------------------------------------------------------------
// Timers on injected clocks

TEST(SlideIn, OnlyRowsAfterTheOpeningSlideForTwoHundredSixtyMs) {
    // The clock captures this variable by reference, so moving it forward is all it takes to let
    // time pass.
    uint32_t now = 5000;
    ui::SlideIn slide;
    slide.clock = [&] { return now; };
    // Opens channel 1 with 100 as its newest row. Rows up to 100 were there at the opening and
    // count as finished, as does id 0 and a row of a channel other than the synced one.
    slide.sync(1, 100);
    EXPECT_EQ(slide.progress(1, 100), 1.0f);
    EXPECT_EQ(slide.progress(1, 0), 1.0f);
    EXPECT_EQ(slide.progress(2, 150), 1.0f);
    // The first query of a newer row starts its slide, so progress runs from the moment the row is
    // first asked about: 0 now, 130 / 260 = 0.5 after 130 ms.
    EXPECT_EQ(slide.progress(1, 101), 0.0f);
    now += 130;
    EXPECT_FLOAT_EQ(slide.progress(1, 101), 0.5f);
    now += 129;
    EXPECT_FLOAT_EQ(slide.progress(1, 101), 259 / 260.0f);
    now += 1;
    // At 260 ms the row is finished: the baseline moves up to it and its start time is dropped,
    // which keeps first_seen from growing with each message.
    EXPECT_EQ(slide.progress(1, 101), 1.0f);
    EXPECT_EQ(slide.baseline, 101u);
    EXPECT_TRUE(slide.first_seen.empty());
    slide.sync(1, 500);  // same channel: nothing changes
    EXPECT_EQ(slide.baseline, 101u);
    // Leaves a slide in progress, so that the switch of channel below has an entry to clear.
    slide.progress(1, 102);
    slide.sync(3, 700);  // another channel: its rows are all present
    EXPECT_EQ(slide.baseline, 700u);
    EXPECT_TRUE(slide.first_seen.empty());
}

TEST(RowEffect, EachKindEndsAfterItsDurationOrAtOnceWithReduceMotion) {
    AppState s;
    int64_t now = 1'000'000;
    s.clock = [&] { return now; };
    const struct {
        uint8_t kind;
        int64_t duration;
    } cases[] = {{4, 900}, {5, 700}, {6, 1600}};
    // Time is not reset between kinds; each effect starts at the current time and is then followed
    // through a quarter of its duration, its last millisecond and its end. For kind 4 those are
    // 225, 899 and 900 ms.
    for (const auto& c : cases) {
        s.live_effects[7] = now;
        s.live_effect_kinds[7] = c.kind;
        now += c.duration / 4;
        // Cleared before the call, so the check afterwards shows that this very call asked for
        // further frames.
        s.animating = false;
        const ImVec2 mid = ui::row_effect(s, 7);
        EXPECT_TRUE(mid.x != 0 || mid.y != 0) << int(c.kind);
        EXPECT_TRUE(s.animating);
        now += c.duration - c.duration / 4 - 1;
        EXPECT_TRUE(s.live_effects.count(7)) << int(c.kind);
        ui::row_effect(s, 7);
        now += 1;
        // The call that finds the duration used up returns zeros and erases the row from both
        // maps; leaving one behind would let an old kind outlive its effect.
        const ImVec2 over = ui::row_effect(s, 7);
        EXPECT_EQ(over.x, 0.0f);
        EXPECT_EQ(over.y, 0.0f);
        EXPECT_FALSE(s.live_effects.count(7)) << int(c.kind);
        EXPECT_FALSE(s.live_effect_kinds.count(7));
    }
    // Glow halfway is at full strength; a slam starts at 0.7 glow.
    s.live_effects[8] = now - 800;
    // Started 800 ms ago out of 1600, so this one is exactly halfway.
    s.live_effect_kinds[8] = 6;
    EXPECT_NEAR(ui::row_effect(s, 8).y, 1.0f, 1e-4f);
    s.live_effects[9] = now;
    s.live_effect_kinds[9] = 4;
    EXPECT_NEAR(ui::row_effect(s, 9).y, 0.7f, 1e-4f);
    // Row 9 began at this very time and would still be running. With reduced motion it is dropped
    // on the next query and asks for no frames.
    s.reduce_motion = true;
    s.animating = false;
    EXPECT_EQ(ui::row_effect(s, 9).y, 0.0f);
    EXPECT_FALSE(s.live_effects.count(9));
    EXPECT_FALSE(s.animating);
}

TEST_F(Frame, ReactionPopsOnARiseOnlyAndForFourHundredFiftyMs) {
    uint32_t now = 10'000;
    ui::ReactionPops pops;
    pops.clock = [&] { return now; };
    pops.sync(1);
    const ImVec2 a(100, 100), b(140, 120);
    // Runs one whole frame and reports whether the chip added any vertices. The flag is cleared
    // inside, so after a call state.animating reflects that call alone.
    const auto observe = [&](uint64_t key, uint32_t count) {
        begin();
        state.animating = false;
        pops.observe(key, count, true, a, b, state);
        const bool drew = dl->VtxBuffer.Size > mark;
        end();
        return drew;
    };
    // The first sight only records the count, so reactions already there when a channel opens do
    // not pop. The fall to 1 is recorded too, which is why the following 3 counts as a rise.
    EXPECT_FALSE(observe(1, 2));  // first sight
    EXPECT_FALSE(observe(1, 1));  // going down
    EXPECT_TRUE(observe(1, 3));   // 1 -> 3
    EXPECT_TRUE(state.animating);
    now += 449;
    // An unchanged count neither restarts nor cancels a running pop: it still draws 449 ms after
    // the rise and stops at 450.
    EXPECT_TRUE(observe(1, 3));
    now += 1;
    EXPECT_FALSE(observe(1, 3));
    // Zero stands for no pop in progress, so a finished entry stays with its count but draws
    // nothing.
    EXPECT_EQ(pops.entries[1].pop_start, 0u);
    // A channel change forgets every chip, and the first sight after it does not pop.
    pops.sync(1);
    EXPECT_EQ(pops.entries.size(), 1u);
    pops.sync(2);
    EXPECT_TRUE(pops.entries.empty());
    // The count of 9 is above the last one seen, 3, but that entry went with the channel change,
    // so this is a first sight again.
    EXPECT_FALSE(observe(1, 9));
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(Frame, AvatarImageKeepsItsAspectCentredWithARoundedCorner) {
    // Twice as wide as high: fitted into 40 x 40 it becomes 40 x 20, with (40 - 20) / 2 = 10
    // pixels free above and below. The bounds checked further down come from this.
    state.avatars[5].width = 200;
    state.avatars[5].height = 100;
    begin();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ui::draw_avatar_image(state, 5, 77, 40);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImVec2 mn, mx;
    ASSERT_TRUE(bounds(mn, mx));
    bool corner = false;  // the rounded top edge starts 0.08 x 20 = 1.6 px in
    for (int i = mark; i < dl->VtxBuffer.Size; ++i)
        corner |= std::fabs(dl->VtxBuffer[i].pos.y - mn.y) < 1e-3f && std::fabs(dl->VtxBuffer[i].pos.x - (mn.x + 1.6f)) < 1e-3f;
    // The vertices are read before the frame ends, while the list still holds just what was drawn
    // so far; only copied values are checked after it.
    end();
    EXPECT_FLOAT_EQ(mn.x, at.x);
    EXPECT_FLOAT_EQ(mx.x, at.x + 40);
    EXPECT_FLOAT_EQ(mn.y, at.y + 10);
    EXPECT_FLOAT_EQ(mx.y, at.y + 30);
    EXPECT_TRUE(corner);
    // At least 40 rather than exactly, because ImGui adds its item spacing when it moves the
    // cursor to the next line.
    EXPECT_GE(after.y, at.y + 40);  // the whole 40 x 40 cell was reserved
}

TEST_F(Frame, ARowAvatarAsksForAUserOnceWhileThePumpDoesNotRun) {
    ui::ChatRowStyle style = ui::chat_row_style(config);
    // Set by hand so that the test does not depend on the avatar size of the config's default
    // layout.
    style.avatar_size = 32;
    UserInfo known;
    known.user_id = 9;
    known.online = true;  // online without an avatar: never asked
    state.online_users = {known};
    // Nothing empties the queue during these frames, so a request added on each draw would leave
    // 50 entries. User 9 is known to be online without an avatar and id 0 is no user; neither may
    // appear.
    for (int i = 0; i < 50; ++i) {
        begin();
        ui::draw_row_avatar(state, config, style, 4, "kofi", ImVec2(10, 10));
        ui::draw_row_avatar(state, config, style, 9, "known", ImVec2(10, 60));
        ui::draw_row_avatar(state, config, style, 0, "", ImVec2(10, 110));
        end();
    }
    EXPECT_EQ(state.avatar_request_queue, std::vector<uint32_t>{4});
    // Once the pump has sent it, the row does not queue it again.
    state.avatar_request_queue.clear();
    // With the queue empty again, looking for the user in it no longer prevents a second request;
    // this set has to.
    state.avatar_requested.insert(4);
    begin();
    ui::draw_row_avatar(state, config, style, 4, "kofi", ImVec2(10, 10));
    end();
    EXPECT_TRUE(state.avatar_request_queue.empty());
}

TEST(BannerQueue, AUserWaitsOnceForItsBanner) {
    AppState s;
    // A banner that has not arrived gives null on each call, and the repeated calls must share one
    // queue entry.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(s.banner_for(4, 2), nullptr);
    EXPECT_EQ(s.banner_request_queue, std::vector<uint32_t>{4});
}

TEST_F(Frame, WaveformBarsFollowTheWidth) {
    quarn::client::VoiceMeter meter;
    for (float& level : meter.history) level = 0.5f;
    const struct {
        float width;
        int bars;
    } cases[] = {{10, 3}, {1000, 64}, {0, 0}};
    // The number of bars follows the width but stops at 64; 10 pixels still give three, and no
    // width gives none.
    for (const auto& c : cases) {
        begin();
        ui::draw_voice_wave(dl, ImVec2(10, 10), ImVec2(10 + c.width, 30), meter, IM_COL32(1, 2, 3, 255));
        // A plain filled rectangle takes four vertices, so the vertex count divided by four is the
        // number of bars. Rounded bars would break this count.
        const int quads = (dl->VtxBuffer.Size - mark) / 4;
        end();
        EXPECT_EQ(quads, c.bars) << c.width;
    }
}

TEST_F(Frame, MicMeterIsGreenToThreeQuartersThenYellow) {
    // Each zone needs a colour of its own, because the zones are told apart by vertex colour
    // alone.
    state.theme.success = Color4{0, 0.8f, 0, 1};
    state.theme.error = Color4{0.9f, 0, 0, 1};
    state.mic_level = 0.8f;
    begin();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ui::render_mic_meter(state, 100);
    ImVec2 gmn, gmx, ymn, ymx, rmn, rmx;
    // Converted with ImGui's own function so that the packed value matches the vertex colour bit
    // for bit; bounds() compares exactly.
    const bool green = bounds(gmn, gmx, ImGui::ColorConvertFloat4ToU32(ImVec4(0, 0.8f, 0, 1)));
    const bool yellow = bounds(ymn, ymx, IM_COL32(230, 190, 60, 255));
    const bool red = bounds(rmn, rmx, ImGui::ColorConvertFloat4ToU32(ImVec4(0.9f, 0, 0, 1)));
    end();
    ASSERT_TRUE(green && yellow);
    EXPECT_FALSE(red);
    // At level 0.8 on a 100-pixel meter, green fills 0 to 75 and yellow continues from 75 to 80.
    // The edges are relative to the cursor position taken before drawing.
    EXPECT_NEAR(gmx.x - at.x, 75, 1e-3);
    EXPECT_NEAR(ymn.x - at.x, 75, 1e-3);
    EXPECT_NEAR(ymx.x - at.x, 80, 1e-3);
    EXPECT_TRUE(state.animating);
}

TEST_F(Frame, AQuietVoiceNeitherScalesNorAnimates) {
    config.voice_avatar_react = 1;
    // Just above silence: without a lower threshold, background noise would keep the avatar moving
    // and the client drawing frames.
    state.voice_levels[3] = 0.005f;
    ImVec4 r = ui::voice_react(state, config, 3, 40);
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_FALSE(state.animating);
    state.voice_levels[3] = 0.5f;
    r = ui::voice_react(state, config, 3, 40);
    EXPECT_FLOAT_EQ(r.x, 1.08f);
    EXPECT_TRUE(state.animating);
    config.voice_avatar_react = 2;
    r = ui::voice_react(state, config, 3, 40);
    // Mode 2 also lifts the avatar. Negative y is up: 0.12 x 40 pixels x level 0.5 = 2.4 pixels.
    EXPECT_FLOAT_EQ(r.y, -0.12f * 40 * 0.5f);
}

TEST_F(Frame, OnlyMovingFlairAsksForFrames) {
    UserFlair f;
    f.user_id = 3;
    f.name_color = 0xFF0000FF;
    // Rings 2, 8 and 9 and names 4 and 5 move at motion 2, while the other styles listed stay
    // still. Motion 0 or reduced motion stops the moving ones as well.
    const struct {
        uint8_t ring, name;
        uint32_t motion;
        bool reduce, animates;
    } cases[] = {
        {2, 0, 2, false, true}, {8, 0, 2, false, true},  {9, 0, 2, false, true}, {1, 0, 2, false, false},
        {7, 0, 2, false, false}, {2, 0, 0, false, false}, {2, 0, 2, true, false}, {0, 4, 2, false, true},
        {0, 5, 2, false, true},  {0, 7, 2, false, false}, {0, 8, 2, false, false}, {0, 4, 2, true, false},
        {0, 4, 1, false, false},  // on hover, not hovered
    };
    for (const auto& c : cases) {
        f.ring_style = c.ring;
        f.name_style = c.name;
        state.flair_motion = c.motion;
        state.reduce_motion = c.reduce;
        state.animating = false;
        begin();
        // The rectangle is the hover area. The pointer is at (-100, -100), outside it, so the row
        // with motion 1 must stay still.
        const bool moves = ui::flair_animates(state, ImVec2(0, 0), ImVec2(50, 50));
        ui::draw_avatar_flair(state, f, ImVec2(100, 100), 20, moves);
        ui::styled_name_with(state, &f, "mira", ImVec4(1, 1, 1, 1), false);
        end();
        EXPECT_EQ(state.animating, c.animates) << int(c.ring) << "/" << int(c.name) << " motion " << c.motion;
    }
}

// ---------------------------------------------------------------------------
// Member grouping

TEST(MemberGroups, BestRoleRulesAndTheTrailingGroup) {
    AppState s;
    // "everyone" has the highest position on purpose: if it were ranked like the others, it would
    // win for anyone holding it. Designer and Artist share position 2 to set up the tie.
    s.roles = {role(1, "everyone", 9), role(2, "Moderator", 3), role(3, "Designer", 2), role(4, "Artist", 2),
               role(5, "Admin", 4)};
    const auto user = [](uint32_t id, const char* name) {
        UserInfo u;
        u.user_id = id;
        u.username = name;
        u.online = true;
        return u;
    };
    s.online_users = {user(10, "only-everyone"), user(11, "unknown-roles"), user(12, "tie"), user(13, "mod"),
                      user(14, "admin"),         user(15, "none"),          user(16, "mod2"),
                      user(17, "away"),          user(18, "invisible")};
    s.online_users[7].online = false;  // offline without a role
    s.online_users[8].status = 3;      // invisible counts as offline
    s.user_roles = {MemberRoleInfo{10, {1}},    MemberRoleInfo{11, {77}}, MemberRoleInfo{12, {4, 3}},
                    MemberRoleInfo{13, {3, 2}}, MemberRoleInfo{14, {2, 5}}, MemberRoleInfo{16, {2}},
                    MemberRoleInfo{16, {5}}};  // a second entry for a user is not read
    // Zero means no role to group by: user 10 holds only "everyone", and user 11 holds an id that
    // is not in the role list.
    EXPECT_EQ(best_role_of(s, 10), 0u);
    EXPECT_EQ(best_role_of(s, 11), 0u);
    EXPECT_EQ(best_role_of(s, 12), 4u);
    // Position decides, not the order in the member's list: Moderator (3) beats Designer (2)
    // although it comes second.
    EXPECT_EQ(best_role_of(s, 13), 2u);
    EXPECT_EQ(best_role_of(s, 14), 5u);
    EXPECT_EQ(best_role_of(s, 16), 2u);
    // Announces the edits above, which were made directly on the vectors; the list rebuilds its
    // groups only after such a call.
    s.people_changed();
    UserList list;
    std::vector<std::string> headers;
    for (const UserList::Group& g : list.groups(s)) headers.push_back(g.header);
    // Role groups come first, from the highest position down, and roles without members get no
    // header. Online users without a role follow, then the offline ones.
    EXPECT_EQ(headers, (std::vector<std::string>{"ADMIN - 1", "MODERATOR - 2", "ARTIST - 1", "ONLINE - 3", "OFFLINE - 2"}));
    // Members are indices into online_users, not user ids, so they are valid only for the vector
    // the groups were built from.
    EXPECT_EQ(list.groups(s)[3].members, (std::vector<uint32_t>{0, 1, 5}));
    EXPECT_EQ(list.groups(s)[4].members, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(list.groups(s)[1].members, (std::vector<uint32_t>{3, 6}));
    // Cached: a change the model did not announce is not seen, an announced one is.
    s.online_users.erase(s.online_users.begin() + 6);  // mod2
    // Still two members, although index 6 now refers to another user. This is why code that edits
    // the vector has to call people_changed() before the groups are used again.
    EXPECT_EQ(list.groups(s)[1].members.size(), 2u);
    s.people_changed();
    EXPECT_EQ(list.groups(s)[1].members.size(), 1u);
    s.online_users.clear();
    s.people_changed();
    EXPECT_TRUE(list.groups(s).empty());
}

// ---------------------------------------------------------------------------
// The user menu's moderation part by permission mask

struct Labels {
    std::map<std::string, JevTestRect> rects;
    JevTestRect last{};
};
// Relies on the add hook running just before the info hook of the same item: the rectangle
// remembered here is the one on_info files under the label.
void on_add(void* u, uint32_t, const JevTestRect& r) { static_cast<Labels*>(u)->last = r; }
void on_info(void* u, uint32_t, const char* label, int32_t, const char*) {
    auto* l = static_cast<Labels*>(u);
    l->rects[label] = l->last;
}

// Extends the frame fixture with hooks that record each labelled item and its rectangle, so tests
// can find menu entries by name and point the mouse at them.
class Menu : public Frame {
protected:
    void SetUp() override {
        Frame::SetUp();
        hooks.on_item_add = on_add;
        hooks.on_item_info = on_info;
        hooks.user_data = &labels;
        jev_set_test_hooks(&hooks);
        // Different from user 42, whose menu the tests open, so it is not the menu for oneself.
        state.own_user_id = 7;
        state.roles = {role(1, "everyone", 0), role(2, "Moderator", 3)};
    }
    void TearDown() override {
        // The hooks point at members of this fixture, so they are removed before anything they
        // refer to goes away.
        jev_set_test_hooks(nullptr);
        Frame::TearDown();
    }
    // The labels of the menu for user 42 with the Moderate submenu opened by hovering it.
    std::set<std::string> menu_with_moderate(uint64_t mask, uint32_t channel) {
        state.my_permissions = mask;
        state.current_channel_id = channel;
        std::set<std::string> seen;
        // Moves the pointer off whatever the previous call left it on, so the submenu does not
        // open before "Moderate" is found in this run.
        mouse = ImVec2(-100, -100);
        // Several frames are needed: the popup opens, the next frames reveal where "Moderate" is,
        // and hovering it then opens the submenu. A pointer position set after end() takes effect
        // in the next begin().
        for (int f = 0; f < 8; ++f) {
            labels.rects.clear();
            begin();
            ImGui::Button("target");
            if (f == 0) ImGui::OpenPopup("##ctx_user_42");
            render_user_context_menu("##ctx_user_42", 42, "theo", state, net, config, false);
            end();
            if (const auto it = labels.rects.find("Moderate"); it != labels.rects.end())
                mouse = ImVec2(it->second.min_x + 5, (it->second.min_y + it->second.max_y) / 2);
            // Collected over all frames, since the submenu's entries show up only in the later
            // ones.
            for (const auto& [label, rect] : labels.rects) seen.insert(label);
        }
        return seen;
    }
    JevTestHooks hooks;
    Labels labels;
    NetworkClient net;
};

TEST_F(Menu, ModerationItemsFollowThePermissionMask) {
    const std::set<std::string> mute = {"Timeout...", "Mute text", "Mute voice", "Mute soundboard", "Unmute"};
    const std::set<std::string> kick = {"Moderation notes...", "Kick..."};
    const std::set<std::string> all_moderation = {"Timeout...",       "Mute text", "Mute voice", "Mute soundboard", "Unmute",
                                                  "Assign role",      "Remove from this channel", "Moderation notes...",
                                                  "Kick...",          "Ban..."};
    // Each mask is checked for whether the submenu exists and for its exact entries. Bit 34 with
    // channel 0 gives an empty submenu: there is no current channel to remove anyone from.
    const struct {
        uint64_t mask;
        uint32_t channel;
        bool submenu;
        std::set<std::string> items;
    } cases[] = {
        {0, 1, false, {}},
        {1ull << 9, 1, true, mute},
        {1ull << 34, 1, true, {"Remove from this channel"}},
        {1ull << 34, 0, true, {}},
        {1ull << 27, 1, true, kick},
        {1ull << 26, 1, true, {"Ban..."}},
        {1ull << 31, 1, true, all_moderation},
    };
    for (const auto& c : cases) {
        const std::set<std::string> seen = menu_with_moderate(c.mask, c.channel);
        EXPECT_EQ(seen.count("Moderate"), c.submenu ? 1u : 0u) << std::hex << c.mask;
        // Blocking is no moderation right, so it has to be offered with every mask, zero included.
        EXPECT_TRUE(seen.count("Block...")) << std::hex << c.mask;
        std::set<std::string> got;
        for (const std::string& l : all_moderation)
            if (seen.count(l)) got.insert(l);
        EXPECT_EQ(got, c.items) << std::hex << c.mask;
    }
}

// Each menu of the chain to the role durations opens beside the one it came from (right of it,
// or left when there is no room), never over a menu before it, wherever the user menu opens.
TEST_F(Menu, RoleDurationsOpenBesideTheMenusBeforeThem) {
    // Bit 31 opens the whole chain, so no single permission has to be picked for each level.
    state.my_permissions = 1ull << 31;
    state.current_channel_id = 1;
    const char* chain[] = {"Moderate", "Assign role", "Moderator"};
    // The last two start within 10 pixels of the right edge, where no menu fits to the right and
    // the chain has to unfold to the left.
    const struct {
        ImVec2 display, at;
    } cases[] = {
        {{1280, 720}, {300, 200}}, {{1280, 720}, {1000, 300}}, {{1280, 720}, {1275, 600}}, {{800, 600}, {790, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.display.x) + " at " + std::to_string(c.at.x));
        ImGui::GetIO().DisplaySize = c.display;
        mouse = c.at;
        size_t hovered = 0;
        // Eight frames for each of four stages. The pointer moves on at frames 7, 15 and 23, and
        // the last eight let the durations open; at frame 31 the chain is used up and the pointer
        // stays.
        for (int f = 0; f < 8 * 4; ++f) {
            labels.rects.clear();
            begin();
            ImGui::Button("target");
            if (f == 0) ImGui::OpenPopup("##ctx_user_42");
            render_user_context_menu("##ctx_user_42", 42, "theo", state, net, config, false);
            end();
            // Each item of the chain is hovered for a few frames, then the next one it opens.
            if (f % 8 == 7 && hovered < std::size(chain)) {
                const auto it = labels.rects.find(chain[hovered++]);
                ASSERT_NE(it, labels.rects.end()) << chain[hovered - 1];
                mouse = ImVec2(it->second.min_x + 5, (it->second.min_y + it->second.max_y) / 2);
            }
        }
        ASSERT_TRUE(labels.rects.count("For 1 hour")) << "the durations did not open";
        const ImGuiContext& g = *GImGui;
        // The user menu, "Moderate", "Assign role" and the durations of "Moderator", in the order
        // they opened.
        ASSERT_EQ(g.OpenPopupStack.Size, 4);
        const float depth_hint = ImGui::GetStyle().ItemInnerSpacing.x;  // the overlap ImGui keeps to show depth
        for (int j = 1; j < g.OpenPopupStack.Size; ++j) {
            const ImRect sub = g.OpenPopupStack[j].Window->Rect();
            EXPECT_GE(sub.Min.x, 0.0f);
            EXPECT_LE(sub.Max.x, c.display.x);
            for (int i = 0; i < j; ++i) {
                const ImRect menu = g.OpenPopupStack[i].Window->Rect();
                // The width shared by the two menus, negative when there is a gap. A menu from 300
                // to 450 and another from 446 to 600 share 450 - 446 = 4 pixels.
                const float across = std::min(sub.Max.x, menu.Max.x) - std::max(sub.Min.x, menu.Min.x);
                const float down = std::min(sub.Max.y, menu.Max.y) - std::max(sub.Min.y, menu.Min.y);
                // Sharing columns is fine when the menus do not meet vertically, and sharing rows
                // is fine up to the depth hint. Only both together cover a menu.
                EXPECT_TRUE(across <= depth_hint || down <= 0)
                    << "menu " << j << " covers menu " << i << " by " << across << " px";
            }
        }
        begin();
        // Closes the chain within a frame of its own, so the next case starts with an empty popup
        // stack and opens at its own pointer position.
        ImGui::ClosePopupsExceptModals();
        end();
    }
}

TEST_F(Menu, TheModerateDialogOffersOnlyThePermittedActions) {
    // The action asked for may not be permitted. With only the timeout bit, a request for a ban
    // falls back to Timeout, whereas an administrator's Kick is kept as asked.
    const struct {
        uint64_t mask;
        AppState::ModerateRequest::Action asked;
        std::set<std::string> radios;
        const char* button;
    } cases[] = {
        {1ull << 9, AppState::ModerateRequest::Ban, {"Timeout"}, "Timeout##mod_go"},
        {1ull << 27, AppState::ModerateRequest::Ban, {"Kick"}, "Kick##mod_go"},
        {1ull << 34, AppState::ModerateRequest::Timeout, {}, "Ban##mod_go"},
        {1ull << 31, AppState::ModerateRequest::Kick, {"Timeout", "Kick", "Ban"}, "Kick##mod_go"},
    };
    for (const auto& c : cases) {
        state.my_permissions = c.mask;
        state.moderate_request = {42, "theo", c.asked};
        std::set<std::string> seen;
        // The labels of three frames are merged, so the dialog may take a frame to appear without
        // failing the check.
        for (int f = 0; f < 3; ++f) {
            labels.rects.clear();
            begin();
            ui::render_moderate_dialog(state, net);
            end();
            for (const auto& [label, rect] : labels.rects) seen.insert(label);
        }
        std::set<std::string> radios;
        // Only the plain labels count as radio buttons; the confirm button carries a ##mod_go
        // suffix and so is a separate entry.
        for (const char* r : {"Timeout", "Kick", "Ban"})
            if (seen.count(r)) radios.insert(r);
        EXPECT_EQ(radios, c.radios) << std::hex << c.mask;
        EXPECT_TRUE(seen.count(c.button)) << std::hex << c.mask;
        // Cancel closes it and clears the target.
        state.moderate_request.user_id = 0;
        // One frame with user id 0 and one without the dialog separate this case from the next,
        // which sets a new request.
        begin();
        ui::render_moderate_dialog(state, net);
        end();
        begin();
        end();
    }
}

}  // namespace
