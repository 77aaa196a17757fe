// The moderation windows every member may see, in headless Dear ImGui frames clicked with
// injected mouse input: the rules dialog, queued warnings and the moderators' notes window.
#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <string>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"

using namespace quarn::client;

namespace {

// Draws the rules dialog, the warning dialog and the notes window together in headless frames,
// presses their buttons and checks what that leaves in AppState. The hooks report an item in two
// steps, its rectangle and then its label; on_add and on_info join the two in by_label, stamped
// with the frame number. seen() accepts a label only with the current frame's stamp, and click()
// aims at the middle of the stored rectangle. A window that has just opened is given an extra
// frame before a test looks for its buttons.
struct Marks {
    int frame = 0;
    // The label callback gets no rectangle, so the latest one is kept here. The pairing holds only
    // while an item's label arrives before the next item is added.
    JevTestRect last{};
    // Entries are not removed when an item disappears; their old frame number is what marks them
    // as gone. If two items share a label, the later one replaces the earlier.
    std::map<std::string, std::pair<int, JevTestRect>> by_label;
};
void on_add(void* u, uint32_t, const JevTestRect& r) { static_cast<Marks*>(u)->last = r; }
void on_info(void* u, uint32_t, const char* label, int32_t, const char*) {
    auto* m = static_cast<Marks*>(u);
    m->by_label[label] = {m->frame, m->last};
}

class ModerationWindows : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1200, 900);
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        hooks.on_item_add = on_add;
        hooks.on_item_info = on_info;
        hooks.user_data = &marks;
        jev_set_test_hooks(&hooks);
    }
    void TearDown() override {
        jev_set_test_hooks(nullptr);
        ImGui::DestroyContext();
    }
    void frame(bool down = false) {
        // Counted up before drawing, so that the items of this frame carry the number seen()
        // compares with afterwards.
        ++marks.frame;
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ui::render_rules_dialog(state, net);
        ui::render_warning_dialog(state);
        ui::render_mod_notes_window(state, net);
        ImGui::Render();
    }
    bool seen(const std::string& label) const {
        auto it = marks.by_label.find(label);
        return it != marks.by_label.end() && it->second.first == marks.frame;
    }
    // Takes three frames: the pointer rests on the item with the button up, then the button goes
    // down, then it comes up, which is when an ImGui button normally fires. A failed assertion
    // leaves only this helper, and the test goes on.
    void click(const std::string& label) {
        ASSERT_TRUE(seen(label)) << label;
        const JevTestRect r = marks.by_label[label].second;
        ImGui::GetIO().MousePos = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        frame();
        frame(true);
        frame();
    }

    JevTestHooks hooks;
    Marks marks;
    AppState state;
    NetworkClient net;
};

TEST_F(ModerationWindows, RulesOpenOncePerVersionUntilAccepted) {
    state.member_gate.rules = "Be kind.";
    state.member_gate.rules_version = 3;
    state.member_gate.rules_accepted = false;
    frame();
    frame();
    ASSERT_TRUE(seen("##rules_not_now"));
    click("##rules_not_now");
    frame();
    EXPECT_FALSE(state.rules_dialog_open);
    // Dismissing notes the version, so version 3 stays closed in later frames although the rules
    // are still not accepted.
    EXPECT_EQ(state.rules_dismissed_version, 3u);
    EXPECT_FALSE(seen("##rules_not_now"));
    // A new version opens it again by itself.
    state.member_gate.rules_version = 4;
    frame();
    frame();
    EXPECT_TRUE(seen("##rules_accept"));
    click("##rules_accept");
    // Accepting closes the dialog and notes version 4 at once, with no server here to answer.
    EXPECT_EQ(state.rules_dismissed_version, 4u);
    EXPECT_FALSE(state.rules_dialog_open);
    // Empty rules close whatever asked for them.
    state.member_gate.rules.clear();
    state.rules_dialog_open = true;
    frame();
    EXPECT_FALSE(state.rules_dialog_open);
}

TEST_F(ModerationWindows, WarningsShowOneAfterTheOther) {
    state.warnings.push_back({"First", 1700000000000});
    state.warnings.push_back({"Second", 1700000001000});
    frame();
    frame();
    click("##warning_ok");
    ASSERT_EQ(state.warnings.size(), 1u);
    EXPECT_EQ(state.warnings.front().text, "Second");
    // Draws the second warning, so that its button carries the current frame's number when click()
    // looks it up.
    frame();
    click("##warning_ok");
    EXPECT_TRUE(state.warnings.empty());
}

TEST_F(ModerationWindows, NotesAreAskedOncePerTargetAndTheOldAnswerIsCleared) {
    state.mod_notes.user_id = 9;
    state.mod_notes.username = "someone else";
    // The window is meant for user 5 while the stored answer names user 9. That mismatch is what
    // makes the next frame clear the answer.
    state.mod_notes_user_id = 5;
    frame();
    // The answer about another user is dropped; the window waits for its own.
    EXPECT_EQ(state.mod_notes.user_id, 0u);
    EXPECT_TRUE(state.mod_notes.username.empty());
    state.mod_notes.user_id = 5;
    state.mod_notes.username = "raider";
    state.mod_notes.notes.push_back({1, 1, 77, "mod", "stop it", 1700000000000});
    state.roles.push_back({7, "", 0, "", 0, {}});
    frame();
    frame();
    EXPECT_TRUE(seen("##mod_note_text"));
    // A note by another moderator offers Remove only to an Administrator.
    EXPECT_FALSE(seen("##mod_note_remove_1"));
    state.my_permissions = 1ull << 31;
    frame();
    EXPECT_TRUE(seen("##mod_note_remove_1"));
    // The same target again asks nothing and keeps the answer.
    frame();
    EXPECT_EQ(state.mod_notes.username, "raider");
    // A target of 0 means that no notes window is wanted.
    state.mod_notes_user_id = 0;
    frame();
    EXPECT_FALSE(seen("##mod_note_text"));
}

}  // namespace
