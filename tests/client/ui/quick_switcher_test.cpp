// The quick switcher's matching and its window in a headless Dear ImGui frame: what it lists,
// how the selection moves and clamps, and the navigation request a choice leaves.
#include <gtest/gtest.h>
#include <imgui.h>

#include "client/ui/quick_switcher.h"
#include "client/state/interface_codes.h"

using quarn::client::AppState;
using quarn::client::fuzzy_match;
using quarn::client::QuickSwitcher;
namespace nav_kind = quarn::client::nav_kind;

TEST(FuzzyMatch, IsOneContiguousRunWithoutCase) {
    struct Case {
        const char* text;
        const char* query;
        bool match;
    } cases[] = {
        {"general", "GEN", true}, {"general", "gnrl", false}, {"general", "", true}, {"", "", true},
        {"", "a", false},          {"Off-Topic", "f-t", true}, {"ab", "abc", false}, {"Ünïcode", "Ünï", true},
        {"Ünïcode", "ünï", false},  // only ASCII letters fold
    };
    for (const Case& c : cases) EXPECT_EQ(fuzzy_match(c.text, c.query), c.match) << c.text << " / " << c.query;
}

namespace {

class Switcher : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000, 700);
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        const auto channel = [&](uint32_t id, uint8_t kind, const char* name) {
            quarn::ChannelDescriptor c;
            c.channel_id = id;
            c.channel_type = kind;
            c.name = name;
            state.channels.push_back(c);
        };
        channel(1, 0, "general");
        channel(2, 1, "General Voice");
        channel(3, 2, "gaming");
        channel(4, 5, "ideas");
        channel(5, 9, "genesis");  // a kind this client does not know: never listed
        state.own_username = "me";
        quarn::DmConversationDescriptor solo, pair;
        solo.conversation_id = 70;
        solo.participant_names = {"me"};
        pair.conversation_id = 71;
        pair.participant_names = {"me", "Gene", "ann"};
        state.dm_conversations = {solo, pair};
        state.channel_index_dirty = true;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame; `key` is held for it (any other let go) and `chars` typed into the focused field.
    void frame(ImGuiKey key = ImGuiKey_None, const char* chars = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        if (held != key) {
            if (held != ImGuiKey_None) io.AddKeyEvent(held, false);
            if (key != ImGuiKey_None) io.AddKeyEvent(key, true);
            held = key;
        }
        if (chars) io.AddInputCharactersUTF8(chars);
        ImGui::NewFrame();
        qs.render(state, net, config);
        ImGui::Render();
    }
    ImGuiKey held = ImGuiKey_None;
    void press(ImGuiKey key) {
        frame(key);
        frame();
    }
    void type(const char* chars) { frame(ImGuiKey_None, chars); }

    AppState state;
    quarn::client::NetworkClient net;
    quarn::client::ClientConfig config;
    QuickSwitcher qs;
};

}  // namespace

TEST_F(Switcher, OpeningClearsTheQueryAndEnterNavigatesToTheSelection) {
    std::snprintf(qs.query, sizeof qs.query, "stale");
    qs.selected = 3;
    state.quick_switcher_open = true;
    frame();
    EXPECT_STREQ(qs.query, "");
    EXPECT_EQ(qs.selected, 0);
    frame();
    // Empty query: general, gaming, ideas (no voice, no unknown kind), then "@ DM" and "@ Gene, ann".
    press(ImGuiKey_DownArrow);
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(qs.selected, 2);
    for (int i = 0; i < 6; ++i) press(ImGuiKey_DownArrow);
    EXPECT_EQ(qs.selected, 4) << "the selection stops on the last of five results";
    type("gen");  // "general" and "Gene, ann": the selection moves to the new last result
    frame();
    EXPECT_STREQ(qs.query, "gen");
    EXPECT_EQ(qs.selected, 1);
    frame(ImGuiKey_Enter);
    ASSERT_TRUE(state.nav_request.has_value());
    EXPECT_EQ(state.nav_request->kind, nav_kind::kDm);
    EXPECT_EQ(state.nav_request->conversation_id, 71u);
    EXPECT_FALSE(state.quick_switcher_open);
    EXPECT_FALSE(qs.shown_last_frame);
}

TEST_F(Switcher, EnterWithNoResultDoesNothingAndAChannelBecomesAChannelRequest) {
    state.quick_switcher_open = true;
    frame();
    frame();
    type("gnrl");
    press(ImGuiKey_Enter);
    EXPECT_FALSE(state.nav_request.has_value());
    EXPECT_TRUE(state.quick_switcher_open);
    frame();  // Enter let go of the field; it takes the focus back
    for (int i = 0; i < 4; ++i) press(ImGuiKey_Backspace);
    EXPECT_STREQ(qs.query, "");
    type("GAM");
    frame(ImGuiKey_Enter);
    ASSERT_TRUE(state.nav_request.has_value());
    EXPECT_EQ(state.nav_request->kind, nav_kind::kChannel);
    EXPECT_EQ(state.nav_request->channel_id, 3u);
    EXPECT_EQ(state.nav_request->message_id, 0u);
}
