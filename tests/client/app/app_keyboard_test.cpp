// The keyboard in the real client under Xvfb, keys and text put into SDL's queue as the keyboard
// would: where the caret goes after each step of a session, Enter, Escape and Tab in the dialogs,
// the shortcuts window and the keys that turn the message list.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <optional>
#include <string>

#include "client/app/connection_info.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/records_polls.h"
#include "core/records_threads.h"
#include "tests/client/app/window_test.h"
#include "client/state/connection_codes.h"

using jevtest::push_key;
using jevtest::push_text;
using quarn::BinaryReader;
using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

constexpr uint32_t kGeneral = 1, kRandom = 2, kForum = 6;
constexpr uint32_t kMira = 101;  // a friend of the demo account

class Keyboard : public jevtest::MarkedWindowTest {
protected:
    Keyboard() : MarkedWindowTest("app_keyboard", "keyboard_") {}

    void sign_in() {
        ASSERT_TRUE(start_demo_server({"--demo", "--quiet", "--owner", "demo"}));
        log_in_demo();
        ASSERT_TRUE(step_until([&] { return state().connection_state == conn::kLoggedIn; }));
        ASSERT_TRUE(step_until([&] { return h->app->ui->splash_done; }));
        ASSERT_TRUE(step_until([&] {
            const auto it = state().channel_messages.find(kGeneral);
            return it != state().channel_messages.end() && !it->second.empty() && seen("##input");
        }));
        frames(10);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) step();
    }
    void key(SDL_Scancode sc, uint16_t mod = KMOD_NONE) {
        push_key(sc, mod);
        frames(4);
    }
    void type(const char* text) {
        push_text(text);
        frames(4);
    }
    quarn::client::UIManager& ui() { return *h->app->ui; }
    const char* composer() { return ui().input_bar.buffer; }
    // A click where nothing takes the keyboard: the channel's header line.
    void click_away() {
        ASSERT_TRUE(visible("##message_scroll"));
        const JevTestRect r = *seen("##message_scroll");
        press_at(r.min_x + 4, r.min_y - 6, &left);
        mouse = ImVec2(5, 5);
        frames(2);
    }
    // A click once the item has held still for a few frames: a window that has just opened is
    // placed over its first frames.
    void click_settled(const std::string& label) {
        std::optional<JevTestRect> last;
        int still = 0;
        ASSERT_TRUE(step_until([&] {
            const auto r = seen(label);
            const bool same = r && last && r->min_x == last->min_x && r->min_y == last->min_y && r->max_x == last->max_x &&
                              r->max_y == last->max_y;
            still = same ? still + 1 : 0;
            last = r;
            return still >= 3;
        })) << label << " never held still";
        click(label);
    }
    bool caret_nowhere() const { return GImGui->ActiveId == 0; }
    // Whether the keyboard navigation is on the item reported under `label`.
    bool nav_on(const std::string& label) const {
        const ImGuiContext& g = *GImGui;
        const auto r = seen(label);
        if (!r || !g.NavWindow || g.NavId == 0 || g.NavDisableHighlight) return false;
        const ImRect nav = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
        return nav.Contains(ImVec2((r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2));
    }
    // Tab until the navigation is on `label`; false when a few presses never reach it.
    bool tab_to(const std::string& label) {
        for (int i = 0; i < 8; ++i) {
            if (nav_on(label)) return true;
            key(SDL_SCANCODE_TAB);
        }
        return nav_on(label);
    }
    // The message list's window of a channel.
    static ImGuiWindow* list_window(uint32_t channel) {
        const std::string name = "##msg_scroll_" + std::to_string(channel);
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->WasActive && std::strstr(w->Name, name.c_str())) return w;
        return nullptr;
    }
};

TEST_F(Keyboard, ConnectPromptAnswersEnterEscapeAndTabAndTheFormGetsTheCaret) {
    auto& lw = ui().login_window;
    frames(2);
    const std::string host_before = lw.host;
    const struct {
        const char* name;
        std::vector<SDL_Scancode> keys;
        const char* cancel_on_tab;  // the button Tab must reach before the last key, if any
        bool uses_server;
    } cases[] = {
        {"Escape", {SDL_SCANCODE_ESCAPE}, nullptr, false},
        {"Tab to Cancel, Enter", {SDL_SCANCODE_RETURN}, "Cancel##import_confirm", false},
        {"Enter", {SDL_SCANCODE_RETURN}, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quarn::client::ConnectionInfo info;
        info.host = "10.1.2.3";
        info.port = 7001;
        info.server_name = "Home";
        lw.show_import_confirm(info);
        ASSERT_TRUE(visible("Use this server"));
        frames(2);
        if (c.cancel_on_tab) {
            ASSERT_TRUE(tab_to(c.cancel_on_tab)) << "Tab never reached " << c.cancel_on_tab;
        }
        for (SDL_Scancode k : c.keys) key(k);
        ASSERT_TRUE(step_until([&] { return !seen("Use this server"); }, 3000)) << "the prompt stayed open";
        EXPECT_EQ(std::string(lw.host), c.uses_server ? "10.1.2.3" : host_before);
        if (c.uses_server) {
            EXPECT_EQ(lw.port, 7001);
        }
    }
    screenshot("after_prompt.png");
    // The form has no user name yet: the caret waits in its field.
    type("demo");
    EXPECT_STREQ(lw.username, "demo");
}

TEST_F(Keyboard, WrongPasswordLeavesTheCaretInThePasswordField) {
    ASSERT_TRUE(start_demo_server({"--quiet"}));
    h->log_in(server.port, "demo", "not-it", false);
    ASSERT_TRUE(step_until([&] { return state().connection_state == conn::kLoggedOut && !state().auth_error.empty(); }))
        << "state " << state().connection_state;
    frames(3);
    screenshot("wrong_password.png");
    type("demo-pass");
    EXPECT_STREQ(ui().login_window.password, "demo-pass");
    key(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(step_until([&] { return state().connection_state == conn::kLoggedIn; })) << state().auth_error;
}

// "Create one" puts the caret where the new account's form is typed next; in that form Tab
// walks to the age box, Space ticks it and Enter there creates the account.
TEST_F(Keyboard, NewAccountFormTakesTheCaretAndEnterOnTheAgeBoxCreatesTheAccount) {
    ASSERT_TRUE(start_demo_server({"--quiet"}));
    auto& lw = ui().login_window;
    frames(2);
    lw.apply_server("127.0.0.1", static_cast<uint16_t>(server.port));
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "name typed first" : "no name yet");
        std::snprintf(lw.username, sizeof lw.username, "%s", named ? "newcomer" : "");
        click("Create one##to_register");
        ASSERT_TRUE(visible("I am 13 or older##age_confirm"));
        frames(3);
        screenshot(named ? "create_one_named.png" : "create_one.png");
        if (!named) {
            type("newcomer");
            EXPECT_STREQ(lw.username, "newcomer") << "the name field has no caret";
        } else {
            type("Tall-Violet-Harbour-42");
            EXPECT_STREQ(lw.password, "Tall-Violet-Harbour-42") << "the password field has no caret";
        }
        click("< Back to log in##to_login");
        ASSERT_TRUE(visible("Create one##to_register"));
        if (!named) {
            // Back with the name typed: the password is typed next.
            frames(3);
            type("x");
            EXPECT_STREQ(lw.password, "x") << "back in the log-in form";
        }
    }
    click("Create one##to_register");
    ASSERT_TRUE(visible("I am 13 or older##age_confirm"));
    frames(3);
    type("Tall-Violet-Harbour-42");
    key(SDL_SCANCODE_TAB);
    type("Tall-Violet-Harbour-42");
    ASSERT_STREQ(lw.password_again, "Tall-Violet-Harbour-42");
    ASSERT_TRUE(tab_to("I am 13 or older##age_confirm")) << "Tab never reached the age box";
    key(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(lw.age_confirmed) << "Space did not tick the box";
    key(SDL_SCANCODE_RETURN);
    EXPECT_TRUE(lw.age_confirmed) << "Enter ticked the box off";
    EXPECT_TRUE(step_until([&] { return !sent(MessageType::AuthRegisterRequest).empty(); }, 5000)) << "Enter sent no request";
    EXPECT_TRUE(step_until([&] { return state().auth_error == "Registration is closed"; }, 5000)) << state().auth_error;
}

TEST_F(Keyboard, TypingReachesTheComposerAfterSignInSwitchAndProfileMessage) {
    sign_in();
    if (HasFatalFailure()) return;
    type("a");
    EXPECT_STREQ(composer(), "a") << "after signing in";

    key(SDL_SCANCODE_K, KMOD_LCTRL);
    ASSERT_TRUE(step_until([&] { return ImGui::GetIO().WantTextInput && state().quick_switcher_open; }, 5000));
    type("random");
    key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(step_until([&] { return state().current_channel_id == kRandom && seen("##input"); }, 5000));
    frames(3);
    type("b");
    EXPECT_STREQ(composer(), "b") << "after a switch with Ctrl+K";

    click_away();
    EXPECT_TRUE(caret_nowhere());
    type("c");
    EXPECT_STREQ(composer(), "bc") << "typed with nothing focused";

    jevtest::publish_dm_key(*h);
    h->app->net->send(MessageType::DmConversationListRequest, quarn::BinaryWriter{});
    ASSERT_TRUE(step_until([&] { return !state().dm_conversations.empty() && !state().friends.empty(); }));
    state().profile_user_id = kMira;
    state().profile_username = "mira";
    // A press on the profile's button is now and then not taken (about 1 run in 12, not traced;
    // the popup then still shows the button): pressed again then, since this test is about where
    // the keyboard goes after it.
    for (int press = 0; press < 3; ++press) {
        click_settled("Message");
        if (step_until([&] { return !seen("Message") || (state().dm_area_open && state().current_dm_id != 0); }, 3000))
            break;
    }
    ASSERT_TRUE(step_until([&] { return state().dm_area_open && state().current_dm_id != 0; }))
        << "the profile shows " << (seen("Message") ? "Message" : "no Message");
    ASSERT_TRUE(visible("##dm_input", 20000)) << "conversation " << state().current_dm_id;
    frames(3);
    type("d");
    EXPECT_STREQ(ui().dm_input_bar.text, "d") << "after Profile, Message";
}

TEST_F(Keyboard, DialogsTakeEnterAsTheirDefaultButtonAndEscapeAsCancel) {
    sign_in();
    if (HasFatalFailure()) return;
    // The confirmation: Enter confirms, Escape leaves it.
    for (const bool enter : {true, false}) {
        bool confirmed = false;
        state().ask_confirm("Delete this message?", "It is deleted for everyone.", "Delete", [&] { confirmed = true; });
        ASSERT_TRUE(visible("##confirm_go"));
        frames(2);
        key(enter ? SDL_SCANCODE_RETURN : SDL_SCANCODE_ESCAPE);
        EXPECT_TRUE(step_until([&] { return !state().confirm.has_value(); }, 3000)) << enter;
        EXPECT_EQ(confirmed, enter);
    }

    // Settings: Escape closes it.
    ui().settings_open = true;
    ASSERT_TRUE(visible("##settings_close"));
    key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(ui().settings_open);

    // A profile: Escape closes it.
    state().profile_user_id = kMira;
    state().profile_username = "mira";
    ASSERT_TRUE(visible("##profile_status"));
    frames(2);
    key(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(step_until([&] { return state().profile_user_id == 0; }, 3000)) << "Escape left the profile open";

    // New poll: Tab walks its fields, Enter posts it.
    ui().input_bar.open_poll_creator();
    ASSERT_TRUE(visible("##poll_q"));
    frames(2);
    type("Lunch?");
    key(SDL_SCANCODE_TAB);
    type("Pizza");
    key(SDL_SCANCODE_TAB);
    type("Soup");
    key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(step_until([&] { return !sent(MessageType::PollCreate).empty(); }, 5000)) << "no poll was sent";
    {
        const auto polls = sent(MessageType::PollCreate);
        BinaryReader r(polls.back().payload);
        quarn::PollCreate p;
        ASSERT_TRUE(quarn::deserialize(r, p));
        EXPECT_EQ(p.question, "Lunch?");
        EXPECT_EQ(p.options, (std::vector<std::string>{"Pizza", "Soup"}));
    }
    EXPECT_FALSE(seen("##poll_q"));

    // New post in the forum: Tab leaves the text for the buttons; Enter presses the one it is on.
    state().navigate_channel(kForum, 0);
    ASSERT_TRUE(step_until([&] { return state().current_channel_id == kForum && seen("##forum_new"); }));
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "Post" : "Cancel");
        click("##forum_new");
        ASSERT_TRUE(visible("##post_title"));
        frames(2);
        type("Dark mode");
        key(SDL_SCANCODE_TAB);
        type("Please.");
        ASSERT_TRUE(tab_to(post ? "##post_go" : "##post_cancel")) << "Tab never reached the button";
        screenshot(post ? "post_on_post.png" : "post_on_cancel.png");
        const size_t before = sent(MessageType::ThreadCreateRequest).size();
        key(SDL_SCANCODE_RETURN);
        EXPECT_TRUE(step_until([&] { return !seen("##post_title"); }, 3000));
        frames(5);
        EXPECT_EQ(sent(MessageType::ThreadCreateRequest).size(), before + (post ? 1 : 0));
    }

    // A reply: Escape lets it go, with the caret in the composer or nowhere.
    state().navigate_channel(kGeneral, 0);
    ASSERT_TRUE(step_until([&] { return state().current_channel_id == kGeneral && seen("##input"); }));
    for (const bool in_composer : {true, false}) {
        SCOPED_TRACE(in_composer ? "in the composer" : "nothing focused");
        const auto& last = state().channel_messages[kGeneral].back();
        state().reply_to_id = last.message_id;
        state().reply_author = last.sender_name;
        state().reply_excerpt = "quoted";
        frames(3);
        if (!in_composer) {
            click_away();
        } else {
            ASSERT_TRUE(step_until([&] { return ui().input_bar.field.active(); }, 3000));
        }
        ASSERT_TRUE(visible("##reply_excerpt"));
        key(SDL_SCANCODE_ESCAPE);
        EXPECT_EQ(state().reply_to_id, 0u);
    }
}

// F1 is the help key, with the caret in the composer or not; so is Ctrl+/ while typing.
TEST_F(Keyboard, ShortcutsWindowOpensOnF1AndItsColumnsHoldTheirText) {
    sign_in();
    if (HasFatalFailure()) return;
    const float line = ImGui::GetTextLineHeightWithSpacing();
    for (const bool in_composer : {true, false}) {
        SCOPED_TRACE(in_composer ? "composer focused" : "nothing focused");
        if (!in_composer) {
            click_away();
            key(SDL_SCANCODE_F1);
        } else {
            ASSERT_TRUE(step_until([&] { return ui().input_bar.field.active(); }, 3000));
            key(SDL_SCANCODE_F1);
            EXPECT_TRUE(state().shortcuts_window_open) << "F1 while typing";
            EXPECT_STREQ(composer(), "") << "F1 typed into the composer";
            key(SDL_SCANCODE_F1);
            EXPECT_FALSE(state().shortcuts_window_open) << "F1 again closes the help";
            ui().input_bar.field.focus_request = true;
            ASSERT_TRUE(step_until([&] { return ui().input_bar.field.active(); }, 3000));
            key(SDL_SCANCODE_SLASH, KMOD_LCTRL);
        }
        ASSERT_TRUE(state().shortcuts_window_open);
        ASSERT_TRUE(visible("##shortcuts_close"));
        frames(3);
        if (in_composer) screenshot("shortcuts.png");
        // Row 2 holds the widest keys ("Ctrl + Shift + Up / Ctrl + Shift + Down"); no action wraps
        // into a column of letters.
        for (int row : {0, 1, 2, 9, 19}) {
            const auto k = seen("##shortcut_key " + std::to_string(row));
            const auto a = seen("##shortcut_action " + std::to_string(row));
            ASSERT_TRUE(k && a) << row;
            EXPECT_LE(k->max_x, a->min_x) << "row " << row << ": the key runs into the action";
            EXPECT_LE(a->max_y - a->min_y, 2.5f * line) << "row " << row << ": the action wraps too narrow";
        }
        key(in_composer ? SDL_SCANCODE_ESCAPE : SDL_SCANCODE_RETURN);
        EXPECT_FALSE(state().shortcuts_window_open);
        EXPECT_TRUE(step_until([&] { return !seen("##shortcuts_close"); }, 3000));
    }
    // Opened in a large window that then becomes the smallest, and opened there: the window
    // stays inside, its list scrolling, and its button can be reached.
    for (const bool open_first : {true, false}) {
        SCOPED_TRACE(open_first ? "opened, then the window shrinks" : "opened in the small window");
        SDL_SetWindowSize(h->app->window, open_first ? 1280 : 640, open_first ? 720 : 480);
        frames(3);
        key(SDL_SCANCODE_SLASH, KMOD_LCTRL);
        ASSERT_TRUE(visible("##shortcuts_close"));
        if (open_first) {
            SDL_SetWindowSize(h->app->window, 640, 480);
            frames(4);
        }
        frames(2);
        if (!open_first) screenshot("shortcuts_640x480.png");
        const ImGuiWindow* win = ImGui::FindWindowByName("Keyboard Shortcuts");
        ASSERT_NE(win, nullptr);
        EXPECT_GE(win->Pos.x, 0.0f);
        EXPECT_GE(win->Pos.y, 0.0f);
        EXPECT_LE(win->Pos.x + win->Size.x, 640.0f) << "the help runs past the window's right edge";
        EXPECT_LE(win->Pos.y + win->Size.y, 480.0f) << "the help runs past the window's foot";
        const auto close = seen("##shortcuts_close");
        ASSERT_TRUE(close);
        EXPECT_LE(close->max_y, win->InnerClipRect.Max.y + 0.5f) << "the Close button is cut";
        key(SDL_SCANCODE_ESCAPE);
        EXPECT_TRUE(step_until([&] { return !seen("##shortcuts_close"); }, 3000));
    }
}

TEST_F(Keyboard, PageKeysScrollTheMessageListAndLeaveTheFocusAlone) {
    sign_in();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(step_until([&] { return list_window(kGeneral) && list_window(kGeneral)->ScrollMax.y > 0; }));
    const auto scroll = [&] { return list_window(kGeneral)->Scroll.y; };
    const float page_min = list_window(kGeneral)->InnerRect.GetHeight() / 2;
    for (const bool in_composer : {true, false}) {
        SCOPED_TRACE(in_composer ? "composer focused" : "nothing focused");
        if (!in_composer) {
            click_away();
        } else {
            ASSERT_TRUE(step_until([&] { return ui().input_bar.field.active(); }, 3000));
        }
        const ImGuiID nav_before = GImGui->NavId;
        const float at = scroll();
        key(SDL_SCANCODE_PAGEUP);
        EXPECT_LT(scroll(), at - page_min) << "Page Up";
        const float up = scroll();
        key(SDL_SCANCODE_PAGEDOWN);
        EXPECT_GT(scroll(), up + page_min) << "Page Down";
        if (in_composer) {
            EXPECT_TRUE(ui().input_bar.field.active()) << "the composer kept the caret";
            continue;
        }
        // Home reaches the top; the older page that asks for may land right after and move it.
        push_key(SDL_SCANCODE_HOME);
        EXPECT_TRUE(step_until([&] { return scroll() < 40.0f; }, 3000)) << "Home";
        frames(3);
        EXPECT_EQ(GImGui->NavId, nav_before) << "the keyboard navigation moved";
        EXPECT_FALSE(nav_on("Inbox###inbox_btn"));
        key(SDL_SCANCODE_END);
        EXPECT_TRUE(step_until([&] { return state().message_list_at_bottom; }, 3000)) << "End";
    }
}

}  // namespace
