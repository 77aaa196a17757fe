// The composer field in headless Dear ImGui frames, driven by synthetic keys and characters: the
// requests served inside the input's callback, the formatting keys, and the completion list.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/state/app_state.h"
#include "client/ui/composer_field.h"

using quarn::client::AppState;
using quarn::client::ui::ComposerField;

namespace {

// Each test gets its own ImGui context, user list, buffer and field. Everything goes through
// frame(), which queues input events and then renders the field once in a fixed window; press,
// idle, start and select_last are sequences of such frames. The field edits buf, and the tests
// read the result from there and from the field's public members.
class Composer : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1000, 700);
        // With no ini file, ImGui neither reads nor saves window settings, so nothing carries over
        // between runs.
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // There is no renderer backend here to build the font atlas, and asking for its pixels
        // does that; the pixels themselves go unused.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        state.own_username = "me";
        // The list includes our own name, which completion must leave out, and both "Eve" and
        // "erin" to tell a case-sensitive match. The ten others are more than the eight rows the
        // list shows.
        for (const char* name : {"ann", "bob", "me", "Eve", "erin", "carl", "dan", "fay", "gus", "hal", "ivy"}) {
            quarn::UserInfo u;
            u.username = name;
            state.online_users.push_back(u);
        }
    }
    void TearDown() override { ImGui::DestroyContext(); }

    enum Mod { None = 0, Ctrl = 1, Shift = 2 };

    // One frame; `key` held (and any other let go), `chars` typed.
    bool frame(ImGuiKey key = ImGuiKey_None, int mods = None, const char* chars = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        // Key events are sent only on a change, the old key's release before the new key's press.
        // Passing the same key in consecutive frames therefore holds it down.
        if (held != key) {
            if (held != ImGuiKey_None) io.AddKeyEvent(held, false);
            if (key != ImGuiKey_None) io.AddKeyEvent(key, true);
            held = key;
        }
        // Modifiers are sent in every frame, so a call without them lets them go.
        io.AddKeyEvent(ImGuiMod_Ctrl, mods & Ctrl);
        io.AddKeyEvent(ImGuiMod_Shift, mods & Shift);
        if (chars) io.AddInputCharactersUTF8(chars);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 300));
        ImGui::SetNextWindowSize(ImVec2(600, 200));
        ImGui::Begin("host");
        // The capacity passed is the size member, not sizeof buf, so a test can make the buffer
        // look smaller.
        const bool sent = field.render(state, "##input", buf, size, ImVec2(500, 80), slash);
        ImGui::End();
        ImGui::Render();
        // A send is reported by a single frame while press() runs six, so the flag stays set until
        // a test clears it.
        submitted = submitted || sent;
        return sent;
    }
    // The key goes down for one frame and up in the next with the modifiers still held; only the
    // idle frames release them.
    void press(ImGuiKey key, int mods = None) {
        frame(key, mods);
        frame(ImGuiKey_None, mods);
        idle();
    }
    // ImGui may spread queued input over several frames, and requests set between frames are
    // served while rendering, so one frame would not be enough before checking a result.
    void idle() {
        for (int i = 0; i < 4; ++i) frame();
    }
    // Focuses the field and types `text` into it.
    void start(const char* text) {
        // Focus has to be in place before the characters arrive, since only the active input takes
        // them.
        field.focus_request = true;
        idle();
        frame(ImGuiKey_None, None, text);
        idle();
    }
    // Each Shift+Left extends the selection by one character, which equals one byte for the ASCII
    // texts used here. With n = 0 the caret stays where typing left it.
    void select_last(int n) {
        for (int i = 0; i < n; ++i) press(ImGuiKey_LeftArrow, Shift);
    }

    AppState state;
    ComposerField field;
    char buf[4096] = {};
    size_t size = sizeof buf;
    bool submitted = false;
    ImGuiKey held = ImGuiKey_None;
    // Offers the commands that begin with q, which comes without its slash: "ro" gives "roll"
    // alone, "r" gives both. Each name gets a hint, even an empty one, to keep the two lists the
    // same length.
    ComposerField::SlashSource slash = [](const std::string& q, std::vector<std::string>& names,
                                          std::vector<std::string>& hints) {
        for (const char* c : {"roll", "remind"})
            if (std::string(c).rfind(q, 0) == 0) {
                names.emplace_back(c);
                hints.emplace_back("");
            }
    };
};

// With no selection the caret lands between the markers: "hello" and Ctrl+B give 5 + 2 = 7. With a
// selection it lands after the closing marker: 2 + 5 + 2 = 9. A line break replaces the selection,
// so "ab cd" with "cd" selected becomes "ab " and a newline, caret 4.
TEST_F(Composer, KeysEditAtTheCaretAndOverTheSelection) {
    struct Case {
        const char* typed;
        int select;  // bytes selected back from the end
        ImGuiKey key;
        int mods;
        const char* text;
        int caret;
    } cases[] = {
        {"hello", 0, ImGuiKey_B, Ctrl, "hello****", 7},
        {"hello", 5, ImGuiKey_B, Ctrl, "**hello**", 9},
        {"hi", 0, ImGuiKey_I, Ctrl, "hi**", 3},
        {"hi", 2, ImGuiKey_U, Ctrl, "__hi__", 6},
        {"hello", 0, ImGuiKey_B, Ctrl | Shift, "hello", 5},
        {"ab cd", 2, ImGuiKey_Enter, Shift, "ab \n", 4},
        {"ab", 0, ImGuiKey_Enter, Ctrl, "ab\n", 3},
    };
    for (const Case& c : cases) {
        field.set_text(buf, size, "");
        submitted = false;
        start(c.typed);
        select_last(c.select);
        press(c.key, c.mods);
        EXPECT_STREQ(buf, c.text) << c.typed << " key " << c.key << " mods " << c.mods;
        EXPECT_EQ(field.caret, c.caret) << c.typed << " key " << c.key;
        EXPECT_EQ(field.selection_start, field.selection_end) << c.typed;
        EXPECT_FALSE(submitted) << c.typed << ": a line break or a wrap is not a send";
    }
}

// By default Escape makes an ImGui text input restore the text it had on activation, here an empty
// one, so the first check shows that the draft survives.
TEST_F(Composer, EnterSubmitsAndEscapeKeepsTheTypedText) {
    start("draft");
    press(ImGuiKey_Escape);
    EXPECT_STREQ(buf, "draft");
    start(" more");
    EXPECT_STREQ(buf, "draft more");
    press(ImGuiKey_Enter);
    EXPECT_TRUE(submitted);
}

TEST_F(Composer, RequestsFromOutside) {
    // set_text cuts to size - 1 and zero-fills the rest.
    field.set_text(buf, size, std::string(5000, 'x'));
    EXPECT_EQ(std::strlen(buf), 4095u);
    // A reference into an inactive field goes to the end, one space apart unless one is there.
    field.set_text(buf, size, "hello");
    // The recorded caret must not matter here: the text goes after "hello" with a space between,
    // and the caret ends at 5 + 1 + 4 = 10.
    field.caret = 1;
    field.insert_ref("@bob");
    idle();
    EXPECT_STREQ(buf, "hello @bob");
    EXPECT_EQ(field.caret, 10);
    field.set_text(buf, size, "hi ");
    idle();
    field.insert_ref(">>12 ");
    idle();
    EXPECT_STREQ(buf, "hi >>12 ");
    // Into the active field at the caret.
    press(ImGuiKey_Home);
    field.insert(buf, size, "X");
    idle();
    EXPECT_STREQ(buf, "Xhi >>12 ");
    field.prepend(buf, size, "red:");
    idle();
    EXPECT_STREQ(buf, "red:Xhi >>12 ");
    // 13 is the length of the whole text, so a prepend leaves the caret at the end.
    EXPECT_EQ(field.caret, 13);
}

// No frame runs in this test, so insert() changes the buffer directly. 10 + 5 = 15 bytes reaches
// size - 1 and is refused whole, not cut; 10 + 4 = 14 is accepted.
TEST_F(Composer, InsertThatWouldFillTheBufferIsRefusedButFocuses) {
    size = 16;
    field.set_text(buf, size, "0123456789");
    field.insert(buf, size, "abcde");  // 15 bytes = size - 1
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_TRUE(field.focus_request);
    field.focus_request = false;
    field.insert(buf, size, "abcd");  // at the last caret the field recorded
    EXPECT_STREQ(buf, "abcd0123456789");
}

TEST_F(Composer, CompletionListsAcceptsAndPassesExactCommandsOn) {
    start("hey @");
    ASSERT_TRUE(field.list_open);
    ASSERT_FALSE(field.candidates.empty());
    EXPECT_EQ(field.candidates[0], "everyone");
    for (const auto& c : field.candidates) EXPECT_NE(c, "me");
    EXPECT_EQ(field.candidates.size(), 11u);  // everyone and ten others
    press(ImGuiKey_UpArrow);                  // wraps to the last of the eight shown
    EXPECT_EQ(field.selected_row, 7);
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(field.selected_row, 0);
    // The text is now "hey @E", which rules out "erin" and "everyone".
    start("E");  // case-sensitive: "Eve" only
    ASSERT_TRUE(field.list_open);
    EXPECT_EQ(field.candidates, std::vector<std::string>{"Eve"});
    // While the list is open, Enter accepts the selected row in place of the typed prefix and adds
    // a space, instead of sending.
    press(ImGuiKey_Enter);
    EXPECT_FALSE(submitted);
    EXPECT_STREQ(buf, "hey @Eve ");
    EXPECT_FALSE(field.list_open);

    // A colon opens the list only with letters after it and not right behind a letter, while "@"
    // also works inside a word. Enter completes "/ro", but sends "/roll" although the list is
    // open, because the command is already complete.
    struct Case {
        const char* typed;
        ImGuiKey key;
        const char* text;
        bool list_after_typing;
        bool sent;
    } cases[] = {
        {"x :sm", ImGuiKey_Tab, "x :smile: ", true, false},
        {"a:sm", ImGuiKey_Tab, "a:sm", false, false},
        {"x :", ImGuiKey_Tab, "x :", false, false},
        {"/ro", ImGuiKey_Enter, "/roll ", true, false},
        {"/roll", ImGuiKey_Enter, "/roll", true, true},
        {"see @bo", ImGuiKey_Tab, "see @bob ", true, false},
        {"a@bo", ImGuiKey_Tab, "a@bob ", true, false},
    };
    for (const Case& c : cases) {
        field.set_text(buf, size, "");
        submitted = false;
        start(c.typed);
        EXPECT_EQ(field.list_open, c.list_after_typing) << c.typed;
        press(c.key);
        EXPECT_STREQ(buf, c.text) << c.typed;
        EXPECT_EQ(submitted, c.sent) << c.typed;
    }
}

}  // namespace
