// Text and panes of the real window at a small and a large window size: nothing runs past its
// box, a cut text ends in "..." with the whole text in a tooltip, and the messages keep a
// readable width.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>

#include "client/app/test_hooks.h"
#include "client/settings/server_browser_panel.h"
#include "client/ui/ui_manager.h"
#include "core/records_text.h"
#include "core/records_users.h"
#include "client/av/voice_actions.h"
#include "tests/client/app/drawn_glyphs.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_test.h"
#include "client/state/interface_codes.h"
#include "client/state/voice_codes.h"
#include "client/state/friend_codes.h"

using quarn::MessageType;
namespace right_tab = quarn::client::right_tab;

namespace {

constexpr uint64_t kConv = 77;
constexpr uint32_t kBob = 900;
const std::pair<int, int> kSizes[] = {{800, 600}, {1920, 1080}};

// `count` threads of `channel_id` named "Thread number N", those from `archived_from` on archived.
std::vector<quarn::ThreadDescriptor> make_threads(uint32_t count, uint32_t channel_id, uint32_t archived_from) {
    std::vector<quarn::ThreadDescriptor> threads;
    for (uint32_t i = 0; i < count; ++i) {
        quarn::ThreadDescriptor t;
        t.thread_id = 700 + i;
        t.channel_id = channel_id;
        t.name = "Thread number " + std::to_string(i);
        t.creator_name = "bob";
        t.message_count = i;
        t.is_archived = i >= archived_from;
        threads.push_back(t);
    }
    return threads;
}

class TextFit : public jevtest::LoggedWindowTest {
protected:
    TextFit() : LoggedWindowTest("app_text_fit") {}

    template <typename R>
    void feed(MessageType t, const R& record) {
        quarn::BinaryWriter w;
        quarn::serialize(w, record);
        state().handle_message(t, w.data(), w.size());
    }
    void resize(int w, int hgt) {
        SDL_SetWindowSize(h->app->window, w, hgt);
        frames(4);
    }
    JevTestRect rect(const std::string& label) { return seen.by_label[label]; }
    // The first thread of #general opened, with the sidebar and the right pane shown beside it.
    void open_general_thread(quarn::ThreadDescriptor& thread) {
        h->app->config.show_sidebar = true;
        h->app->config.show_userlist = true;
        const uint32_t channel = 1;
        state().navigate_channel(channel, 0);
        ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(channel) != 0 && !state().threads[channel].empty(); }, 10000));
        thread = state().threads[channel].front();
        state().enter_thread(thread.thread_id, channel);
    }
    std::string size_name(int w, int hgt) { return std::to_string(w) + "x" + std::to_string(hgt); }
};

TEST_F(TextFit, DmViewProfileAndPanesKeepInsideAtEveryWindowSize) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--server-name", "Fixture Server"}));
    quarn::UserListResponse users;
    quarn::UserInfo bob;
    bob.user_id = kBob;
    bob.username = "bob";
    bob.online = true;
    bob.status_text = "Away on a long walk along the coast until the evening, back after dinner";
    bob.bio = "Keeps bees, repairs old radios and writes long letters to friends in other countries.";
    users.users.push_back(bob);
    feed(MessageType::UserListResponse, users);
    quarn::DmConversationDescriptor c;
    c.conversation_id = kConv;
    c.participant_ids = {state().own_user_id, kBob};
    c.participant_names = {state().own_username, "bob"};
    state().dm_conversations = {c};
    state().dm_area_open = true;
    state().friends_view_open = false;
    state().current_dm_id = kConv;
    h->app->config.show_userlist = true;
    // The empty conversation's line wraps inside it, however narrow it is.
    const auto placeholder_inside = [&] {
        const std::string line = "No messages yet. Say something!";
        ASSERT_TRUE(shown_now(line));
        const JevTestRect box = rect("##DmMessages");
        EXPECT_LE(rect(line).max_x, box.max_x) << "the empty conversation's line runs past it";
        const std::string drawn = jevtest::glyphs_drawn_in(box);
        EXPECT_NE(drawn.find("Nomessagesyet.Saysomething!"), std::string::npos) << "the line is cut: " << drawn;
    };
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        keep("dm_" + size_name(w, hgt) + ".png");
        placeholder_inside();
        for (const char* label : {"Call##dm_header", "##dm_title", "##DmMessages", "##profile_status", "##UserList", "##Center",
                                  "##Sidebar", "##server_menu_btn"})
            ASSERT_TRUE(shown_now(label)) << label;
        const JevTestRect box = rect("##DmMessages"), call = rect("Call##dm_header"), title = rect("##dm_title");
        EXPECT_LE(call.max_x, box.max_x - 1) << "\"Call\" is cut at the edge of the conversation";
        EXPECT_LE(title.max_x, call.min_x) << "the title runs under \"Call\"";
        const JevTestRect list = rect("##UserList"), status = rect("##profile_status");
        EXPECT_LE(status.max_x, list.max_x) << "the status line runs past the profile pane";
        EXPECT_GE(list.max_x - list.min_x, 240.0f) << "the member list went below its minimum width";
        const JevTestRect centre = rect("##Center");
        EXPECT_GE(centre.max_x - centre.min_x, 0.4f * static_cast<float>(w) - 1) << "the messages are squeezed";
        const JevTestRect header = rect("##server_menu_btn"), sidebar = rect("##Sidebar");
        EXPECT_LE(header.max_x, sidebar.max_x) << "the server name runs past the sidebar";
    }
    // The window stops at 640x480; there the member list gives way to the messages.
    resize(400, 300);
    int w = 0, hgt = 0;
    SDL_GetWindowSize(h->app->window, &w, &hgt);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(hgt, 480);
    resize(640, 480);
    keep("dm_640x480.png");
    ASSERT_TRUE(shown_now("##UserList") && shown_now("##Center") && shown_now("##Sidebar"));
    const JevTestRect list = rect("##UserList"), centre = rect("##Center");
    EXPECT_LT(list.max_x - list.min_x, 240.0f) << "the member list keeps its full width in the smallest window";
    EXPECT_GE(list.max_x - list.min_x, 150.0f);
    EXPECT_GE(centre.max_x - centre.min_x, 300.0f) << "the messages are squeezed";
    EXPECT_LE(list.max_x, 640.0f);
    placeholder_inside();
    // Beside a DM thread (whose pane keeps its fixed width) the profile pane makes way, leaving
    // its strip, so that the conversation keeps lines of a few words.
    quarn::DmThreadDescriptor t;
    t.thread_id = 5;
    t.conversation_id = kConv;
    t.name = "Bees";
    t.creator_name = "bob";
    state().dm_threads = {t};
    state().open_dm_thread_id = t.thread_id;
    frames(4);
    keep("dm_thread_640x480.png");
    ASSERT_TRUE(shown_now("##DmMessages") && shown_now("Close##close_thread"));
    EXPECT_FALSE(shown_now("##UserList")) << "the profile pane stays beside the DM thread";
    EXPECT_TRUE(shown_now("##RightPaneStrip")) << "nothing brings the profile pane back";
    EXPECT_GE(rect("##DmMessages").max_x - rect("##DmMessages").min_x, 150.0f) << "the conversation is squeezed by its thread";
    EXPECT_LE(rect("Close##close_thread").max_x, 640.0f);
    placeholder_inside();
    // The composer's encryption line ends in "..." inside the conversation's column.
    ASSERT_TRUE(shown_now("##dm_status_line"));
    const JevTestRect line = rect("##dm_status_line");
    EXPECT_LE(line.max_x, rect("##DmMessages").max_x) << "the encryption line runs past the conversation";
    const std::string drawn = jevtest::glyphs_left_to_right(line);
    EXPECT_TRUE(drawn == "[Establishingencryption...]" || (drawn.size() > 3 && drawn.compare(drawn.size() - 3, 3, "...") == 0))
        << "the encryption line is cut without its \"...\": " << drawn;
    state().open_dm_thread_id = 0;
    frames(2);
    EXPECT_TRUE(shown_now("##UserList")) << "the profile pane does not come back when the thread closes";
}

// The server name in the sidebar's header has the room left of the lock and the Inbox button:
// a name that fits is shown whole, a longer one is cut only as far as it must be.
TEST_F(TextFit, SidebarHeaderGivesTheServerNameAllItsRoom) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--server-name", "Fixture Server"}));
    h->app->config.show_sidebar = true;
    const float letter = ImGui::CalcTextSize("W").x;
    const float lock = 2 + 4 + 0.75f * ImGui::GetTextLineHeight();
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        for (const std::string& name : {std::string("Fixture Server"), std::string("Fixture Server of the Northern Valley")}) {
            SCOPED_TRACE(name);
            state().server_name = name;
            frames(3);
            keep("header_" + size_name(w, hgt) + "_" + std::to_string(name.size()) + ".png");
            const JevTestRect header = rect("##server_menu_btn"), inbox = rect("Inbox###inbox_btn");
            ASSERT_TRUE(shown_now("##server_menu_btn") && shown_now("Inbox###inbox_btn"));
            EXPECT_LE(header.max_x + lock, inbox.min_x) << "the name runs under the lock or the Inbox button";
            if (shown_now("server header " + name)) continue;
            EXPECT_LT(inbox.min_x - (header.max_x + lock), letter + 2 * ImGui::GetStyle().ItemSpacing.x)
                << "the name is cut though there is room for more of it";
        }
        if (w == 800) {
            EXPECT_FALSE(shown_now("server header Fixture ...")) << "cut after its first word at 800x600";
        }
    }
    // In the smallest window the name keeps a few letters and nothing stands over another, with
    // a count on the Inbox button too: the Inbox button takes the line under the name.
    resize(640, 480);
    state().server_name = "Fixture Server";
    for (const int mentions : {0, 12}) {
        SCOPED_TRACE(std::to_string(mentions) + " mentions");
        state().notifications.clear();
        for (int i = 0; i < mentions; ++i) state().notifications.push_back(quarn::client::AppState::Notification{});
        frames(3);
        keep("header_640x480_" + std::to_string(mentions) + ".png");
        ASSERT_TRUE(shown_now("##server_menu_btn") && shown_now("Inbox###inbox_btn"));
        std::string fitted;
        for (const auto& [label, frame] : seen.frame_of)
            if (label.rfind("server header ", 0) == 0 && shown_now(label)) fitted = label.substr(14);
        EXPECT_GE(fitted.size(), 6u) << "the name keeps no letters: " << fitted;
        const JevTestRect header = rect("##server_menu_btn"), inbox = rect("Inbox###inbox_btn");
        if (inbox.min_y < header.max_y) {
            EXPECT_LE(header.max_x + lock, inbox.min_x) << "the name runs under the lock or the Inbox button";
        }
        EXPECT_LE(inbox.max_x, rect("##Sidebar").max_x) << "the Inbox button is cut";
    }
}

// The own name in the sidebar's footer ends in "..." before the Settings button where the
// sidebar is narrow, and its tooltip gives it whole; a name that fits is shown whole.
TEST_F(TextFit, OwnNameInTheSidebarFooterEndsBeforeSettings) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--server-name", "Fixture Server"}));
    h->app->config.show_sidebar = true;
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        resize(w, hgt);
        for (const std::string name : {"alice", "alice_of_the_northern_valley_and_the_coast"}) {
            SCOPED_TRACE(size_name(w, hgt) + " " + name);
            state().own_username = name;
            mouse = ImVec2(-1000, -1000);
            frames(3);
            keep("footer_" + size_name(w, hgt) + "_" + std::to_string(name.size()) + ".png");
            ASSERT_TRUE(shown_now("##sidebar_self_name") && shown_now("Settings"));
            const JevTestRect shown = rect("##sidebar_self_name"), settings = rect("Settings");
            EXPECT_LE(shown.max_x, settings.min_x) << "the name runs under the Settings button";
            const std::string drawn = jevtest::glyphs_left_to_right(shown);
            const bool cut = drawn != name;
            if (cut) {
                EXPECT_TRUE(drawn.size() > 3 && drawn.compare(drawn.size() - 3, 3, "...") == 0 &&
                            name.rfind(drawn.substr(0, drawn.size() - 3), 0) == 0)
                    << "the name is cut without its \"...\": " << drawn;
                mouse = ImVec2((shown.min_x + shown.max_x) / 2, (shown.min_y + shown.max_y) / 2);
                EXPECT_TRUE(h->pump_until([&] { return shown_now("tooltip " + name); }, 5000)) << "the cut name has no tooltip";
            }
            if (w == 1920 && name.size() < 10) {
                EXPECT_FALSE(cut) << "a short name is cut in the large window: " << drawn;
            }
        }
    }
}

// Direct's error in the sidebar's DMs tab wraps inside the sidebar at every window size, and so
// does the empty friends page's hint in the centre.
TEST_F(TextFit, DirectErrorAndFriendsHintWrapInsideTheirPanes) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--server-name", "Fixture Server"}));
    auto& c = h->app->config;
    c.show_sidebar = true;
    // A saved secret this account cannot unlock: Direct stays off with its reason, no network.
    c.direct_secret_locked = "sealed elsewhere";
    c.direct_secret.clear();
    c.direct_enabled = true;
    state().show_dms_tab_requested = true;
    const std::string why = "The saved Direct secret can't be unlocked on this account, so Direct mode is off";
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        keep("direct_error_" + size_name(w, hgt) + ".png");
        ASSERT_EQ(state().direct_error, why);
        ASSERT_TRUE(shown_now("##direct_error") && shown_now("##Sidebar"));
        const JevTestRect error = rect("##direct_error"), sidebar = rect("##Sidebar");
        EXPECT_LE(error.max_x, sidebar.max_x) << "the error runs past the sidebar";
        EXPECT_GE(error.min_x, sidebar.min_x);
        // Running with no contacts yet: that line wraps too.
        state().direct_error.clear();
        state().direct_status = "Connected";
        frames(2);
        keep("direct_no_contacts_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now("##direct_no_contacts"));
        EXPECT_LE(rect("##direct_no_contacts").max_x, rect("##Sidebar").max_x) << "the no-contacts line runs past the sidebar";
        state().direct_error = why;
        // The empty channel beside it wraps its hint in the centre pane, and so does the empty
        // friends page. (This world has no channels: its first page, asked for, never comes.)
        state().history_requested.erase(state().current_channel_id);
        state().history_loaded.insert(state().current_channel_id);
        frames(2);
        ASSERT_TRUE(shown_now("##empty_channel_hint") && shown_now("##Center"));
        EXPECT_LE(rect("##empty_channel_hint").max_x, rect("##Center").max_x) << "the empty channel's hint runs past its pane";
        state().dm_area_open = true;
        state().friends_view_open = true;
        state().current_dm_id = 0;
        frames(3);
        keep("friends_empty_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now("##friends_empty_hint") && shown_now("##Center"));
        EXPECT_LE(rect("##friends_empty_hint").max_x, rect("##Center").max_x) << "the friends hint runs past its pane";
        state().dm_area_open = false;
        state().friends_view_open = false;
        const float whole = ImGui::CalcTextSize(why.c_str()).x;
        if (whole > sidebar.max_x - sidebar.min_x) {
            EXPECT_GT(error.max_y - error.min_y, 1.5f * ImGui::GetTextLineHeight()) << "a long error is not wrapped";
        }
    }
}

TEST_F(TextFit, ServersOfOneNameShowTheirAddressesOnTheLoginScreen) {
    auto& history = h->app->config.server_history;
    history.clear();
    for (const uint16_t port : {7770, 7771}) {
        quarn::client::ServerHistoryEntry e;
        e.host = "127.0.0.1";
        e.port = port;
        e.name = "Demo Server of the Northern Valley";
        history.push_back(e);
    }
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        keep("servers_" + size_name(w, hgt) + ".png");
        for (const uint16_t port : {7770, 7771}) {
            const std::string address = "127.0.0.1:" + std::to_string(port);
            ASSERT_TRUE(shown_now("server name " + address));
            // "name... (address)", or the address alone where the name has no room left.
            const std::string tail = "(" + address + ")";
            bool found = shown_now("server text " + address);
            for (const auto& [label, frame] : seen.frame_of) {
                if (label.rfind("server text ", 0) != 0 || !shown_now(label)) continue;
                if (label.size() >= tail.size() && label.compare(label.size() - tail.size(), tail.size(), tail) == 0) found = true;
            }
            EXPECT_TRUE(found) << address << " is not readable in its row";
            const JevTestRect name = rect("server name " + address), row = rect("server row " + address);
            EXPECT_LE(name.max_x, row.max_x) << address;
            EXPECT_LE(row.max_x, static_cast<float>(w)) << address << ": the row runs off the window";
        }
    }
}

// The signed-out screen's logo, login window and Servers panel stand side by side inside the
// window at every size, none over another: in a narrow window the group moves off the centre,
// then the logo goes, then the panel narrows. "Connect to Server?" stays in the window when it shrinks.
TEST_F(TextFit, LoginScreenKeepsItsPartsInsideAtEveryWindowSize) {
    struct Box {
        bool shown = false;
        float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    };
    const auto box = [](const char* name) {
        Box b;
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        if (!w || !w->Active) return b;
        b = {true, w->Pos.x, w->Pos.x + w->Size.x, w->Pos.y, w->Pos.y + w->Size.y};
        return b;
    };
    const auto inside = [](const Box& b, int w, int hgt) { return b.min_x >= 0 && b.max_x <= w && b.min_y >= 0 && b.max_y <= hgt; };
    auto& history = h->app->config.server_history;
    for (const bool saved : {false, true}) {
        history.clear();
        if (saved) {
            quarn::client::ServerHistoryEntry e;
            e.host = "127.0.0.1";
            e.port = 7770;
            e.name = "Demo Server";
            history.push_back(e);
        }
        for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{800, 600}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
            SCOPED_TRACE(size_name(w, hgt) + (saved ? " with a saved server" : " with no saved server"));
            resize(w, hgt);
            keep("login_" + size_name(w, hgt) + (saved ? "_servers" : "") + ".png");
            const Box login = box("Login"), mark = box("##login_logo"), panel = box("Servers##side_panel");
            ASSERT_TRUE(login.shown);
            EXPECT_TRUE(inside(login, w, hgt)) << "the login window is cut at the window's edge";
            EXPECT_EQ(panel.shown, saved);
            if (panel.shown) {
                EXPECT_TRUE(inside(panel, w, hgt)) << "the Servers panel runs off the window: " << panel.min_x << ".." << panel.max_x;
                EXPECT_GE(panel.min_x, login.max_x) << "the Servers panel lies over the login window";
                EXPECT_GE(panel.max_x - panel.min_x, 160.0f) << "the Servers panel is too narrow to read";
            }
            // The logo is loaded on the first signed-out frame that shows it.
            if (h->app->ui->logo_texture == 0) continue;
            if (mark.shown) {
                EXPECT_TRUE(inside(mark, w, hgt)) << "the logo is cut at the window's edge: " << mark.min_x;
                EXPECT_LE(mark.max_x, login.min_x) << "the logo lies under the login window";
            }
            // Where everything fits, the login window keeps the middle; the logo goes only where
            // the window has no room for it beside the others.
            const float middle = static_cast<float>(w) / 2;
            if (w >= 1280) {
                EXPECT_TRUE(mark.shown);
                EXPECT_FLOAT_EQ((login.min_x + login.max_x) / 2, middle);
            }
            if (!saved) {
                EXPECT_TRUE(mark.shown) << "the logo is left out though there is room for it";
            }
        }
    }
    // Asked while the window is large, "Connect to Server?" follows the window down to its smallest.
    resize(1920, 1080);
    quarn::client::ConnectionInfo info;
    info.server_name = "Demo";
    info.host = "127.0.0.1";
    info.port = 7771;
    h->app->ui->login_window.show_import_confirm(info);
    frames(4);
    ASSERT_TRUE(box("Connect to Server?").shown);
    resize(640, 480);
    keep("login_connect_640x480.png");
    const Box ask = box("Connect to Server?");
    ASSERT_TRUE(ask.shown);
    EXPECT_TRUE(inside(ask, 640, 480)) << "\"Connect to Server?\" is left off the window's edge: " << ask.min_x << ".." << ask.max_x;
}

// Beside an open thread at the smallest window, a word too wide for what is left of a line after
// the sender's name goes whole to the next line rather than being cut between its letters, and
// the thread's title keeps left of its buttons (cut with "...", whole in a tooltip).
TEST_F(TextFit, NarrowPanesWrapBetweenWordsAndKeepTheThreadTitleBesideItsButtons) {
    // As the server's owner, who has the thread's Archive button beside Close.
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet", "--owner", "alice"}));
    quarn::ThreadDescriptor thread;
    ASSERT_NO_FATAL_FAILURE(open_general_thread(thread));
    const uint32_t channel = thread.channel_id;
    resize(640, 480);
    uint64_t next_id = 4400;
    // An hour apart, so that each row starts with the time and the name (no grouped follow-up).
    int64_t hours = 0;
    const auto post = [&](const std::string& text) {
        quarn::TextMessageBroadcast m;
        m.message_id = next_id++;
        m.channel_id = channel;
        m.sender_id = kBob;
        m.sender_name = "bob";
        m.content = text;
        m.timestamp = (static_cast<int64_t>(std::time(nullptr)) + 3600 * hours++) * 1000;
        feed(MessageType::TextMessageBroadcast, m);
        const std::string row = "##msg_" + std::to_string(m.message_id);
        EXPECT_TRUE(h->pump_until([&] { return shown_now(row); }, 10000)) << row << " is not drawn";
        frames(3);
        return row;
    };
    // The lines of a row as drawn, each left to right (spaces draw nothing).
    const auto lines_of = [&](const std::string& row) {
        // A glyph's quad starts at its own height within the line: lines are told apart by gaps.
        std::vector<jevtest::DrawnGlyph> glyphs = jevtest::glyphs_in(rect(row));
        std::stable_sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
        std::vector<std::vector<jevtest::DrawnGlyph>> split;
        for (const jevtest::DrawnGlyph& g : glyphs) {
            if (split.empty() || g.y > split.back().front().y + 0.6f * ImGui::GetTextLineHeight()) split.emplace_back();
            split.back().push_back(g);
        }
        std::vector<std::string> out;
        for (auto& line : split) {
            std::stable_sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
            out.push_back(jevtest::utf8_of(line));
        }
        return out;
    };
    // Where a row's lines start, where its text starts after the name, and how far lines reach.
    const std::string probe = post("Q");
    float line_x = 1e9f, text_x = -1;
    for (const jevtest::DrawnGlyph& g : jevtest::glyphs_in(rect(probe))) {
        line_x = std::min(line_x, g.x);
        if (g.codepoint == 'Q') text_x = g.x;
    }
    ASSERT_GT(text_x, 0) << "the probe's text is not drawn";
    const ImGuiStyle& style = ImGui::GetStyle();
    const float edge = rect("##message_scroll").max_x - style.ScrollbarSize - style.WindowPadding.x;
    // Wider than what is left after the name, narrower than a line.
    std::string word;
    for (int i = 0; ImGui::CalcTextSize(word.c_str()).x < (edge - text_x + edge - line_x) / 2; ++i) word += static_cast<char>('a' + i % 26);
    ASSERT_GT(ImGui::CalcTextSize(word.c_str()).x, edge - text_x) << "the pane is too wide for this test";
    const float line = edge - line_x;
    const std::string shown = post(word + " ends here");
    keep("wrap_beside_thread_640x480.png");
    const std::vector<std::string> lines = lines_of(shown);
    bool whole = false;
    for (const std::string& line : lines) whole = whole || line.find(word) != std::string::npos;
    EXPECT_TRUE(whole) << "\"" << word << "\" is cut between its letters: " << testing::PrintToString(lines);
    // A word wider than a whole line is still cut, and nothing is lost.
    std::string long_word;
    while (ImGui::CalcTextSize(long_word.c_str()).x < 2.5f * line) long_word += "xyz";
    std::string joined;
    for (const std::string& line : lines_of(post(long_word))) joined += line;
    EXPECT_NE(joined.find(long_word), std::string::npos) << "a word wider than the pane lost letters";

    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        keep("thread_title_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now("##thread_title") && shown_now("Close##thread_close"));
        const JevTestRect title = rect("##thread_title");
        float buttons = rect("Close##thread_close").min_x;
        if (shown_now("##thread_arch")) buttons = rect("##thread_arch").min_x;
        // Beside the buttons, or on the line under them in a narrow pane.
        if (title.min_y < rect("Close##thread_close").max_y) {
            EXPECT_LE(title.max_x, buttons) << "the thread's title runs under its buttons";
        }
        EXPECT_LE(title.max_x, rect("##thread_messages").max_x) << "the thread's title runs past its pane";
        if (ImGui::CalcTextSize(thread.name.c_str()).x > title.max_x - title.min_x + 1) {
            mouse = ImVec2((title.min_x + title.max_x) / 2, (title.min_y + title.max_y) / 2);
            frames(3);
            EXPECT_TRUE(shown_now("tooltip " + thread.name)) << "the cut title is not shown whole";
            mouse = ImVec2(-1000, -1000);
            frames(2);
        }
    }
}

// The administration overview's storage bar narrows in the smallest window, keeping its "Disk"
// inside the pane.
TEST_F(TextFit, AdminStorageBarKeepsItsWordInside) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet", "--owner", "alice"}));
    state().admin_view_open = true;
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##storage_disk") && shown_now("##Center"); }, 10000)) << "no storage bar";
        keep("admin_storage_" + size_name(w, hgt) + ".png");
        // The pane's content ends before its scroll bar.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float edge = rect("##Center").max_x - style.ScrollbarSize - style.WindowPadding.x;
        EXPECT_LE(rect("##storage_disk").max_x, edge + 0.5f) << "\"Disk\" runs past the pane";
        EXPECT_LE(rect("##storage_bar").max_x, rect("##storage_disk").min_x);
        // The health table above it wraps its values inside the pane, with the figures of a busy
        // server (held against the server's own answers, which come every few seconds).
        const auto busy = [&] {
            quarn::ServerHealthResponse& b = state().server_health;
            b.uptime_seconds = 3 * 86400 + 4 * 3600 + 5 * 60;
            b.online_users = 1234, b.connections = 5678, b.voice_users = 345, b.voice_channels = 67;
            b.messages_last_minute = 1234, b.messages_last_hour = 56789;
            b.bytes_in = 123'456'789'012, b.bytes_out = 987'654'321'098;
        };
        ASSERT_TRUE(h->pump_until(
            [&] {
                const bool shown = shown_now("##health Traffic (TCP)") && state().server_health.bytes_in == 123'456'789'012;
                if (state().server_health_time != 0) busy();
                return shown;
            },
            10000))
            << "no health table";
        keep("admin_health_" + size_name(w, hgt) + ".png");
        for (const char* line : {"##health Uptime", "##health Online", "##health In voice", "##health Messages",
                                 "##health Traffic (TCP)", "##health Media files"}) {
            ASSERT_TRUE(shown_now(line)) << line;
            EXPECT_LE(rect(line).max_x, edge + 0.5f) << line << " runs past the pane";
        }
    }
}

// The sidebar's tabs at every window size: none is narrowed below its label (ImGui then cuts the
// word and the DMs count lies over it); where the words do not fit, each tab shows its icon with
// its word in a tooltip.
TEST_F(TextFit, SidebarTabsKeepTheirLabelsAndCountWhole) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet", "--owner", "alice"}));
    h->app->config.show_sidebar = true;
    // Three friend requests wait: the DMs tab carries a count (the server's own friend list may
    // land after the sign-in, so they are put in at each size).
    const auto ask = [&] {
        std::erase_if(state().friends, [](const quarn::FriendInfo& f) { return f.user_id >= 801 && f.user_id <= 803; });
        for (const uint32_t id : {801u, 802u, 803u}) {
            quarn::FriendInfo f;
            f.user_id = id;
            f.username = "asker" + std::to_string(id);
            f.friend_state = quarn::client::friendship::kRequestReceived;
            state().friends.push_back(f);
        }
    };
    const auto sidebar_tabs = [&]() -> const ImGuiTabBar* {
        const JevTestRect side = rect("##Sidebar");
        ImGuiContext& g = *GImGui;
        for (int i = 0; i < g.TabBars.GetMapSize(); ++i) {
            const ImGuiTabBar* bar = g.TabBars.TryGetMapData(i);
            if (bar && bar->CurrFrameVisible == ImGui::GetFrameCount() && bar->BarRect.Min.x >= side.min_x &&
                bar->BarRect.Max.x <= side.max_x + 0.5f)
                return bar;
        }
        return nullptr;
    };
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{800, 600}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("Admin") && shown_now("###dms_tab"); }, 10000));
        ask();
        frames(3);
        keep("sidebar_tabs_" + size_name(w, hgt) + ".png");
        const ImGuiTabBar* bar = sidebar_tabs();
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->Tabs.Size, 3);
        for (const ImGuiTabItem& tab : bar->Tabs)
            EXPECT_GE(tab.Width + 0.5f, tab.ContentWidth) << "a tab is narrowed below its label, tab " << (&tab - bar->Tabs.Data);
        const bool icons = shown_now("sidebar tabs as icons");
        EXPECT_EQ(icons, w == 640) << "icons where the words fit, or words where they do not";
        if (!icons) continue;
        for (const char* word : {"Channels", "###dms_tab", "Admin"}) {
            const JevTestRect tab = rect(word);
            mouse = ImVec2((tab.min_x + tab.max_x) / 2, (tab.min_y + tab.max_y) / 2);
            const std::string tip = std::string("tooltip ") + (word[0] == '#' ? "DMs" : word);
            EXPECT_TRUE(h->pump_until([&] { return shown_now(tip); }, 5000)) << tip;
        }
        mouse = ImVec2(-1000, -1000);
        frames(2);
    }
}

// A voice room's row under the pointer: its name ends in "..." before the Join button instead of
// running under it, whole in a tooltip.
TEST_F(TextFit, VoiceRowNameEndsBeforeItsJoinButton) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    h->app->config.show_sidebar = true;
    const std::string row = "##vch9";  // "Gaming", a voice room with its own text
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        // The voice rooms come last: the wheel over the list brings them into view. The list may
        // still be filling (a channel's threads add a row above the rooms): the pointer follows the
        // row until it has held still under it for a frame, and that frame is the one read.
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##Sidebar"); }, 10000));
        const JevTestRect side = rect("##Sidebar");
        mouse = ImVec2((side.min_x + side.max_x) / 2, (side.min_y + side.max_y) / 2);
        JevTestRect aimed{};
        bool on_row = false;
        const bool held = h->pump_until(
            [&] {
                const JevTestRect r = rect(row);
                if (!shown_now(row) || r.max_y > side.max_y - 40) {
                    wheel = -3;
                    on_row = false;
                    return false;
                }
                const bool still = on_row && r.min_y == aimed.min_y && r.max_y == aimed.max_y;
                aimed = r;
                on_row = true;
                mouse = ImVec2(r.min_x + 12, (r.min_y + r.max_y) / 2);
                const JevTestRect join = rect("Join##vbtn");
                return still && shown_now("Join##vbtn") && join.min_y >= r.min_y && join.max_y <= r.max_y;
            },
            10000);
        wheel = 0;
        ASSERT_TRUE(held) << "no Join on the room's row under the pointer (the row is seen: " << shown_now(row) << ")";
        EXPECT_EQ(jevtest::glyphs_drawn_in(rect("Join##vbtn")), "Join") << "the name runs under Join";
        if (w == 640) {
            EXPECT_TRUE(shown_now("tooltip Gaming")) << "the cut name is not shown whole";
        }
        keep("voice_row_join_" + size_name(w, hgt) + ".png");
        mouse = ImVec2(-1000, -1000);
        frames(2);
    }
}

// The composers' placeholders in the smallest window with a thread open beside the channel:
// each is whole or ends in "..." inside its field (or, in a field narrower than "...", is not
// drawn), never cut between letters at the field's end.
TEST_F(TextFit, ComposerPlaceholdersEndInAnEllipsisWhereTheyAreCut) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    h->app->config.show_userlist = true;
    h->app->config.show_sidebar = true;
    state().navigate_channel(1, 0);
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(1) != 0; }, 10000));
    state().enter_thread(9001, 1);  // the demo's "Release planning"
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##input") && shown_now("##thread_input"); }, 10000))
            << "the channel's composer " << shown_now("##input") << ", the thread's " << shown_now("##thread_input");
        // A click on the thread's title takes the caret out of the composers: both show their
        // placeholders.
        click("##thread_title");
        mouse = ImVec2(-1000, -1000);
        frames(3);
        keep("placeholders_" + size_name(w, hgt) + ".png");
        for (const auto& [field, whole] : {std::pair{"##input", "Message#general"}, std::pair{"##thread_input", "Replyinthethread"}}) {
            const std::string drawn = jevtest::glyphs_left_to_right(rect(field));
            const bool cut = drawn.size() >= 3 && drawn.compare(drawn.size() - 3, 3, "...") == 0;
            EXPECT_TRUE(drawn.empty() || drawn == whole || (cut && std::string(whole).rfind(drawn.substr(0, drawn.size() - 3), 0) == 0))
                << field << " shows \"" << drawn << "\"";
            if (w == 1920) {
                EXPECT_EQ(drawn, whole) << field << " is cut in the large window";
            }
        }
    }
}

// In a voice room: the client's own audio is SDL's disk audio (silence in, the speakers to a file).
class TextFitVoice : public TextFit {
protected:
    void before_start() override {
        jevtest::write_file(h->dir + "/mic.raw", "");
        jevtest::use_disk_audio(h->dir + "/mic.raw", h->dir + "/speakers.raw");
    }
    void TearDown() override {
        TextFit::TearDown();
        unsetenv("SDL_AUDIODRIVER");
    }
};

// The voice panel in the smallest window's sidebar: the own row's "(you)", the session's time and
// the push-to-talk key keep inside it, cut with "..." where they must be.
TEST_F(TextFitVoice, VoicePanelLinesKeepInsideTheSidebar) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--voice"}));
    auto& config = h->app->config;
    config.notification_sounds = false;
    config.show_sidebar = true;
    config.voice_mode = quarn::client::talk::kPushToTalk;
    config.ptt_key = SDL_SCANCODE_RCTRL;
    quarn::client::ui::join_voice_channel(state(), *h->app->net, h->app->voice, 5);
    ASSERT_TRUE(h->pump_until([&] { return h->app->voice.running.load(); }, 15000)) << "voice did not start";
    state().voice_today_sessions = 1;
    state().voice_today_minutes = 24 * 60 + 24;
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("voice user alice") && shown_now("##voice_session"); }, 10000));
        frames(2);
        keep("voice_panel_" + size_name(w, hgt) + ".png");
        const float edge = rect("##VoicePanel").max_x;
        for (const char* label : {"voice user alice", "##voice_session", "talk mode"}) {
            ASSERT_TRUE(shown_now(label)) << label;
            EXPECT_LE(rect(label).max_x, edge + 0.5f) << label << " runs past the sidebar";
        }
    }
}

// In the narrowest sidebar the voice panel's timer keeps inside it and whole, from the first
// minutes to many hours: what it is goes to its tooltip where the words do not fit beside it.
TEST_F(TextFitVoice, VoiceTimerKeepsInsideTheNarrowestSidebar) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--voice"}));
    auto& config = h->app->config;
    config.notification_sounds = false;
    config.show_sidebar = true;
    quarn::client::ui::join_voice_channel(state(), *h->app->net, h->app->voice, 5);
    ASSERT_TRUE(h->pump_until([&] { return h->app->voice.running.load(); }, 15000)) << "voice did not start";
    const auto timer_label = [&] {
        for (const auto& [label, frame] : seen.frame_of)
            if (label.rfind("voice timer", 0) == 0 && shown_now(label)) return label;
        return std::string();
    };
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        config.sidebar_width = 0;  // the least the layout allows
        resize(w, hgt);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##VoicePanel") && !timer_label().empty(); }, 10000));
        for (const int64_t secs : {int64_t{9 * 60 + 30}, int64_t{10 * 60}, int64_t{38 * 60 + 48}, int64_t{59 * 60 + 59}, int64_t{3600},
                                   int64_t{23 * 3600 + 58 * 60}, int64_t{108 * 3600 + 48 * 60}}) {
            state().voice_session_start = std::chrono::system_clock::now() - std::chrono::seconds(secs);
            frames(3);
            const std::string label = timer_label();
            SCOPED_TRACE(size_name(w, hgt) + label);
            ASSERT_FALSE(label.empty());
            keep("voice_timer_" + size_name(w, hgt) + "_" + std::to_string(secs) + ".png");
            const JevTestRect panel = rect("##VoicePanel"), timer = rect(label);
            EXPECT_LE(panel.max_x - panel.min_x, 120 * quarn::client::ui_scale() + 0.5f) << "the sidebar is not at its least";
            EXPECT_LE(timer.max_x, panel.max_x + 0.5f) << "the timer runs past the sidebar";
            std::string whole = label.substr(11);
            whole.erase(std::remove(whole.begin(), whole.end(), ' '), whole.end());
            EXPECT_EQ(jevtest::glyphs_left_to_right(timer), whole) << "the timer is cut";
            for (const char* button : {"FX##voice", "Spatial##voice"}) {
                ASSERT_TRUE(shown_now(button)) << button;
                EXPECT_LE(rect(button).max_x, panel.max_x + 0.5f) << button << " runs past the sidebar";
            }
        }
    }
}

// The others' list in the voice panel, the whole panel's and the compact one's: a scroll bar
// only where its rows do not all fit.
TEST_F(TextFitVoice, VoiceOthersListShowsAScrollBarOnlyWhereItScrolls) {
    // The demo's channels leave the panel the room of the compact one at 1280x720.
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet", "--voice"}));
    auto& config = h->app->config;
    config.notification_sounds = false;
    config.show_sidebar = true;
    const uint32_t room = 10;  // Music, where nobody else comes and goes
    // Muted, so that the server's last list of the room (its answer to the state the client
    // sends once voice runs) tells itself from the first; the test's own list comes after it.
    h->app->voice.set_muted(true);
    quarn::client::ui::join_voice_channel(state(), *h->app->net, h->app->voice, room);
    ASSERT_TRUE(h->pump_until(
        [&] {
            const auto it = state().voice_users.find(room);
            return h->app->voice.running.load() && shown_now("voice user alice") && it != state().voice_users.end() &&
                   std::any_of(it->second.begin(), it->second.end(),
                               [&](const auto& u) { return u.user_id == state().own_user_id && u.muted; });
        },
        15000));
    const auto others_list = [&]() -> const ImGuiWindow* {
        for (const ImGuiWindow* win : GImGui->Windows)
            if (win->WasActive && std::string(win->Name).find("##voice_users") != std::string::npos) return win;
        return nullptr;
    };
    const char* const names[] = {"bob", "carol", "dave"};
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
        resize(w, hgt);
        std::map<size_t, bool> settled;  // others: the bar shown once the list has settled
        for (const size_t others : {size_t{1}, size_t{3}}) {
            SCOPED_TRACE(size_name(w, hgt) + " " + std::to_string(others) + " others");
            std::vector<quarn::client::AppState::VoiceUser> users = {{state().own_user_id, state().own_username}};
            for (size_t i = 0; i < others; ++i) users.push_back({static_cast<uint32_t>(900 + i), names[i]});
            state().voice_users[room] = users;
            ASSERT_TRUE(h->pump_until([&] { return shown_now("voice user bob") && others_list(); }, 5000));
            frames(3);
            keep("voice_others_" + size_name(w, hgt) + "_" + std::to_string(others) + ".png");
            const ImGuiWindow* list = others_list();
            ASSERT_NE(list, nullptr);
            const bool fits = list->ContentSize.y <= list->InnerRect.GetHeight() + 0.5f;
            EXPECT_EQ(list->ScrollbarY, !fits) << "content " << list->ContentSize.y << " in " << list->InnerRect.GetHeight();
            settled[others] = list->ScrollbarY;
            if (others == 1) {
                EXPECT_TRUE(fits) << "one other's row does not fit its list";
            }
        }
        // From three others to one and back: the first frame after each has its bar right.
        for (const size_t users : {size_t{2}, size_t{4}}) {
            state().voice_users[room].resize(users);
            for (size_t i = 1; i < users; ++i) state().voice_users[room][i] = {static_cast<uint32_t>(900 + i), names[i - 1]};
            frames(1);
            const ImGuiWindow* list = others_list();
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->ScrollbarY, settled[users - 1]) << size_name(w, hgt) << " " << users - 1 << " others, a frame after";
        }
    }
}

// The channel header's topic keeps inside the centre pane: cut with "..." and whole in a tooltip
// where the pane is narrow (the demo's #general at 800x600).
TEST_F(TextFit, ChannelTopicKeepsInsideTheHeader) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    state().navigate_channel(1, 0);
    const std::string whole = " \xE2\x80\x94 Say hello, share what you are working on";
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        // The channel's topic comes with the channel list, which may land after the sign-in.
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##header_topic") && shown_now("##Center"); }, 10000));
        frames(2);
        keep("topic_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now("##header_topic") && shown_now("##Center"));
        const JevTestRect topic = rect("##header_topic");
        EXPECT_LE(topic.max_x, rect("##Center").max_x) << "the topic runs past the centre pane";
        if (ImGui::CalcTextSize(whole.c_str()).x > topic.max_x - topic.min_x + 1) {
            mouse = ImVec2((topic.min_x + topic.max_x) / 2, (topic.min_y + topic.max_y) / 2);
            frames(3);
            EXPECT_TRUE(shown_now("tooltip " + whole)) << "the cut topic is not shown whole";
            mouse = ImVec2(-1000, -1000);
            frames(2);
        }
    }
}

// A reply's quoted line keeps inside the message pane: cut with "..." and whole in a tooltip
// where the pane is narrow, whole where there is room.
TEST_F(TextFit, QuotedLineOfAReplyKeepsInsideThePane) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    h->app->config.show_sidebar = true;
    h->app->config.show_userlist = true;
    const uint32_t channel = 1;
    state().navigate_channel(channel, 0);
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(channel) != 0; }, 10000));
    quarn::PostRef ref;
    ref.message_id = 4242;
    ref.author_id = kBob;
    ref.author_name = "bartholomew_of_the_hills";
    ref.excerpt = "the ferry leaves at seven, bring the maps and the long rope for the boat";
    quarn::TextMessageBroadcast m;
    m.message_id = 4300;
    m.channel_id = channel;
    m.sender_id = kBob;
    m.sender_name = "bob";
    m.content = ">>4242 on my way";
    m.timestamp = static_cast<int64_t>(std::time(nullptr)) * 1000;
    m.post_refs = {ref};
    feed(MessageType::TextMessageBroadcast, m);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##msg_4300"); }, 10000)) << "the reply is not drawn";
    const std::string whole = "@" + ref.author_name + " \"" + ref.excerpt + "\"";
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        frames(4);
        keep("reply_line_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now("##msg_4300") && shown_now("##message_scroll"));
        std::string label;
        for (const auto& [l, frame] : seen.frame_of)
            if (l.rfind("ref line @bartho", 0) == 0 && shown_now(l)) label = l;
        ASSERT_FALSE(label.empty()) << "the quoted line is not drawn";
        const JevTestRect line = rect(label), pane = rect("##message_scroll");
        EXPECT_LE(line.max_x, pane.max_x) << "the quoted line runs past the message pane";
        EXPECT_GE(line.min_x, pane.min_x);
        if (ImGui::CalcTextSize(("  | " + whole).c_str()).x < pane.max_x - line.min_x - 40) {
            EXPECT_EQ(label, "ref line " + whole) << "cut though it fits";
            continue;
        }
        EXPECT_EQ(label.substr(label.size() - 3), "...") << label;
        mouse = ImVec2((line.min_x + line.max_x) / 2, (line.min_y + line.max_y) / 2);
        frames(3);
        keep("reply_line_tooltip_" + size_name(w, hgt) + ".png");
        EXPECT_TRUE(shown_now("tooltip " + whole)) << "the cut line is not shown whole";
        mouse = ImVec2(-1000, -1000);
        frames(2);
    }
}

// The composer's pane fits its content in a text, a media and a forum channel (no scrollbar);
// in the forum, its line beside "New post..." and a message's thread link end in "..." where the
// pane is narrow; a search result's time goes to the next line rather than under the pane's edge.
TEST_F(TextFit, ComposerForumLineThreadLinkAndResultTimesKeepInside) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    h->app->config.show_sidebar = true;
    h->app->config.show_userlist = true;
    const auto composer_scrolls = [] {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::string(w->Name).find("/##Input_") != std::string::npos) return w->ScrollbarY;
        ADD_FAILURE() << "no composer pane";
        return false;
    };
    const auto text_end = [&](const std::string& label) {
        return rect(label).min_x + ImGui::CalcTextSize(label.substr(label.find(' ', 7) + 1).c_str()).x;
    };
    quarn::MessageSearchResponse found;
    found.query = "icons";
    for (uint64_t i = 0; i < 3; ++i) {
        quarn::TextMessageBroadcast m;
        m.message_id = 1000200 + i;
        m.channel_id = 1;
        m.sender_name = "jonas";
        m.content = "New icons are in the shared folder.";
        m.timestamp = static_cast<int64_t>(std::time(nullptr)) * 1000;
        found.results.push_back(m);
    }
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        for (const uint32_t channel : {1u, 5u, 6u}) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            state().navigate_channel(channel, 0);
            ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(channel) != 0; }, 10000));
            frames(4);
            EXPECT_FALSE(composer_scrolls()) << "the composer's pane is shorter than what it holds";
        }
        // The forum: its line and the link of a thread started from a message.
        std::string link;
        ASSERT_TRUE(h->pump_until([&] {
            for (const auto& [label, frame] : seen.frame_of)
                if (label.rfind("thread link -> Thread: Keyboard", 0) == 0 && shown_now(label)) link = label;
            return !link.empty();
        }, 10000)) << "the thread link is not drawn";
        keep("forum_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now("##forum_label") && shown_now("##Input") && shown_now("##message_scroll"));
        EXPECT_LE(rect("##forum_label").max_x, rect("##Input").max_x) << "the forum's line runs past the composer";
        EXPECT_LE(text_end(link), rect("##message_scroll").max_x) << "the thread link runs past the messages: " << link;
        if (w == 800) {
            EXPECT_EQ(link.substr(link.size() - 3), "...") << link;
        }
        // The forum's threads in the sidebar.
        state().expanded_thread_channels.insert(6);
        frames(3);
        std::string row;
        for (const auto& [label, frame] : seen.frame_of)
            if (label.rfind("thread row   Keyboard", 0) == 0 && shown_now(label)) row = label;
        ASSERT_FALSE(row.empty()) << "the thread's row is not drawn in the sidebar";
        EXPECT_LE(rect(row).min_x + ImGui::CalcTextSize(row.substr(10).c_str()).x, rect("##Sidebar").max_x)
            << "the thread's name runs past the sidebar: " << row;
        // Search results in the right pane.
        feed(MessageType::MessageSearchResponse, found);
        state().right_panel_tab = right_tab::kSearch;
        state().right_panel_tab_requested = true;
        frames(4);
        keep("search_" + size_name(w, hgt) + ".png");
        const float edge = rect("##UserList").max_x - ImGui::GetStyle().ScrollbarSize;
        for (const auto& m : found.results) {
            const std::string time = "##time_" + std::to_string(m.message_id);
            ASSERT_TRUE(shown_now(time)) << time;
            EXPECT_LE(rect(time).max_x, edge) << "a result's time runs past the pane";
        }
        state().right_panel_tab = right_tab::kMembers;
        state().right_panel_tab_requested = true;
    }
}

// Scrolled to their end, the sidebar's DM list and the right pane's thread list show their last
// row whole inside their box, at the small and the default window size.
TEST_F(TextFit, DmAndThreadListsShowTheirLastRowWhole) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--server-name", "Fixture Server"}));
    auto& s = state();
    h->app->config.show_sidebar = true;
    h->app->config.show_userlist = true;
    std::vector<quarn::DmConversationDescriptor> dms;
    for (uint32_t i = 0; i < 40; ++i) {
        quarn::DmConversationDescriptor c;
        c.conversation_id = 600 + i;
        c.participant_ids = {s.own_user_id, 9000 + i};
        c.participant_names = {s.own_username, "friend" + std::to_string(i)};
        dms.push_back(c);
    }
    const std::vector<quarn::ThreadDescriptor> threads = make_threads(40, s.current_channel_id, 40);
    const std::string last_dm = "##dm" + std::to_string(dms.back().conversation_id);
    const std::string last_thread = "thread replies " + threads.back().name;
    const auto scroll_to_end = [&](const std::string& box) {
        const JevTestRect r = rect(box);
        mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        for (int i = 0; i < 80; ++i) {
            wheel = -1;
            frames(1);
        }
        frames(3);
        mouse = ImVec2(-1000, -1000);
        frames(2);
    };
    for (const auto& [w, hgt] : {std::pair<int, int>{800, 600}, std::pair<int, int>{1280, 720}}) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        s.dm_conversations = dms;
        s.show_dms_tab_requested = true;
        frames(4);
        ASSERT_TRUE(shown_now("##dm_list"));
        scroll_to_end("##dm_list");
        keep("dm_list_end_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now(last_dm)) << "the last conversation is not reached";
        EXPECT_LE(rect(last_dm).max_y, rect("##dm_list").max_y) << "the last conversation's row is cut";

        s.threads[s.current_channel_id] = threads;
        s.show_channels_tab_requested = true;
        s.right_panel_tab = right_tab::kThreads;
        s.right_panel_tab_requested = true;
        frames(4);
        ASSERT_TRUE(shown_now("##UserList") && shown_now("Threads"));
        scroll_to_end("##UserList");
        keep("thread_list_end_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now(last_thread)) << "the last thread is not reached";
        EXPECT_LE(rect(last_thread).max_y, rect("##UserList").max_y) << "the last thread's line is cut";
    }
}

// The right pane's tab bar stays in place while a long thread list scrolls under it, and the
// list draws only the rows in view.
TEST_F(TextFit, RightPaneTabsStayWhileTheThreadListScrolls) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--server-name", "Fixture Server"}));
    auto& s = state();
    h->app->config.show_userlist = true;
    const std::vector<quarn::ThreadDescriptor> threads = make_threads(300, s.current_channel_id, 290);
    const std::string last = "thread replies " + threads.back().name;
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        s.threads[s.current_channel_id] = threads;
        s.right_panel_tab = right_tab::kThreads;
        s.right_panel_tab_requested = true;
        frames(4);
        ASSERT_TRUE(shown_now("##UserList") && shown_now("Threads") && shown_now("Members"));
        const JevTestRect pane = rect("##UserList"), tab = rect("Threads");
        const JevTestRect box = rect("##UserList");
        mouse = ImVec2((box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2);
        const auto at_end = [&] { return shown_now(last) && rect(last).max_y <= pane.max_y; };
        for (int i = 0; i < 400 && !at_end(); ++i) {
            wheel = -3;
            frames(1);
        }
        frames(3);
        mouse = ImVec2(-1000, -1000);
        frames(2);
        keep("thread_tabs_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now(last)) << "the last thread is not reached";
        ASSERT_TRUE(shown_now("Threads") && shown_now("Members"));
        EXPECT_EQ(rect("Threads").min_y, tab.min_y) << "the tab bar scrolled away with the list";
        EXPECT_EQ(rect("Threads").min_x, tab.min_x);
        EXPECT_GE(rect("Threads").min_y, pane.min_y);
        EXPECT_LE(rect(last).max_y, pane.max_y) << "the last thread's line is cut";
        EXPECT_TRUE(shown_now("ARCHIVED"));
        int drawn = 0;
        for (const auto& [label, frame] : seen.frame_of)
            drawn += label.rfind("thread replies ", 0) == 0 && shown_now(label);
        EXPECT_LT(drawn, 60) << "the list draws rows out of view";
        // Back at the top, the first thread is drawn again.
        mouse = ImVec2((box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2);
        for (int i = 0; i < 400 && !shown_now("thread replies Thread number 0"); ++i) {
            wheel = 3;
            frames(1);
        }
        mouse = ImVec2(-1000, -1000);
        frames(2);
        EXPECT_TRUE(shown_now("thread replies Thread number 0"));
    }
}

// A thread made after others were archived comes at the list's end; it is listed with the
// active ones, above the archived.
TEST_F(TextFit, AThreadMadeAfterArchivedOnesIsListedAsActive) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--server-name", "Fixture Server"}));
    auto& s = state();
    h->app->config.show_userlist = true;
    std::vector<quarn::ThreadDescriptor> threads = make_threads(3, s.current_channel_id, 1);
    threads[2].is_archived = false;  // "Thread number 2", the newest, is active
    s.threads[s.current_channel_id] = threads;
    s.right_panel_tab = right_tab::kThreads;
    s.right_panel_tab_requested = true;
    frames(4);
    ASSERT_TRUE(shown_now("ARCHIVED") && shown_now("Thread number 2") && shown_now("Thread number 1"));
    EXPECT_LT(rect("Thread number 2").max_y, rect("ARCHIVED").min_y) << "the new active thread is filed as archived";
    EXPECT_LT(rect("Thread number 0").max_y, rect("ARCHIVED").min_y);
    EXPECT_GT(rect("Thread number 1").min_y, rect("ARCHIVED").max_y);
}

// An open thread with no replies says so once its first page has come, not while it is on its
// way beside "Loading older messages..."; in the smallest window the line wraps inside the pane.
TEST_F(TextFit, AnEmptyThreadSaysSoOnlyOnceItsFirstPageCameAndWrapsInANarrowPane) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    auto& s = state();
    const uint32_t channel = s.current_channel_id;
    s.threads[channel] = make_threads(1, channel, 1);
    constexpr uint64_t kThread = 700;
    resize(640, 480);
    s.enter_thread(kThread, channel);
    // As if its first page were asked for and not yet answered.
    s.thread_history_loaded.insert(kThread);
    s.thread_history_in_flight.insert(kThread);
    frames(3);
    ASSERT_TRUE(shown_now("thread Loading older messages..."));
    EXPECT_FALSE(shown_now("thread No replies")) << "no replies, said while the first page is on its way";
    s.thread_history_in_flight.erase(kThread);
    frames(3);
    ASSERT_TRUE(shown_now("thread No replies"));
    const JevTestRect line = rect("thread No replies"), pane = rect("##thread_messages");
    EXPECT_LE(line.max_x, pane.max_x) << "the line runs out of the pane";
    EXPECT_EQ(jevtest::glyphs_drawn_in(line), "Norepliesyet.Starttheconversation!");
    keep("thread_no_replies_640x480.png");
}

// A row of the login screen's server list with its count of users online and a status line:
// the name gives way to the count or the count to the name's address, and a status line too long for the row ends in "..." with the
// whole line in a tooltip.
TEST_F(TextFit, LoginServerRowsKeepTheirCountAndStatusLineInside) {
    auto& history = h->app->config.server_history;
    history.clear();
    quarn::client::ServerHistoryEntry e;
    e.host = "127.0.0.1";
    e.port = 7772;
    e.name = "1";
    e.last = static_cast<long long>(std::time(nullptr)) - 52 * 60;
    history.push_back(e);
    e.port = 7773;
    e.name = "Demo Server of the Northern Valley";
    history.push_back(e);
    const std::string detail = "fixture server for the window tests, answering every request it knows";
    // The prober's answers would replace the figures between frames.
    const auto step_online = [&](int n) {
        for (int i = 0; i < n; ++i) {
            for (auto& entry : history) {
                entry.status = 1;
                entry.users_online = entry.port == 7772 ? 0 : 1234;
                entry.user_limit = entry.port == 7772 ? 0 : 5000;
                entry.detail = detail;
            }
            h->app->step();
        }
    };
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        SDL_SetWindowSize(h->app->window, w, hgt);
        step_online(4);
        keep("server_rows_" + size_name(w, hgt) + ".png");
        for (const uint16_t port : {7772, 7773}) {
            const std::string address = "127.0.0.1:" + std::to_string(port);
            SCOPED_TRACE(address);
            ASSERT_TRUE(shown_now("server row " + address) && shown_now("server count " + address) &&
                        shown_now("server detail " + address));
            const JevTestRect row = rect("server row " + address), name = rect("server name " + address),
                              count = rect("server count " + address), line = rect("server detail " + address);
            if (count.min_y < name.max_y) {
                EXPECT_LE(name.max_x, count.min_x) << "the name runs under the count";
            }
            EXPECT_LE(count.max_x, row.max_x) << "the count is cut at the row's edge";
            EXPECT_LE(line.max_x, row.max_x) << "the status line is cut at the row's edge";
            EXPECT_GE(line.min_x, row.min_x);
        }
        // A cut line ends in "..." and shows whole while hovered.
        quarn::client::ServerHistoryEntry first = history.front();
        const std::string whole = quarn::client::server_row_detail(first, static_cast<long long>(std::time(nullptr)));
        const JevTestRect row = rect("server row 127.0.0.1:7772"), line = rect("server detail 127.0.0.1:7772");
        if (ImGui::CalcTextSize(whole.c_str()).x > row.max_x - row.min_x) {
            mouse = ImVec2((line.min_x + line.max_x) / 2, (line.min_y + line.max_y) / 2);
            step_online(3);
            EXPECT_TRUE(shown_now("tooltip " + whole)) << "the whole status line is not in a tooltip";
            mouse = ImVec2(-1000, -1000);
        }
    }
}

}  // namespace

namespace {

// Signed in, the server browser names the live session's server whole beside its count, or
// with the count on the second line, and says "Connected" there instead of when it was last used.
TEST_F(TextFit, TheServerBrowserShowsTheLiveServerWholeAndConnected) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--server-name", "Demo Server"}));
    auto& config = h->app->config;
    auto& history = config.server_history;
    history.clear();
    quarn::client::ServerHistoryEntry e;
    e.host = config.server_host;
    e.port = config.server_port;
    e.name = "Demo Server";
    e.last = static_cast<long long>(std::time(nullptr)) - 31 * 60;
    history.push_back(e);
    e.host = "127.0.0.2";
    e.name = "Another Server";
    history.push_back(e);
    const std::string live = history[0].address(), other = history[1].address();
    // The prober's answers would replace the figures between frames.
    const auto step_online = [&](int n) {
        for (int i = 0; i < n; ++i) {
            for (auto& entry : history) {
                entry.status = 1;
                entry.users_online = 12;
                entry.user_limit = 100;
            }
            h->app->step();
        }
    };
    for (const auto& [w, hgt] : kSizes) {
        SCOPED_TRACE(size_name(w, hgt));
        SDL_SetWindowSize(h->app->window, w, hgt);
        state().server_browser_open = true;
        step_online(4);
        keep("browser_connected_" + size_name(w, hgt) + ".png");
        ASSERT_TRUE(shown_now("server row " + live));
        EXPECT_TRUE(shown_now("server text Demo Server (" + live + ")")) << "the live server's name is cut";
        EXPECT_TRUE(shown_now("server line Connected")) << "the live server's row does not say it is connected";
        EXPECT_TRUE(shown_now("server line Last: 31m ago")) << "the other server lost its last use";
        const JevTestRect row = rect("server row " + live), count = rect("server count " + live);
        EXPECT_LE(count.max_x, row.max_x) << "the count is cut at the row's edge";
        EXPECT_TRUE(shown_now("server text Another Server (" + other + ")"));
        state().server_browser_open = false;
        step_online(2);
    }
}

}  // namespace

namespace {

// Every labelled item of a frame with the visible width of the window it is drawn in: a label
// that starts inside its window and runs past its right edge is cut without an ellipsis.
struct CutLabels {
    struct Item {
        JevTestRect rect;
        float clip_min = 0, clip_max = 0;
        std::string window;
        int frame = 0;
    };
    std::map<uint32_t, JevTestRect> rects;
    std::map<std::string, Item> items;
    JevTestHooks hooks;
    void install() {
        hooks.on_item_add = [](void* u, uint32_t id, const JevTestRect& r) { static_cast<CutLabels*>(u)->rects[id] = r; };
        hooks.on_item_info = [](void* u, uint32_t id, const char* label, int32_t, const char* window) {
            auto* self = static_cast<CutLabels*>(u);
            Item& item = self->items[label];
            item.rect = self->rects[id];
            item.window = window;
            item.frame = ImGui::GetFrameCount();
            const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
            // A window that scrolls sideways shows the rest of a wide item by scrolling.
            const bool scrolls = w && w->ScrollMax.x > 0;
            item.clip_min = w && !scrolls ? w->ClipRect.Min.x : -1e9f;
            item.clip_max = w && !scrolls ? w->ClipRect.Max.x : 1e9f;
        };
        hooks.user_data = this;
        jev_set_test_hooks(&hooks);
    }
    // "label in window: a..b past c" for each item of the frame just built that is cut.
    std::vector<std::string> cut_now() const {
        std::vector<std::string> out;
        for (const auto& [label, item] : items) {
            if (item.frame != ImGui::GetFrameCount()) continue;
            // Drawn on the foreground outside any window (the toasts): the library's hidden
            // fallback window is current then, and its clip is not theirs.
            if (item.window == "Debug##Default") continue;
            const JevTestRect& r = item.rect;
            if (r.max_x - r.min_x < 1 || r.max_y - r.min_y < 1) continue;
            // A selectable's box reaches half the item spacing past the text it holds.
            const float slack = ImGui::GetStyle().ItemSpacing.x / 2 + 1;
            if (r.min_x < item.clip_max - 1 && r.max_x > item.clip_max + slack)
                out.push_back(label + " in " + item.window + ": " + std::to_string(r.min_x) + ".." + std::to_string(r.max_x) +
                              " past " + std::to_string(item.clip_max));
        }
        return out;
    }
};

}  // namespace

// The main views at the smallest window sizes: nothing labelled starts inside its pane and runs
// out of it. The screenshots are for a look at what the hooks cannot tell (plain text).
TEST_F(TextFit, MainViewsKeepTheirLabelsInsideAtSmallWindowSizes) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(1) > 0; }, 15000));
    h->app->config.show_userlist = true;
    h->app->config.show_sidebar = true;
    seen.uninstall();
    CutLabels labels;
    labels.install();
    const auto reset = [&] {
        state().friends_view_open = state().admin_view_open = state().dm_area_open = false;
        state().current_dm_id = 0;
        state().open_thread_id = 0;
        state().show_channels_tab_requested = true;
        h->app->ui->settings_open = false;
    };
    struct View {
        const char* name;
        std::function<void()> set;
    } views[] = {
        {"main", [] {}},
        {"friends", [&] { state().dm_area_open = state().friends_view_open = true; }},
        {"admin", [&] { state().admin_view_open = true; }},
        {"thread", [&] { state().open_thread_id = 77, state().open_thread_channel_id = 1; }},
        {"dms", [&] { state().show_dms_tab_requested = true; }},
    };
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{800, 600}}) {
        resize(w, hgt);
        for (const View& v : views) {
            SCOPED_TRACE(std::string(v.name) + " " + size_name(w, hgt));
            reset();
            v.set();
            frames(4);
            keep(std::string("small_") + v.name + "_" + size_name(w, hgt) + ".png");
            const std::vector<std::string> cut = labels.cut_now();
            EXPECT_TRUE(cut.empty()) << testing::PrintToString(cut);
            // The sidebar's words end in "..." where they do not fit, and end before its edge.
            const auto& items = labels.items;
            const auto sidebar = items.find("##Sidebar");
            ASSERT_NE(sidebar, items.end());
            int rows = 0;
            for (const auto& [label, item] : items) {
                if (item.frame != ImGui::GetFrameCount()) continue;
                const bool header = label == "TEXT CHANNELS" || label == "VOICE CHANNELS";
                if (!header && label.rfind("channel row", 0) != 0) continue;
                ++rows;
                const float slack = header ? 0.5f : ImGui::GetStyle().ItemSpacing.x / 2 + 0.5f;  // a row's box, as above
                EXPECT_LE(item.rect.max_x, item.clip_max + slack) << label << " runs past the sidebar";
                if (!header) continue;
                const auto plus = items.find(label[0] == 'T' ? "+##text" : "+##voice");
                ASSERT_NE(plus, items.end());
                EXPECT_LE(item.rect.max_x, plus->second.rect.min_x) << label << " runs under its +";
                EXPECT_LE(plus->second.rect.max_x, item.clip_max + 0.5f) << "the + of " << label << " is cut";
            }
            if (std::string(v.name) == "dms") {
                // The conversations' names end in "..." before the sidebar's edge, and the hint
                // beside Direct's switch wraps inside it.
                int dms = 0;
                for (const auto& [label, item] : items) {
                    if (item.frame != ImGui::GetFrameCount() || label.rfind("dm row ", 0) != 0) continue;
                    ++dms;
                    EXPECT_LE(item.rect.min_x + ImGui::CalcTextSize(label.substr(7).c_str()).x, item.clip_max + 0.5f)
                        << label << " runs past the sidebar";
                }
                EXPECT_GE(dms, 2) << "the conversations are not seen";
                const auto hint = items.find("##direct_off_hint");
                ASSERT_TRUE(hint != items.end() && hint->second.frame == ImGui::GetFrameCount());
                EXPECT_LE(hint->second.rect.max_x, hint->second.clip_max + 0.5f) << "Direct's hint runs past the sidebar";
                continue;
            }
            EXPECT_GE(rows, 6) << "the channel rows are not seen";
            // Beside an open thread the channel keeps lines a few words wide.
            if (std::string(v.name) == "thread") {
                const auto messages = items.find("##Messages");
                ASSERT_TRUE(messages != items.end() && messages->second.frame == ImGui::GetFrameCount());
                EXPECT_GE(messages->second.rect.max_x - messages->second.rect.min_x, 140.0f) << "the channel is squeezed by the thread";
            }
        }
        for (int page = 0; page < quarn::client::kSettingsPageCount; ++page) {
            if (!quarn::client::settings_page_visible(page, state())) continue;
            SCOPED_TRACE(std::string("settings page ") + quarn::client::kPageTitles[page] + " " + size_name(w, hgt));
            reset();
            state().settings_request = quarn::client::AppState::SettingsRequest{};
            frames(1);
            h->app->ui->settings_window.page = page;
            frames(4);
            keep("small_settings_" + std::to_string(page) + "_" + size_name(w, hgt) + ".png");
            const std::vector<std::string> cut = labels.cut_now();
            EXPECT_TRUE(cut.empty()) << testing::PrintToString(cut);
        }
        reset();
    }
    jev_set_test_hooks(nullptr);
}

// Beside an open thread the channel keeps a readable column at every window size: in a small
// window the thread takes a bounded share and the right pane makes way for it, still one key
// (or a search) away, and then the thread makes way for the pane. The right pane's tabs show
// their words whole, or their icons with the words in tooltips, and the chosen tab stays.
TEST_F(TextFit, BesideAThreadTheChannelKeepsItsColumnAndTheRightTabsTheirWords) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    quarn::ThreadDescriptor thread;
    ASSERT_NO_FATAL_FAILURE(open_general_thread(thread));
    const uint32_t channel = thread.channel_id;
    const float s = quarn::client::ui_scale();
    const float column = 260 * s;  // the channel's least width beside a thread
    const quarn::client::ClientConfig& config = h->app->config;
    const auto key = [&](int bind) {
        jevtest::push_key(static_cast<SDL_Scancode>(bind & 0xFFFF), KMOD_LCTRL | KMOD_LSHIFT);
        frames(4);
    };
    const auto width = [&](const char* label) { return rect(label).max_x - rect(label).min_x; };
    const auto channel_keeps_its_column = [&] {
        ASSERT_TRUE(shown_now("##Messages") && shown_now("##Input"));
        EXPECT_GE(width("##Messages") + 0.5f, column) << "the channel's messages are squeezed";
        EXPECT_GE(width("##Input") + 0.5f, column) << "the channel's composer is squeezed";
    };
    // The right pane's tabs: each whole, words where they fit and icons with tooltips where not.
    const auto tabs_fit = [&](bool icons_expected) {
        ASSERT_TRUE(shown_now("##UserList") && shown_now("Members"));
        const JevTestRect pane = rect("##UserList");
        const ImGuiTabBar* bar = nullptr;
        ImGuiContext& g = *GImGui;
        for (int i = 0; i < g.TabBars.GetMapSize(); ++i) {
            const ImGuiTabBar* b = g.TabBars.TryGetMapData(i);
            if (b && b->CurrFrameVisible == ImGui::GetFrameCount() && b->BarRect.Min.x >= pane.min_x && b->BarRect.Max.x <= pane.max_x + 0.5f)
                bar = b;
        }
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->Tabs.Size, 4);
        for (const ImGuiTabItem& tab : bar->Tabs)
            EXPECT_GE(tab.Width + 0.5f, tab.ContentWidth) << "a tab is narrowed below its label, tab " << (&tab - bar->Tabs.Data);
        const bool icons = shown_now("right tabs as icons");
        EXPECT_EQ(icons, icons_expected) << "icons where the words fit, or words where they do not";
        for (const char* word : {"Members", "Pins", "Threads", "Search"}) {
            const JevTestRect tab = rect(word);
            EXPECT_LE(tab.max_x, pane.max_x + 0.5f) << word << " runs past the pane";
            if (!icons) continue;
            mouse = ImVec2((tab.min_x + tab.max_x) / 2, (tab.min_y + tab.max_y) / 2);
            EXPECT_TRUE(h->pump_until([&] { return shown_now(std::string("tooltip ") + word); }, 5000)) << word << " has no tooltip";
        }
        mouse = ImVec2(-1000, -1000);
        frames(2);
    };

    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{800, 600}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(size_name(w, hgt));
        resize(w, hgt);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##ThreadView"); }, 5000)) << "the thread is not shown";
        keep("beside_thread_" + size_name(w, hgt) + ".png");
        channel_keeps_its_column();
        EXPECT_GE(width("##ThreadView") + 0.5f, 200 * s) << "the thread is squeezed";
        EXPECT_LE(rect("##ThreadView").max_x, w + 0.5f);
        if (w >= 1280) {
            // Large windows keep the layout's own widths.
            ASSERT_TRUE(shown_now("##UserList")) << "the member list gave way in a large window";
            EXPECT_NEAR(width("##ThreadView"), config.thread_pane_width, 1.0f);
            EXPECT_NEAR(width("##UserList"), config.userlist_width, 1.0f);
            tabs_fit(false);
            continue;
        }
        if (!shown_now("##UserList")) {
            // The right pane made way for the thread: its strip brings it back over the
            // thread, and the thread's strip gives the thread back.
            ASSERT_TRUE(shown_now("##RightPaneStrip")) << "nothing brings the member list back";
            click("##RightPaneStrip");
            frames(2);
            keep("right_pane_over_thread_" + size_name(w, hgt) + ".png");
            EXPECT_FALSE(shown_now("##ThreadView")) << "the thread stays beside the right pane";
            channel_keeps_its_column();
            tabs_fit(true);
            ASSERT_TRUE(shown_now("##ThreadStrip")) << "nothing brings the thread back";
            click("##ThreadStrip");
            frames(2);
            EXPECT_TRUE(shown_now("##ThreadView") && !shown_now("##UserList") && shown_now("##RightPaneStrip"));
            // A search asks for the right pane too.
            key(config.key_search);
            frames(2);
            EXPECT_TRUE(shown_now("##UserList") && shown_now("##search_input") && !shown_now("##ThreadView"))
                << "the search is not shown";
            EXPECT_EQ(state().right_panel_tab, right_tab::kSearch);
            // The thread chosen from the Threads tab comes back; the tab stays the chosen one.
            click("Threads");
            ASSERT_TRUE(h->pump_until([&] { return shown_now(thread.name); }, 5000));
            click(thread.name);
            EXPECT_TRUE(h->pump_until([&] { return shown_now("##ThreadView") && !shown_now("##UserList"); }, 5000))
                << "the chosen thread is not shown again";
            click("##RightPaneStrip");
            frames(2);
            EXPECT_EQ(state().right_panel_tab, right_tab::kThreads);
            // And so does the open thread's own row in the sidebar.
            state().expanded_thread_channels.insert(channel);
            const std::string row = "##thread" + std::to_string(thread.thread_id);
            ASSERT_TRUE(h->pump_until([&] { return shown_now(row); }, 5000));
            click(row);
            EXPECT_TRUE(h->pump_until([&] { return shown_now("##ThreadView") && !shown_now("##UserList"); }, 5000))
                << "the thread's row does not show it again";
        } else {
            tabs_fit(true);
        }
    }
}
