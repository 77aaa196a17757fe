// What FrameDamage reports against the last frame drawn, on draw lists made by hand: nothing for
// the same frame, the rectangle that moved or changed colour, a list's clip rectangle where its
// commands changed or where a list went or came, and the whole window for what a rectangle cannot
// hold.
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <vector>

#include "client/app/frame_damage.h"

using quarn::client::FrameDamage;

namespace {

// Two lists: a meter (a bar of `bar` pixels at 20,20) and a panel clipped to 100..200 with
// `boxes` squares in it. The window is 400 x 300.
struct Scene {
    float bar = 50;
    ImU32 bar_colour = IM_COL32(0, 200, 0, 255);
    int boxes = 1;
    bool second_list = true;
    bool panel_first = false;  // the panel's list before the meter's
    uint64_t textures = 1;
};

class FrameDamageTest : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGui::GetIO().Fonts->Build();
    }
    void TearDown() override {
        lists_.clear();
        ImGui::DestroyContext(ctx_);
    }
    FrameDamage::Result compare(const Scene& s) {
        lists_.clear();
        ImDrawData data;
        data.Valid = true;
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(400, 300);
        data.FramebufferScale = ImVec2(1, 1);
        // Each list is made anew, as a window's is, under its window's name.
        static const char* const kMeter = "meter";
        static const char* const kPanel = "panel";
        const auto list = [&](const char* owner, ImVec2 clip_min, ImVec2 clip_max) {
            lists_.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
            ImDrawList* l = lists_.back().get();
            l->_ResetForNewFrame();
            l->_OwnerName = owner;
            l->PushClipRect(clip_min, clip_max);
            return l;
        };
        ImDrawList* meter = list(kMeter, ImVec2(0, 0), ImVec2(400, 300));
        meter->AddRectFilled(ImVec2(20, 20), ImVec2(20 + s.bar, 30), s.bar_colour);
        ImDrawList* panel = nullptr;
        if (s.second_list) {
            panel = list(kPanel, ImVec2(100, 100), ImVec2(200, 200));
            for (int i = 0; i < s.boxes; ++i)
                panel->AddRectFilled(ImVec2(110.0f + 20 * i, 110), ImVec2(120.0f + 20 * i, 120), IM_COL32(90, 90, 90, 255));
        }
        if (panel && s.panel_first) data.AddDrawList(panel);
        data.AddDrawList(meter);
        if (panel && !s.panel_first) data.AddDrawList(panel);
        const float bg[4] = {0.1f, 0.1f, 0.1f, 1};
        return damage.compare(&data, s.textures, bg);
    }
    FrameDamage damage;

private:
    ImGuiContext* ctx_ = nullptr;
    std::vector<std::unique_ptr<ImDrawList>> lists_;
};

TEST_F(FrameDamageTest, ReportsWhatChangedAgainstTheFrameDrawn) {
    const Scene first;
    const FrameDamage::Result none = compare(first);
    EXPECT_TRUE(none.changed && none.whole) << "nothing drawn before: everything";
    damage.accept();

    struct Case {
        const char* what;
        Scene scene;
        bool changed, whole;
        ImVec4 rect;
    };
    Scene longer, recoloured, more_boxes, new_textures, one_list, swapped;
    longer.bar = 80;
    recoloured.bar_colour = IM_COL32(200, 0, 0, 255);
    more_boxes.boxes = 2;
    new_textures.textures = 2;
    one_list.second_list = false;
    swapped.panel_first = true;
    const Case cases[] = {
        {"the same frame", first, false, false, {0, 0, 0, 0}},
        // Both ends of the bar's triangles, before and after, a pixel around.
        {"the bar grows", longer, true, false, {19, 19, 101, 31}},
        {"the bar changes colour", recoloured, true, false, {19, 19, 71, 31}},
        {"the panel gets a square", more_boxes, true, false, {100, 100, 200, 200}},
        {"a texture changed", new_textures, true, true, {0, 0, 0, 0}},
        // Where the panel drew, as when an empty field's caret goes off and its list is left out.
        {"a list went", one_list, true, false, {100, 100, 200, 200}},
        {"the lists swapped places", swapped, true, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const FrameDamage::Result r = compare(c.scene);
        EXPECT_EQ(r.changed, c.changed) << c.what;
        EXPECT_EQ(r.whole, c.whole) << c.what;
        if (c.changed && !c.whole) {
            EXPECT_EQ(r.rect.x, c.rect.x) << c.what;
            EXPECT_EQ(r.rect.y, c.rect.y) << c.what;
            EXPECT_EQ(r.rect.z, c.rect.z) << c.what;
            EXPECT_EQ(r.rect.w, c.rect.w) << c.what;
        }
    }
    // Not accepted, so each case was against the first frame; once one is, it is the reference.
    compare(longer);
    damage.accept();
    EXPECT_FALSE(compare(longer).changed);
    const FrameDamage::Result back = compare(first);
    EXPECT_TRUE(back.changed && !back.whole);
    EXPECT_EQ(back.rect.z, 101) << "the bar's old end is damaged too";
    // The changes of two lists make one rectangle around both.
    more_boxes.bar = 50;
    more_boxes.bar_colour = recoloured.bar_colour;
    const FrameDamage::Result both = compare(more_boxes);
    EXPECT_TRUE(both.changed && !both.whole);
    EXPECT_EQ(both.rect.x, 19);
    EXPECT_EQ(both.rect.y, 19);
    EXPECT_EQ(both.rect.z, 200);
    EXPECT_EQ(both.rect.w, 200);
    // A list that comes back is damaged where it draws, as one that went.
    compare(one_list);
    damage.accept();
    const FrameDamage::Result came = compare(first);
    EXPECT_TRUE(came.changed && !came.whole);
    EXPECT_EQ(came.rect.x, 100);
    EXPECT_EQ(came.rect.w, 200);
    damage.forget();
    EXPECT_TRUE(compare(longer).whole) << "forgotten: the next frame is drawn whole";
}

}  // namespace
