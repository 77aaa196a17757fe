// A message row's menu and hover bar in the real client under Xvfb against the demo server: they
// act on the row that was clicked or hovered, and opening the menu leaves the list where it is.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "client/chat/input_bar.h"
#include "client/ui/ui_manager.h"
#include "core/records_text.h"
#include "tests/client/app/window_test.h"

using quarn::MessageType;

namespace {

// About 150 words: a row many lines high.
std::string long_text() {
    // With i running from 0 to 149, each i ending in 9 adds "sentence. " and the others "word0 ",
    // "word1 " and so on. The last, 149, adds "sentence. ", so pop_back drops the trailing space.
    std::string t;
    for (int i = 0; i < 150; ++i) t += (i % 10 == 9 ? "sentence. " : "word" + std::to_string(i) + " ");
    t.pop_back();
    return t;
}

// SetUp leaves the client signed in with channel 1 open and its history loaded. The helpers poll
// and do not assert: on a timeout post_own returns 0 and settled returns the last rectangle it
// read, so a test has to check what it gets.
class MessageMenu : public jevtest::LoggedWindowTest {
protected:
    MessageMenu() : LoggedWindowTest("app_message_menu") {}

    void SetUp() override {
        LoggedWindowTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before `h` is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
        ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(1) > 0; }, 15000));
        state().navigate_channel(1, 0);
        ASSERT_TRUE(h->pump_until([&] { return state().current_channel_id == 1; }, 5000));
    }
    // Sends `text` to the channel as the composer would and waits for the server's copy.
    uint64_t post_own(const std::string& text) {
        quarn::TextMessageSend m;
        m.channel_id = 1;
        m.content = text;
        quarn::BinaryWriter w;
        quarn::serialize(w, m);
        h->app->net->send(MessageType::TextMessageSend, w);
        // 0 stands for "not seen yet". The loop does not stop at a match, so the last own message
        // with this text wins; a test should post text that no earlier own message has.
        uint64_t id = 0;
        h->pump_until(
            [&] {
                for (const auto& msg : state().channel_messages[1])
                    if (msg.sender_id == state().own_user_id && msg.content == text) id = msg.message_id;
                return id != 0;
            },
            10000);
        return id;
    }
    // The row's rectangle once it holds still for a few frames.
    JevTestRect settled(const std::string& label) {
        JevTestRect r{};
        // Counts consecutive readings with the same top and bottom edge as the one before. A move
        // or a frame without the row sets it back to 0, so a result takes one reading and five
        // more that match it.
        int still = 0;
        h->pump_until(
            [&] {
                const JevTestRect now = seen.by_label[label];
                still = shown_now(label) && now.min_y == r.min_y && now.max_y == r.max_y ? still + 1 : 0;
                r = now;
                return still >= 5;
            },
            10000);
        return r;
    }
};

}  // namespace

TEST_F(MessageMenu, RightClickOnALongOwnRowKeepsTheListAndDeletesThatRow) {
    const uint64_t id = post_own(long_text());
    ASSERT_NE(id, 0u);
    const std::string row = "##msg_" + std::to_string(id);
    const JevTestRect r = settled(row);
    // Makes sure that the point 20 pixels above the row's bottom, used below, is far from its top.
    ASSERT_GT(r.max_y - r.min_y, 100.0f) << "the row is many lines high";
    ASSERT_FALSE(shown_now("Jump to bottom v")) << "the list starts at its bottom";

    // Pointer over the row's lower part, then a right click there.
    mouse = ImVec2((r.min_x + r.max_x) / 2, r.max_y - 20);
    frames(3);
    // The button is down for exactly one drawn frame; the frames pumped next see the release.
    right_down = true;
    frames(1);
    right_down = false;
    // Either label ends the wait, so a menu opened for the wrong row fails at the checks below
    // instead of running out the time.
    h->pump_until([&] { return shown_now("Delete...") || shown_now("Report Message..."); }, 3000);
    frames(3);
    keep("message_menu_long_row.png");
    ASSERT_TRUE(shown_now("Delete...")) << "the own row's menu offers Delete";
    frames(3);
    EXPECT_FALSE(shown_now("Report Message...")) << "the menu is the own row's, not a neighbour's";
    EXPECT_FALSE(shown_now("Jump to bottom v")) << "opening the menu scrolled the list";
    const JevTestRect after = seen.by_label[row];
    EXPECT_EQ(after.min_y, r.min_y) << "the row moved under the pointer";

    click("Delete...");
    // The menu entry only opens the confirmation; the request is looked for after its button is
    // clicked.
    ASSERT_TRUE(state().confirm.has_value());
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##confirm_go"); }, 3000));
    click("##confirm_go");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::MessageDeleteRequest).empty(); }, 5000));
    quarn::MessageDeleteRequest del;
    ASSERT_TRUE(jevtest::decode_frame(sent(MessageType::MessageDeleteRequest).back(), del));
    EXPECT_EQ(del.message_id, id);
    EXPECT_EQ(del.channel_id, 1u);
}

TEST_F(MessageMenu, AnEditShowsOnTheRowAndOneTheServerNeverAnswersSaysSo) {
    const uint64_t id = post_own("first words");
    ASSERT_NE(id, 0u);
    const std::string row = "##msg_" + std::to_string(id);
    const JevTestRect r = settled(row);
    // Right of the short text, away from the author's name and its own menu.
    mouse = ImVec2(r.max_x - 60, (r.min_y + r.max_y) / 2);
    frames(3);
    right_down = true;
    frames(1);
    right_down = false;
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Edit"); }, 3000));
    frames(2);
    click("Edit");
    // The composer holds the old text once editing_message_id is set, so the buffer is read only
    // after this wait.
    ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == id; }, 3000));
    quarn::client::InputBar& bar = h->app->ui->input_bar;
    EXPECT_STREQ(bar.buffer, "first words");
    bar.field.set_text(bar.buffer, sizeof bar.buffer, "second words");
    jevtest::push_key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(h->pump_until(
        [&] {
            // Looked up anew on each poll, and null if the message is not held.
            const quarn::TextMessageBroadcast* m = state().find_channel_message(1, id);
            return m && m->edited && m->content == "second words";
        },
        10000))
        << "the server's broadcast of the edit reaches the row";
    EXPECT_EQ(state().editing_message_id, 0u);
    // Gives a late status line time to appear before its absence is checked.
    frames(20);
    EXPECT_TRUE(bar.status_text.empty()) << bar.status_text;

    // Someone else's message: the server leaves the edit unanswered, and the composer says so.
    uint64_t other = 0;
    std::string old_text;
    // No break: the last message in the store from another sender wins, and its id and text are
    // taken together.
    for (const auto& m : state().channel_messages[1])
        if (m.sender_id != state().own_user_id) other = m.message_id, old_text = m.content;
    ASSERT_NE(other, 0u);
    // Starts the edit through the state, without the row's menu.
    state().edit_request = quarn::client::AppState::EditRequest{other, old_text};
    ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == other; }, 3000));
    bar.field.set_text(bar.buffer, sizeof bar.buffer, "not mine to change");
    jevtest::push_key(SDL_SCANCODE_RETURN);
    // The composer leaves edit mode soon after Return, without an answer; the status line comes
    // later, hence the longer wait that follows.
    ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == 0; }, 3000));
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##input_status"); }, 20000)) << "no word on the edit";
    EXPECT_EQ(bar.status_text, "The server did not confirm the edit; the message keeps its old text.");
    // The local copy must not have taken on the unconfirmed text either.
    EXPECT_EQ(state().find_channel_message(1, other)->content, old_text);
}
