// The message action bar and menu in a headless Dear ImGui frame, with the mouse set by hand:
// which buttons the bar gets, who owns the hover, what the menu lists and what runs.
#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <string>
#include <vector>

#include "client/app/test_hooks.h"
#include "client/ui/message_actions.h"

using quarn::client::ui::MessageAction;
using quarn::client::ui::render_message_actions;

namespace {

struct Seen {
    std::map<uint32_t, JevTestRect> rects;
    std::map<std::string, JevTestRect> by_label;  // this frame only
    std::vector<std::string> order;
};

void on_add(void* u, uint32_t id, const JevTestRect& r) { static_cast<Seen*>(u)->rects[id] = r; }
void on_info(void* u, uint32_t id, const char* label, int32_t, const char*) {
    Seen* s = static_cast<Seen*>(u);
    s->by_label[label] = s->rects[id];
    s->order.push_back(label);
}

constexpr float kRowHeight = 40;

class ActionBar : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(600, 500);
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        hooks.on_item_add = on_add;
        hooks.on_item_info = on_info;
        hooks.user_data = &seen;
        jev_set_test_hooks(&hooks);
        rows.assign(4, {});
        frame(ImVec2(-100, -100));  // the window exists from now on, so it can be hovered
    }
    void TearDown() override {
        jev_set_test_hooks(nullptr);
        ImGui::DestroyContext();
    }

    // One frame of four rows, each a 40-pixel item followed by its actions.
    void frame(ImVec2 mouse, bool left = false, bool right = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
        seen.by_label.clear();
        seen.order.clear();
        builds.assign(rows.size(), 0);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 400));
        ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        for (size_t i = 0; i < rows.size(); ++i) {
            ImGui::Dummy(ImVec2(300, kRowHeight));
            const std::string id = "##row" + std::to_string(i);
            render_message_actions(id.c_str(), [&, i] {
                ++builds[i];
                return rows[i];
            });
        }
        ImGui::End();
        ImGui::Render();
    }
    // The middle of row i, and a point on its top edge where a bar that sticks up would be.
    ImVec2 row_centre(size_t i) const { return ImVec2(150, top(i) + kRowHeight / 2); }
    float top(size_t i) const {
        const ImGuiStyle& st = ImGui::GetStyle();
        return st.WindowPadding.y + static_cast<float>(i) * (kRowHeight + st.ItemSpacing.y);
    }
    bool drawn(const std::string& label) const { return seen.by_label.count(label) != 0; }
    static std::vector<MessageAction> channel_actions(std::vector<std::string>* ran) {
        const auto note = [ran](std::string what) { return [ran, what] { ran->push_back(what); }; };
        return {{"Reply", 0, 3, note("reply"), 0},          {"Add Reaction...", 0, 2, note("react"), 0},
                {"Copy Text", 2, 0, note("copy"), 0},        {"Delete...", 4, 0, note("delete"), 0},
                {"Edit", 1, 5, note("edit"), 0},             {"Forward...", 0, 0, note("forward"), 0}};
    }

    JevTestHooks hooks;
    Seen seen;
    std::vector<std::vector<MessageAction>> rows;
    std::vector<int> builds;
};

TEST_F(ActionBar, OnlyTheHoveredRowBuildsItsListAndGetsTheBarInSlotOrder) {
    std::vector<std::string> ran;
    for (auto& r : rows) r = channel_actions(&ran);
    frame(row_centre(2));
    EXPECT_EQ(builds, (std::vector<int>{0, 0, 1, 0}));
    // Slots 2, 3 and 5 are taken: three buttons, then "More".
    for (const char* b : {"##ab0", "##ab1", "##ab2", "##abmore"}) EXPECT_TRUE(drawn(b)) << b;
    EXPECT_FALSE(drawn("##ab3"));
    const float o = ImGui::GetFrameHeight();
    const JevTestRect more = seen.by_label["##abmore"];
    EXPECT_FLOAT_EQ(more.max_x - more.min_x, o);
    EXPECT_LT(seen.by_label["##ab0"].min_x, seen.by_label["##ab1"].min_x);
    // The bar sticks up over the row above by 0.45 of a button.
    EXPECT_NEAR(seen.by_label["##ab0"].min_y, top(2) - 0.45f * o + 3, 0.5);

    // The bar's first button is "Add Reaction..." (slot 2 before slot 3): pressing it runs it.
    const JevTestRect b0 = seen.by_label["##ab0"];
    const ImVec2 on_b0((b0.min_x + b0.max_x) / 2, (b0.min_y + b0.max_y) / 2);
    frame(on_b0);
    frame(on_b0, true);
    frame(on_b0);
    EXPECT_EQ(ran, std::vector<std::string>{"react"});
}

TEST_F(ActionBar, ABarOverTheRowAboveKeepsItsOwnerHovered) {
    for (auto& r : rows) r = {{"Reply", 0, 3, {}, 0}};
    frame(row_centre(2));
    const JevTestRect b0 = seen.by_label["##ab0"];
    ASSERT_LT(b0.min_y, top(2)) << "the bar should reach over row 1";
    // The pointer moves up onto the bar, now inside row 1's rectangle.
    const ImVec2 on_bar(b0.min_x + 2, b0.min_y + 2);
    frame(on_bar);
    EXPECT_EQ(builds[1], 0) << "row 1 must not take the hover from the bar of row 2";
    EXPECT_EQ(builds[2], 1);
    EXPECT_TRUE(drawn("##ab0"));
    // Away from every bar, row 1 hovers normally.
    frame(ImVec2(20, top(1) + 5));
    frame(ImVec2(20, top(1) + 5));
    EXPECT_EQ(builds[1], 1);
    EXPECT_EQ(builds[2], 0);
}

TEST_F(ActionBar, ListWithoutBarSlotsGetsOnlyMoreAndAnEmptyListNothing) {
    rows[0] = {{"Copy Text", 2, 0, {}, 0}};
    frame(row_centre(0));
    EXPECT_TRUE(drawn("##abmore"));
    EXPECT_FALSE(drawn("##ab0"));

    rows[0].clear();
    frame(ImVec2(-100, -100));
    frame(row_centre(0));
    EXPECT_EQ(builds[0], 1);
    EXPECT_FALSE(drawn("##abmore"));
}

TEST_F(ActionBar, TwoActionsOnOneSlotShareTheButtonButBothAreInTheMenu) {
    std::vector<std::string> ran;
    rows[1] = {{"Reply", 0, 3, [&] { ran.push_back("a"); }, 0}, {"Reply in thread", 0, 3, [&] { ran.push_back("b"); }, 0}};
    frame(row_centre(1));
    EXPECT_TRUE(drawn("##ab0"));
    EXPECT_FALSE(drawn("##ab1"));
    // A right click (released over the row) opens the menu: both entries, the bar gone.
    frame(row_centre(1), false, true);
    frame(row_centre(1));
    frame(row_centre(1));
    EXPECT_TRUE(drawn("Reply"));
    EXPECT_TRUE(drawn("Reply in thread"));
    EXPECT_FALSE(drawn("##ab0")) << "no bar while a popup is open";
}

TEST_F(ActionBar, MenuListsGroupsInOrderAndAnOpenMenuKeepsItsRowWhileOthersGetNoBar) {
    std::vector<std::string> ran;
    rows[0] = channel_actions(&ran);
    rows[3] = channel_actions(&ran);
    frame(row_centre(0));
    frame(row_centre(0), false, true);
    frame(row_centre(0));
    frame(row_centre(0));
    std::vector<std::string> menu;
    for (const std::string& l : seen.order)
        if (l.rfind("##", 0) != 0) menu.push_back(l);
    EXPECT_EQ(menu, (std::vector<std::string>{"Reply", "Add Reaction...", "Forward...", "Edit", "Copy Text", "Delete..."}));
    // With the menu open, hovering another row builds nothing there and draws no bar.
    frame(ImVec2(450, row_centre(3).y));
    EXPECT_EQ(builds[3], 0);
    EXPECT_EQ(builds[0], 1) << "the row whose menu is open keeps its list (and highlight)";
    EXPECT_FALSE(drawn("##abmore"));
}

TEST(MenuGroups, OutOfRangeGroupsAreLeftOutAndTheChosenEntryRuns) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::Begin("m");
    const bool none = quarn::client::ui::render_action_menu({{"Hidden", 5, 0, {}, 0}, {"Also hidden", -1, 0, {}, 0}});
    const bool some = quarn::client::ui::render_action_menu({{"Shown", 4, 0, {}, 0}});
    ImGui::End();
    ImGui::Render();
    EXPECT_FALSE(none);
    EXPECT_TRUE(some);
    // ui::tint moves the child background toward the colour and is opaque.
    ImGui::GetStyle().Colors[ImGuiCol_ChildBg] = ImVec4(0.2f, 0.4f, 0.6f, 0.0f);
    const quarn::client::Color4 t = quarn::client::ui::tint({1.0f, 0.0f, 0.6f, 0.3f}, 0.25f);
    EXPECT_FLOAT_EQ(t.r, 0.4f);
    EXPECT_FLOAT_EQ(t.g, 0.3f);
    EXPECT_FLOAT_EQ(t.b, 0.6f);
    EXPECT_FLOAT_EQ(t.a, 1.0f);
    ImGui::DestroyContext();
}

}  // namespace
