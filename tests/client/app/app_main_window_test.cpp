// The signed-in window as drawn by the real client under Xvfb, logged in to the fixture server:
// its panes and splitters, the quick switcher, and the layers with behaviour of their own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <imgui.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "core/paths.h"
#include "core/records_channels.h"
#include "core/records_threads.h"
#include "core/records_users.h"
#include "core/records_video.h"
#include "core/records_voice.h"
#include "core/udp_socket.h"
#include "core/utf8.h"
#include "tests/client/app/window_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/settings_codes.h"
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

using jevtest::AppHarness;
using jevtest::ChatServer;
using quarn::MessageType;
namespace settings_page = quarn::client::settings_page;
namespace conn = quarn::client::conn;

namespace {

using jevtest::push_key;
using jevtest::push_text;
namespace dm_call = quarn::client::dm_call;

// Fills the id, kind and name alone; the descriptor's other fields keep their defaults, so a test
// that depends on one has to set it itself.
quarn::ChannelDescriptor channel(uint32_t id, uint8_t kind, const char* name) {
    quarn::ChannelDescriptor c;
    c.channel_id = id;
    c.channel_type = kind;
    c.name = name;
    return c;
}

// The fixture gives two ways to a filled window: sign_in with demo arguments, where the data comes
// over the connection, or plain sign_in followed by populate, which writes a small known model
// into the state. Tests then change the state or push input, step frames, and look at the labels
// drawn and the messages sent.
class MainWindow : public jevtest::LoggedWindowTest {
protected:
    MainWindow() : LoggedWindowTest("app_main_window") {}

    // Hides the base's sign_in to give the server a fixed name. The extra arguments follow the
    // fixed ones, and the base is called by its qualified name, since a plain call would find this
    // method again and never end.
    void sign_in(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--server-name", "Test Server"};
        args.insert(args.end(), extra.begin(), extra.end());
        LoggedWindowTest::sign_in(args);
    }
    // The model as the server would fill it: channels of every kind, members and some history.
    void populate() {
        // Later tests rely on these ids: 1 is the channel left open, 2 the one to switch from, and
        // 4 (Lounge) and 5 (Gaming) serve as voice channels.
        quarn::ChannelListResponse list;
        list.channels = {channel(1, 0, "general"), channel(2, 0, "random"),   channel(3, 3, "announcements"),
                         channel(4, 1, "Lounge"),  channel(5, 2, "Gaming"),   channel(6, 5, "ideas")};
        feed(MessageType::ChannelListResponse, list);
        quarn::UserListResponse users;
        for (const char* n : {"alice", "bob", "carol", "dave"}) {
            quarn::UserInfo u;
            // The id is taken before the push, so it counts from one: alice 1, bob 2, carol 3,
            // dave 4. The messages below name sender 2 and "bob", which has to agree with this
            // order.
            u.user_id = static_cast<uint32_t>(users.users.size() + 1);
            u.username = n;
            u.online = true;
            users.users.push_back(u);
        }
        feed(MessageType::UserListResponse, users);
        // Ids run from 1 to 3 and the times rise by a millisecond with them, so order by id and
        // order by time agree. These go straight to add_message, not through feed.
        for (uint64_t i = 1; i <= 3; ++i) {
            quarn::TextMessageBroadcast m;
            m.message_id = i;
            m.channel_id = 1;
            m.sender_id = 2;
            m.sender_name = "bob";
            m.content = "hello " + std::to_string(i);
            m.timestamp = 1700000000000 + static_cast<int64_t>(i);
            state().add_message(m, true);
        }
        // Opening the channel is not enough: until its history is marked loaded the window shows
        // the loading strip for messages.
        state().current_channel_id = 1;
        state().history_loaded.insert(1);
    }
    // Serializes the record and hands the bytes to the same handler that takes the server's
    // messages, so decoding and the handler's own rules are tested too. The call is direct, with
    // no network between, so tests can check the state right after it returns.
    template <typename R>
    void feed(MessageType t, const R& record) {
        quarn::BinaryWriter w;
        quarn::serialize(w, record);
        state().handle_message(t, w.data(), w.size());
    }
    // Works from the rectangle recorded when the label was drawn, so at least one frame with that
    // label must have run, and again after anything that moves it.
    ImVec2 centre_of(const std::string& label) {
        const JevTestRect r = seen.by_label[label];
        return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
    }
};

// Whether this process has a UDP socket on that loopback port.
bool holds_udp_port(uint16_t port) {
    // On Linux this directory holds one entry per open descriptor of the process, named by its
    // number, so walking it finds sockets that no object of the test knows about.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int type = 0;
        socklen_t type_len = sizeof type;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // The order of the checks matters: getsockopt fails on files and pipes, which ends the
        // test for them at once; then only datagram sockets are asked for their address, and only
        // an IPv4 one is read as sockaddr_in. The port is stored in network byte order, hence
        // ntohs. The address is not compared, only the port.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_DGRAM &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == port)
            return true;
    }
    return false;
}

// Reads the saved file afresh on each call, so a test sees what is on disk and not what the config
// holds in memory. A missing file and a missing key both give an empty string.
std::string settings_value(const std::string& dir, const std::string& key) {
    std::ifstream in(dir + "/jev_settings.ini");
    // The key must open the line and be followed at once by the equals sign: for "sidebar_width",
    // the line "sidebar_width=240" gives "240", while "old_sidebar_width=1" is passed over. The
    // first match wins.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

}  // namespace

TEST_F(MainWindow, PopulatedWindowLaysOutItsPanesSideBySide) {
    sign_in({"--demo", "--quiet"});
    // Members, channels and history arrive separately, and the checks below need all three:
    // without the history, for one, the loading strip would still be drawn.
    ASSERT_TRUE(h->pump_until(
        [&] { return !state().channels.empty() && state().history_loaded.count(state().current_channel_id) && !state().online_users.empty(); },
        15000))
        << "the demo server's channels, members and first history did not arrive";
    frames(3);
    keep("main_window.png");
    int w = 0, hgt = 0, n = 0;
    // Only checks that the saved frame exists and decodes as an image; the layout is judged from
    // the recorded rectangles, so the pixels are freed at once.
    unsigned char* px = stbi_load((h->dir + "/main_window.png").c_str(), &w, &hgt, &n, 4);
    ASSERT_NE(px, nullptr) << "no frame was saved";
    stbi_image_free(px);

    // Listed from left to right, because the loop below compares each pane with its left
    // neighbour: no overlap beyond half a pixel of rounding, and the same top and bottom.
    const char* panes[] = {"##Sidebar", "##lsplit", "##Center", "##rsplit", "##UserList"};
    for (const char* p : panes) ASSERT_TRUE(shown_now(p)) << p;
    for (size_t i = 1; i < std::size(panes); ++i) {
        const JevTestRect a = seen.by_label[panes[i - 1]], b = seen.by_label[panes[i]];
        EXPECT_LE(a.max_x, b.min_x + 0.5f) << panes[i - 1] << " overlaps " << panes[i];
        EXPECT_NEAR(a.min_y, b.min_y, 0.5f);
        EXPECT_NEAR(a.max_y, b.max_y, 0.5f) << "panes take the full height";
    }
    // Sizes are laid out in unscaled units and drawn multiplied by this factor, so the expected
    // pixels are too: a sidebar of 240 is 360 pixels wide at a scale of 1.5.
    const float s = quarn::client::ui_scale();
    const JevTestRect side = seen.by_label["##Sidebar"], users = seen.by_label["##UserList"];
    EXPECT_NEAR(side.max_x - side.min_x, 240 * s, 1.0f);
    EXPECT_NEAR(seen.by_label["##lsplit"].max_x - seen.by_label["##lsplit"].min_x, 6 * s, 0.5f);
    EXPECT_GE(users.max_x - users.min_x, 240 * s - 1);
    // The channel view's place: messages above, the composer's measured height below, filling the centre.
    const JevTestRect msgs = seen.by_label["##Messages"], input = seen.by_label["##Input"], centre = seen.by_label["##Center"];
    ASSERT_TRUE(shown_now("##Messages") && shown_now("##Input"));
    // The composer measures its own content as it is drawn, so the expected height is taken from
    // it and not fixed here. With a content of 40 and a padding of 8, the pane should be 50 pixels
    // high, give or take one.
    const float composer = h->app->ui->input_bar.content_height;
    ASSERT_GT(composer, 0);
    EXPECT_NEAR(input.max_y - input.min_y, composer + ImGui::GetStyle().WindowPadding.y + 2, 1.0f);
    EXPECT_LT(msgs.max_y, input.min_y + 0.5f);
    EXPECT_NEAR(input.max_y, centre.max_y, 0.5f);
    EXPECT_NEAR(msgs.min_y, centre.min_y, 0.5f);
    EXPECT_FALSE(shown_now("loading: messages")) << "the current channel's history has arrived";
    EXPECT_FALSE(shown_now("##PlaintextWarn")) << "a TLS connection shows no warning";

    // The server names itself in the window's title: printable and cut there.
    state().server_name = "Evil\x1b]0;x\x07\tName\xE2\x80\xAE" + std::string(3000, 'n');
    // The name was written straight into the state, so the title has to be marked stale for the
    // next frames to build it again.
    state().title_stale = true;
    frames(2);
    const std::string title = SDL_GetWindowTitle(h->app->window);
    // Control characters become one space each: the escape after "Evil" gives one, the bell and
    // the tab before "Name" give two. The printable "]0;x" between them stays.
    EXPECT_EQ(title.rfind("Jev - Evil ]0;x  Name", 0), 0u) << title;
    EXPECT_EQ(title.find_first_of("\x1b\x07\t"), std::string::npos);
    // These three bytes are U+202E in UTF-8, which turns the direction of the text after it and
    // could make the title read as something else.
    EXPECT_EQ(title.find("\xE2\x80\xAE"), std::string::npos);
    // The prefix "Jev - " takes 6 bytes; the 3,000 letters added to the name make sure that the
    // limit is reached.
    EXPECT_LE(title.size(), 6 + quarn::kWindowTitleChars + 3);
}

TEST_F(MainWindow, CentreFollowsTheViewAndAThreadGetsItsOwnPane) {
    sign_in();
    populate();
    const float s = quarn::client::ui_scale();
    // A thread is opened by its id together with the channel it belongs to, here the open channel,
    // so its pane stands beside that channel's messages and does not replace them.
    state().open_thread_id = 77;
    state().open_thread_channel_id = 1;
    frames(2);
    keep("thread_open.png");
    ASSERT_TRUE(shown_now("##ThreadView") && shown_now("##tsplit") && shown_now("##Messages"));
    const JevTestRect thread = seen.by_label["##ThreadView"], msgs = seen.by_label["##Messages"];
    EXPECT_NEAR(thread.max_x - thread.min_x, 380 * s, 1.0f) << "the stored thread width";
    EXPECT_LE(msgs.max_x, seen.by_label["##tsplit"].min_x + 0.5f);
    // Closes the thread again, so that the views below are judged without its pane.
    state().open_thread_id = 0;

    // Each row raises only the flags its view needs, names the child window that should then be
    // drawn, and says whether the member list stays beside it. Of these views only the admin one
    // takes the list away. The loop clears the flags before each row.
    struct View {
        const char* name;
        std::function<void()> set;
        const char* child;
        bool member_list;
    } views[] = {
        {"friends", [&] { state().friends_view_open = true; }, "##FriendsContent", true},
        {"admin", [&] { state().admin_view_open = true; }, "##AdminContent", false},
        {"home", [&] { state().dm_area_open = true; }, "##DmPlaceholder", true},
        {"saved", [&] { state().dm_area_open = state().saved_notes_view_open = true; }, "##SavedMessages", true},
        {"dm", [&] { state().dm_area_open = true, state().current_dm_id = 9; }, "##DmMessages", true},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        // Back to the plain channel view before each case; a flag left from the case before could
        // decide which view is drawn and hide a failure.
        state().friends_view_open = state().admin_view_open = state().dm_area_open = state().saved_notes_view_open = false;
        state().current_dm_id = 0;
        v.set();
        frames(2);
        keep(std::string(v.name) + ".png");
        EXPECT_TRUE(shown_now(v.child));
        EXPECT_FALSE(shown_now("##Messages"));
        EXPECT_EQ(shown_now("##UserList"), v.member_list);
        EXPECT_NEAR(seen.by_label["##Center"].max_y - seen.by_label["##Center"].min_y,
                    seen.by_label["##Sidebar"].max_y - seen.by_label["##Sidebar"].min_y, 0.5f);
    }
    // The last case leaves the direct conversation open, so its composer can still be checked
    // here.
    EXPECT_TRUE(shown_now("##DmInput"));
}

TEST_F(MainWindow, SplittersClampTheWidthsAndTheSettingsAreSavedASecondAfterTheDrag) {
    sign_in();
    populate();
    frames(2);
    const float s = quarn::client::ui_scale();
    // The width from the sidebar's left edge to the member list's right edge, which is what the
    // limits of 0.4 and 0.35 are fractions of. It is taken before the drag, while both panes stand
    // at their first widths.
    const float W = seen.by_label["##UserList"].max_x - seen.by_label["##Sidebar"].min_x;
    const std::string before = settings_value(h->dir, "sidebar_width");

    // The pointer rests on the handle for two frames before the button goes down, so that the
    // press falls on an item already hovered and starts the drag.
    mouse = centre_of("##lsplit");
    frames(2);
    left_down = true;
    frames(1);
    mouse.x += 3000;  // far past the limit
    frames(2);
    // The upper limit: with 1,280 pixels across, the sidebar stops at 512 however far the pointer
    // goes.
    EXPECT_NEAR(h->app->config.sidebar_width, 0.4f * W, 1.0f);
    // Still the same drag: from 3,000 right of the handle to 3,000 left of it, which must stop at
    // the lower limit and not reach zero or below.
    mouse.x -= 6000;
    frames(2);
    EXPECT_FLOAT_EQ(h->app->config.sidebar_width, 120 * s);
    left_down = false;
    frames(1);
    // Letting go only marks the save as due. The file is read next to show that it is unchanged,
    // and then again once the mark is gone.
    EXPECT_TRUE(h->app->ui->layout_save_pending);
    EXPECT_EQ(settings_value(h->dir, "sidebar_width"), before) << "nothing is written at once";
    ASSERT_TRUE(h->pump_until([&] { return !h->app->ui->layout_save_pending; }, 10000));
    // Compared exactly: the number written to the file has to read back as the very same float.
    EXPECT_EQ(std::stof(settings_value(h->dir, "sidebar_width")), 120 * s);

    // The member list grows as its handle moves left, up to 0.35 of the width.
    frames(2);
    // The handle's place is looked up now and not before the first drag, since the widths have
    // changed since.
    mouse = centre_of("##rsplit");
    frames(2);
    left_down = true;
    frames(1);
    mouse.x -= 3000;
    frames(2);
    left_down = false;
    frames(2);
    // The list never goes below 240 units, even where the fraction is smaller: at scale 1, a width
    // of 1,280 gives 448, but a width of 600 would give 210 and so 240 is expected.
    EXPECT_NEAR(h->app->config.userlist_width, std::max(0.35f * W, 240 * s), 1.0f);
}

// Follows one switch from the shortcut to the messages sent. The switcher leaves a navigation
// request in the state, the app applies it on a later frame, and the server must then be told
// exactly once.
TEST_F(MainWindow, QuickSwitcherTakesTypedTextAndEnterReturnsToTheChannel) {
    sign_in();
    populate();
    state().current_channel_id = 2;
    frames(2);
    // Signing in may already have joined a channel, so the switch is judged by how far the count
    // rises from here, not by the total.
    const size_t joins_before = sent(MessageType::ChannelJoin).size();
    push_key(SDL_SCANCODE_K, KMOD_LCTRL);
    frames(3);
    ASSERT_TRUE(state().quick_switcher_open);
    ASSERT_TRUE(shown_now("##qs_search"));
    // Its search field takes the keyboard once it is drawn focused (a frame or two on a busy machine).
    for (int i = 0; i < 20 && !ImGui::GetIO().WantTextInput; ++i) frames(1);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the search field never took the keyboard";
    push_text("gen");
    frames(2);
    keep("quick_switcher.png");
    EXPECT_STREQ(h->app->ui->quick_switcher.query, "gen");
    // Enter goes to the field that holds the keyboard; a busy machine may draw it a frame late.
    for (int i = 0; i < 20 && !ImGui::GetIO().WantTextInput; ++i) frames(1);
    push_key(SDL_SCANCODE_RETURN);
    // Steps until the switcher closes but at most 20 frames, so that a switcher that stays open
    // fails the check below and does not hang the test.
    for (int i = 0; i < 20 && state().quick_switcher_open; ++i) frames(1);
    frames(2);
    EXPECT_FALSE(state().quick_switcher_open);
    EXPECT_FALSE(state().nav_request.has_value()) << "the request is applied on the next frame";
    EXPECT_EQ(state().current_channel_id, 1u);
    // The server hears of the switch once: leave #random, join #general.
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::ChannelJoin).size() > joins_before; }, 5000));
    // The first join ends the wait above; this extra time lets a second one show itself before the
    // exact count is checked.
    h->pump_for(200);
    const auto joins = sent(MessageType::ChannelJoin);
    ASSERT_EQ(joins.size(), joins_before + 1);
    quarn::ChannelJoin join;
    // The newest join is the one to decode, since earlier ones may stem from the sign-in.
    quarn::BinaryReader r(joins.back().payload.data(), joins.back().payload.size());
    ASSERT_TRUE(quarn::deserialize(r, join));
    EXPECT_EQ(join.channel_id, 1u);
    const auto leaves = sent(MessageType::ChannelLeave);
    ASSERT_FALSE(leaves.empty());
    quarn::ChannelLeave leave;
    quarn::BinaryReader lr(leaves.back().payload.data(), leaves.back().payload.size());
    ASSERT_TRUE(quarn::deserialize(lr, leave));
    EXPECT_EQ(leave.channel_id, 2u);
}

TEST_F(MainWindow, LoadingStripRunsUntilTheChannelHistoryArrives) {
    sign_in();
    // The sign-in's own load ends first, so that its channel list cannot land after the clearing.
    ASSERT_TRUE(h->pump_until([&] { return h->app->ui->loading_done; }, 10000));
    // Puts the model back to the moment before the channel list arrives. The done flag stays up
    // once loading has ended, so it has to be lowered by hand for the strip to run again.
    state().channels.clear();
    state().history_loaded.clear();
    state().channel_list_received = false;
    h->app->ui->loading_done = false;
    frames(2);
    EXPECT_TRUE(shown_now("loading: channels"));
    // A server without channels has nothing more to load.
    feed(MessageType::ChannelListResponse, quarn::ChannelListResponse{});
    frames(2);
    EXPECT_FALSE(shown_now("loading: channels"));
    EXPECT_TRUE(h->app->ui->loading_done);
    // The second round, now with a channel in the list: the strip passes the channels stage and
    // waits at the messages until the open channel's history is marked as loaded.
    h->app->ui->loading_done = false;
    quarn::ChannelListResponse list;
    list.channels = {channel(1, 0, "general")};
    feed(MessageType::ChannelListResponse, list);
    state().current_channel_id = 1;
    frames(2);
    keep("loading.png");
    EXPECT_TRUE(shown_now("loading: messages"));
    state().history_loaded.insert(1);
    frames(2);
    EXPECT_FALSE(shown_now("loading: messages"));
    EXPECT_TRUE(h->app->ui->loading_done);
}

// Starts its own server without TLS, so it cannot use the fixture's sign_in. Closing the banner
// holds for one session only, which is why the test signs out and in again.
TEST_F(MainWindow, PlainConnectionShowsTheWarningUntilClosedForThisSignIn) {
    h->app->config.allow_plaintext = true;
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0,
                             {"--user", "alice:secret", "--server-name", "Test Server", "--plain"}));
    h->allow_plaintext_to(server.port);
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000)) << state().auth_error;
    // The splash still covers the window for a while after the login succeeds, and the banner is
    // looked for and clicked below.
    ASSERT_TRUE(h->pump_until([&] { return h->app->ui->splash_done; }, 10000));
    populate();
    frames(2);
    keep("plaintext.png");
    ASSERT_TRUE(shown_now("##PlaintextWarn"));
    click("x##banner");
    EXPECT_FALSE(shown_now("##PlaintextWarn"));
    EXPECT_TRUE(h->app->ui->banner_dismissed);
    // The next sign-in shows it again.
    state().disconnect_requested = true;
    // The sign-out is carried out over later frames; logging in before it is done would run into
    // the session still ending.
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedOut; }, 10000));
    // Set once more so that the second sign-in does not depend on what the sign-out left in the
    // config.
    h->app->config.allow_plaintext = true;
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000));
    frames(2);
    EXPECT_TRUE(shown_now("##PlaintextWarn"));
}

TEST_F(MainWindow, DropOverlayDarkensTheWindowWhileAFileIsDragged) {
    sign_in();
    populate();
    frames(2);
    // Draws one frame into a file and averages its red, green and blue, leaving alpha out: two
    // pixels of (30, 60, 90) and (0, 0, 0) sum to 180, divided by 3 * 2 gives 30. The step writes
    // the file before it returns, so it can be read right away. An unreadable file fails the test
    // and counts as 0.
    const auto mean_brightness = [&](const std::string& name) {
        h->app->test_frame_path = h->dir + "/" + name;
        h->app->step();
        int w = 0, hgt = 0, n = 0;
        unsigned char* px = stbi_load((h->dir + "/" + name).c_str(), &w, &hgt, &n, 4);
        EXPECT_NE(px, nullptr);
        if (!px) return 0.0;
        double sum = 0;
        for (int i = 0; i < w * hgt; ++i) sum += px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2];
        stbi_image_free(px);
        return sum / (3.0 * w * hgt);
    };
    const double plain = mean_brightness("before.png");
    // The events go through SDL's own queue, as a real drag would, and the next frame picks them
    // up. No file is named: beginning and completing the drag are enough to raise and lower the
    // overlay.
    SDL_Event e{};
    e.type = SDL_DROPBEGIN;
    SDL_PushEvent(&e);
    frames(1);
    EXPECT_TRUE(state().drag_active);
    // The overlay must take at least a quarter of the brightness: a plain frame at 60 has to fall
    // below 45.
    EXPECT_LT(mean_brightness("dragging.png"), plain * 0.75);
    e.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&e);
    frames(1);
    EXPECT_FALSE(state().drag_active);
    EXPECT_NEAR(mean_brightness("after.png"), plain, plain * 0.05);
}

TEST_F(MainWindow, TwoVoiceInvitationsAreAnsweredOneAfterTheOther) {
    sign_in();
    populate();
    // The fields are the voice channel's id and name, then the inviting user's id and name. The
    // two differ in all of them, so the join sent below shows which invitation was answered.
    quarn::VoiceInviteReceived a{4, "Lounge", 2, "bob"}, b{5, "Gaming", 3, "carol"};
    state().voice_invites = {a, b};
    frames(3);
    keep("voice_invite.png");
    ASSERT_TRUE(shown_now("Accept"));
    click("Accept");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::VoiceJoinRequest).empty(); }, 5000)) << "no voice join sent";
    const auto joins = sent(MessageType::VoiceJoinRequest);
    quarn::BinaryReader r(joins[0].payload.data(), joins[0].payload.size());
    quarn::VoiceJoinRequest req;
    ASSERT_TRUE(quarn::deserialize(r, req));
    EXPECT_EQ(req.channel_id, 4u);
    // Answering removes the first invitation only; the next one moves to the front and is what the
    // following frames show.
    ASSERT_EQ(state().voice_invites.size(), 1u);
    EXPECT_EQ(state().voice_invites[0].from_username, "carol");
    frames(3);
    ASSERT_TRUE(shown_now("Decline"));
    click("Decline");
    EXPECT_TRUE(state().voice_invites.empty());
    // Nothing can be waited for when nothing should be sent, so the test gives a stray message 300
    // ms to turn up and then counts.
    h->pump_for(300);
    EXPECT_EQ(sent(MessageType::VoiceJoinRequest).size(), 1u) << "declining sends nothing";
}

// A flood of invitations leaves a few modals, answered one after the other, the newest last,
// with a line saying how many more were dropped.
TEST_F(MainWindow, AFloodOfVoiceInvitationsKeepsTheNewestAndSaysHowManyWereDropped) {
    sign_in();
    populate();
    constexpr uint32_t kFlood = 300;
    // Sent through the message handler, because that is where the limit is applied; writing the
    // list directly, as the test above does, would pass it by. The senders get the ids 1001 to
    // 1300, so each invitation comes from someone else.
    for (uint32_t i = 1; i <= kFlood; ++i)
        feed(MessageType::VoiceInviteReceived, quarn::VoiceInviteReceived{4, "Lounge", 1000 + i, "spam" + std::to_string(i)});
    feed(MessageType::VoiceInviteReceived, quarn::VoiceInviteReceived{5, "Gaming", 3, "carol"});
    const size_t kept = quarn::client::AppState::kMaxVoiceInvites;
    ASSERT_EQ(state().voice_invites.size(), kept);
    // 301 invitations came in, carol's being the last. Were the limit 5, then 296 would be counted
    // as dropped.
    EXPECT_EQ(state().voice_invites_dropped, kFlood + 1 - kept);
    for (size_t answered = 0; answered < kept; ++answered) {
        SCOPED_TRACE(answered);
        frames(3);
        ASSERT_TRUE(shown_now("Decline"));
        EXPECT_TRUE(shown_now("##invites_dropped"));
        // The oldest of those kept is shown first, so carol, who came last, is at the front only
        // when one invitation is left.
        if (answered + 1 == kept) {
            EXPECT_EQ(state().voice_invites.front().from_username, "carol") << "the newest is last";
        }
        click("Decline");
    }
    EXPECT_TRUE(state().voice_invites.empty());
    EXPECT_EQ(state().voice_invites_dropped, 0u) << "the count goes with the last answer";
    frames(3);
    EXPECT_FALSE(shown_now("Decline"));
    EXPECT_FALSE(shown_now("##invites_dropped"));
    EXPECT_TRUE(sent(MessageType::VoiceJoinRequest).empty());
}

TEST_F(MainWindow, CreateThreadNeedsATitleAndSendsTheRequest) {
    sign_in();
    populate();
    // Message 2 in channel 1: the request read back below shows which number is which.
    state().thread_create = quarn::client::AppState::NewThreadRequest{2, 1};
    frames(3);
    ASSERT_TRUE(shown_now("##thread_title"));
    // Clicked with the title still empty. The dialog must stay open, and the single request
    // decoded below must be the one with the title.
    click("Create##thread");
    EXPECT_TRUE(shown_now("##thread_title")) << "an empty title keeps Create disabled";
    // The click gives the field the keyboard; text pushed before that would not reach it.
    click("##thread_title");
    push_text("Plans");
    frames(2);
    keep("thread_create.png");
    click("Create##thread");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ThreadCreateRequest).empty(); }, 5000));
    const auto reqs = sent(MessageType::ThreadCreateRequest);
    quarn::BinaryReader r(reqs[0].payload.data(), reqs[0].payload.size());
    quarn::ThreadCreateRequest req;
    ASSERT_TRUE(quarn::deserialize(r, req));
    EXPECT_EQ(req.channel_id, 1u);
    EXPECT_EQ(req.parent_message_id, 2u);
    EXPECT_EQ(req.name, "Plans");
    EXPECT_FALSE(req.is_temporary);
    EXPECT_FALSE(shown_now("##thread_title"));
}

TEST_F(MainWindow, ScreenEffectsRunForTheirTimeAndConfettiExpires) {
    sign_in();
    populate();
    frames(2);
    const int64_t now = quarn::now_ms();
    // One particle for each outcome: one past its lifetime, one new but already below the window,
    // and one new near the top, which alone must be left.
    quarn::client::AppState::EffectParticle old_one, fallen, fresh;
    old_one.spawned_at = now - 4100;
    fallen.spawned_at = now;
    fallen.y = 5000;
    fresh.spawned_at = now;
    fresh.y = 10;
    fresh.width = fresh.height = 8;
    fresh.color = 0xFF00FFFFu;
    state().effect_particles = {old_one, fallen, fresh};
    frames(1);
    ASSERT_EQ(state().effect_particles.size(), 1u) << "too old and fallen past the bottom are removed";
    EXPECT_GT(state().effect_particles[0].y, 10.0f) << "the survivor falls";

    // Emptied so that the count below is of snowflakes only: three frames of four make 12. They
    // are all new, so none has yet been removed.
    state().effect_particles.clear();
    state().snow_effect_started_at = now;
    state().snow_effect_duration_ms = 60000;
    frames(3);
    EXPECT_EQ(state().effect_particles.size(), 12u) << "four flakes a frame";
    // One frame settles three cases: the snow is 61 s into 60 s and the disco 5 s into 4 s, so
    // both end; the matrix is 0.1 s into 60 s and goes on. A start time of 0 stands for an effect
    // that is not running.
    state().snow_effect_started_at = now - 61000;
    state().disco_effect_started_at = now - 5000;
    state().disco_effect_duration_ms = 4000;
    state().matrix_effect_started_at = now - 100;
    state().matrix_effect_duration_ms = 60000;
    frames(1);
    EXPECT_EQ(state().snow_effect_started_at, 0) << "an effect past its duration is cleared";
    EXPECT_EQ(state().disco_effect_started_at, 0);
    EXPECT_NE(state().matrix_effect_started_at, 0);
    EXPECT_TRUE(state().animating) << "a running effect keeps the frames coming";
}

TEST_F(MainWindow, SettingsRequestOpensTheSettingsOnTheAccountPage) {
    sign_in();
    populate();
    // The flag inside asks for the account page. The request is used up by the frame that opens
    // the window, so the page can be changed afterwards without being set back.
    state().settings_request = quarn::client::AppState::SettingsRequest{true};
    frames(2);
    keep("settings.png");
    EXPECT_TRUE(h->app->ui->settings_open);
    EXPECT_EQ(h->app->ui->settings_window.page, settings_page::kAccount);
    EXPECT_FALSE(state().settings_request);
    // A request that does not name the account page keeps the page shown last.
    h->app->ui->settings_window.page = settings_page::kNotifications;
    state().settings_request = quarn::client::AppState::SettingsRequest{};
    frames(1);
    EXPECT_EQ(h->app->ui->settings_window.page, settings_page::kNotifications);
}

// The same picker serves two routes. In a call it only records the target and raises a flag for
// the call; in a voice channel it asks the server for a stream. Both are run in turn, so the
// second half first undoes what the first left in the state.
TEST_F(MainWindow, ScreenSharePickerStartsAStreamInVoiceButOnlyAsksTheCallInADmCall) {
    sign_in();
    populate();
    // In a DM call and no voice channel: the share goes to the call, nothing to the server.
    state().dm_call.state = dm_call::kInProgress;
    state().voice_channel_id = 0;
    state().screen_share_requested = true;
    frames(3);
    ASSERT_TRUE(shown_now("Share"));
    // Read through the same function the app uses, so the label built from the first monitor,
    // numbered from 1, matches the row drawn in the picker.
    const auto monitors = quarn::platform::enumerate_monitors();
    ASSERT_FALSE(monitors.empty());
    const std::string first = quarn::client::ScreenSharePicker::monitor_label(1, monitors[0]);
    click(first);
    click("Share");
    EXPECT_EQ(state().screen_share_target.kind, 1);
    EXPECT_EQ(state().screen_share_target.width, monitors[0].width);
    EXPECT_TRUE(state().dm_call_screen_share_requested);
    EXPECT_FALSE(state().screen_share_requested);
    // Time for a stream request to show itself if one was wrongly sent; only then does an empty
    // list mean anything.
    h->pump_for(300);
    EXPECT_TRUE(sent(MessageType::VideoStreamStartRequest).empty());

    // In a voice channel: the stream is asked for with the settings' size and rate, with sound.
    state().dm_call.state = dm_call::kIdle;
    // Lowered by hand, since the flag is still up from the first half and the last check of the
    // test is that the voice route leaves it down.
    state().dm_call_screen_share_requested = false;
    state().voice_channel_id = 4;
    state().screen_share_requested = true;
    frames(3);
    click(first);
    click("Share");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::VideoStreamStartRequest).empty(); }, 5000));
    const auto reqs = sent(MessageType::VideoStreamStartRequest);
    quarn::BinaryReader r(reqs[0].payload.data(), reqs[0].payload.size());
    quarn::VideoStreamStartRequest req;
    ASSERT_TRUE(quarn::deserialize(r, req));
    EXPECT_EQ(req.channel_id, 4u);
    // The size and rate come from the settings, not from the monitor that was picked, which may
    // well be larger.
    EXPECT_EQ(req.width, h->app->config.stream_width);
    EXPECT_EQ(req.height, h->app->config.stream_height);
    EXPECT_EQ(req.fps, h->app->config.stream_fps);
    EXPECT_TRUE(req.has_audio);
    EXPECT_EQ(req.codec, state().screen_share_encoder);
    EXPECT_FALSE(state().dm_call_screen_share_requested);
}

TEST_F(MainWindow, ScreenSharePickerNeedsAChoiceAndTheLastClickedListWins) {
    sign_in();
    populate();
    // A window of our own to offer, besides whatever else the display holds.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Made over a connection of the test's own. The size and the title matter, because the row's
    // label is built from them further down.
    const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 320, 200, 0, 0, 0x336699);
    XStoreName(d, win, "Shared window");
    XMapWindow(d, win);
    // Waits until the X server has carried out the requests above; without it the window might not
    // exist yet when the picker reads its list.
    XSync(d, False);

    state().voice_channel_id = 4;
    state().screen_share_requested = true;
    frames(3);
    keep("screen_share_picker_monitors.png");
    click("Share");  // nothing chosen: nothing happens
    EXPECT_TRUE(h->app->ui->screen_share_picker.is_open());
    EXPECT_TRUE(shown_now("Share"));

    const auto monitors = quarn::platform::enumerate_monitors();
    ASSERT_FALSE(monitors.empty());
    // A monitor is chosen first and a window after it. The target checked at the end must be the
    // window, with kind 2, where a monitor has kind 1.
    click(quarn::client::ScreenSharePicker::monitor_label(1, monitors[0]));
    click("Windows tab");
    const std::string row = quarn::client::ScreenSharePicker::window_label({win, "Shared window", 320, 200});
    ASSERT_TRUE(shown_now(row));
    click(row);
    // Sharing straight after this must do nothing, though the row was clicked before, so the row
    // has to be clicked again.
    click("Refresh");  // the list is read again and the choice forgotten
    click("Share");
    EXPECT_TRUE(h->app->ui->screen_share_picker.is_open());
    click(row);
    keep("screen_share_picker_windows.png");
    click("Share");
    EXPECT_FALSE(h->app->ui->screen_share_picker.is_open());
    EXPECT_EQ(state().screen_share_target.kind, 2);
    EXPECT_EQ(state().screen_share_target.window, win);
    EXPECT_EQ(state().screen_share_target.window_title, "Shared window");
    XDestroyWindow(d, win);
    XCloseDisplay(d);
}

TEST_F(MainWindow, OwnStreamWaitsForVoiceAndEndsWithTheVoiceChannel) {
    sign_in();
    populate();
    // Accepted by the server, but there is no voice session to send over: nothing starts.
    state().voice_channel_id = 0;
    // The state as it stands once the server has agreed to a stream and a keyframe was asked for,
    // but with voice channel 0, which means none.
    state().video_streaming = true;
    state().video_start_confirmed = true;
    state().keyframe_requested = true;
    frames(2);
    // The two flags are used up although no stream starts; left up, they would act on a later
    // stream.
    EXPECT_FALSE(state().video_start_confirmed);
    EXPECT_FALSE(state().keyframe_requested);
    EXPECT_FALSE(h->app->video_streamer.running.load());
    // Without a voice channel the own stream ends, and the server hears of it once.
    EXPECT_FALSE(state().video_streaming);
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::VideoStreamStop).empty(); }, 5000));
    h->pump_for(200);
    const auto stops = sent(MessageType::VideoStreamStop);
    ASSERT_EQ(stops.size(), 1u);
    quarn::BinaryReader r(stops[0].payload.data(), stops[0].payload.size());
    quarn::VideoStreamStop stop;
    ASSERT_TRUE(quarn::deserialize(r, stop));
    // The stop names the channel as it stands when it is sent, and there is none, so the number is
    // 0.
    EXPECT_EQ(stop.channel_id, 0u);
}

// Runs the real viewer process and feeds it from a real sender inside the test. The stream is
// announced, the keys are set, the answer opens the viewer, packets go in, a report comes out, and
// ending the process must lead to one unwatch.
TEST_F(MainWindow, WatchedStreamReachesTheRealViewerAndItsClosingUnwatchesOnce) {
    sign_in();
    populate();
    quarn::VideoStreamStarted started;
    started.channel_id = 4;
    started.user_id = 2;
    started.username = "bob";
    // The token ties the parts together: the announcement, the watch answer and bob's packets all
    // have to carry the same one.
    started.session_token.fill(0x42);
    started.width = 320;
    started.height = 240;
    feed(MessageType::VideoStreamStarted, started);
    const std::vector<uint8_t> key(32, 0x17);
    // Set before the watch answer is handled, so the key is there when the viewer opens. bob gets
    // the same key below, as his packets could not be opened with another.
    h->app->set_stream_keys(key, {});
    quarn::VideoWatchResponse answer;
    answer.success = true;
    answer.user_id = 2;
    answer.session_token = started.session_token;
    // Wider than the announced stream and wider than the viewer is given: the command line below
    // has 3840 for the width, while the height of 2880 goes through unchanged.
    answer.width = 5120;
    answer.height = 2880;
    feed(MessageType::VideoWatchResponse, answer);
    frames(2);
    ASSERT_TRUE(state().watched_streams.count(2));
    int pid = 0;
    {
        // The list of viewers is guarded by this mutex. The pid is copied out and the lock let go
        // before any further frame is stepped, since the app may need the lock itself.
        std::lock_guard<std::mutex> lock(h->app->viewers_mutex);
        ASSERT_TRUE(h->app->viewers.count(2));
        pid = h->app->viewers[2]->process.get_pid();
    }
    // The viewer's command line, as the system sees it.
    const std::vector<std::string> args = jevtest::process_arguments(pid);
    // The program's name and the first arguments take five places, the ten compared below fill the
    // rest. Checking the length first keeps the reads by index within the list.
    ASSERT_GE(args.size(), 15u) << (args.empty() ? "the viewer had already ended" : "");
    EXPECT_NE(args[0].find("jev_video_player"), std::string::npos);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{"--streamer-id", "2", "--width", "3840", "--height", "2880", "--username", "bob",
                                        "--codec", "0"}));
    // The viewer's port was bound before it was chosen and went to the viewer at its start: from
    // then on no other socket can take it, and the client keeps no copy of its own.
    const uint16_t port = static_cast<uint16_t>(std::stoi(args[2]));
    EXPECT_GE(port, 50001);
    EXPECT_FALSE(holds_udp_port(port));
    {
        // The block closes this socket at once, so even a bind that wrongly succeeded would not
        // hold the port for the rest of the test.
        quarn::UDPSocket other;
        EXPECT_FALSE(other.bind(port)) << "the viewer's port was free after its start";
    }

    // bob's stream, sealed as the server would relay it, arrives on the receive path.
    quarn::client::VideoStreamer bob;
    // Takes the place of the network: what bob would send is handed to the app as if it had been
    // received, and true tells him that the packet went out.
    bob.packet_sink = [this](const uint8_t* d, int n) {
        h->app->on_video_datagram(d, n);
        return true;
    };
    {
        // The streamer guards its key with this mutex, so it is held here as well. The key must be
        // set before the start, or the first packets could not be sealed with it.
        std::lock_guard<std::mutex> lock(bob.key_mutex);
        bob.key = key;
    }
    // The address is empty because the sink takes the packets. User 2's token and channel 4 match
    // the announcement, so the app can tell whose stream it is.
    ASSERT_TRUE(bob.start(0, sockaddr_in{}, started.session_token, 4, quarn::platform::CaptureTarget{}, 320, 240, 15,
                          1000, quarn::client::VideoCodec::VP8));
    // Its whole frames come back in the loss report every two seconds.
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::VideoQualityReport).empty(); }, 15000));
    const auto reports = sent(MessageType::VideoQualityReport);
    quarn::BinaryReader r(reports[0].payload.data(), reports[0].payload.size());
    quarn::VideoQualityReport report;
    ASSERT_TRUE(quarn::deserialize(r, report));
    EXPECT_EQ(report.user_id, 2u);
    EXPECT_GT(report.frames_complete, 0);
    // Packets go in by a direct call and none is lost on the way, so any loss reported would come
    // from the app's own counting.
    EXPECT_EQ(report.loss_percent, 0);

    // The user closes the viewer: one unwatch, and a note. The note is looked for as the unwatch
    // goes, since it lives a few seconds of frames and stopping bob may take that long.
    kill(pid, SIGTERM);
    // Remembered across frames: the note may be gone by the time the unwatch arrives, so one look
    // after the wait could miss it.
    bool noted = false;
    ASSERT_TRUE(h->pump_until([&] {
        for (const auto& t : state().toasts) noted = noted || t.text == "Stream viewer closed";
        return !sent(MessageType::VideoUnwatch).empty();
    }, 10000));
    EXPECT_TRUE(noted);
    bob.stop();
    // Leaves room for a second unwatch, which would come if both the viewer's end and the removal
    // of the stream sent one.
    h->pump_for(300);
    EXPECT_EQ(sent(MessageType::VideoUnwatch).size(), 1u);
    EXPECT_FALSE(state().watched_streams.count(2));
}

TEST_F(MainWindow, VoicePanelWatchesStopsAndEndsTheOwnStream) {
    sign_in();
    populate();
    state().voice_channel_id = 4;
    // Two streams in the same channel, bob's and the user's own, so the panel has to tell them
    // apart by the id. That id also follows "##" in the button labels, where ImGui does not show
    // it but uses it to tell the buttons apart.
    for (uint32_t id : {2u, state().own_user_id}) {
        quarn::VideoStreamStarted started;
        started.channel_id = 4;
        started.user_id = id;
        started.username = id == 2 ? "bob" : "me";
        started.width = 1280;
        started.height = 720;
        started.has_audio = true;
        feed(MessageType::VideoStreamStarted, started);
    }
    frames(3);
    ASSERT_TRUE(shown_now("Watch##2"));
    EXPECT_FALSE(shown_now("Watch##" + std::to_string(state().own_user_id)));  // the own stream is not offered
    click("Watch##2");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::VideoWatchRequest).empty(); }, 5000));
    {
        const auto f = sent(MessageType::VideoWatchRequest)[0];
        quarn::BinaryReader r(f.payload.data(), f.payload.size());
        quarn::VideoWatchRequest req;
        ASSERT_TRUE(quarn::deserialize(r, req));
        EXPECT_EQ(req.user_id, 2u);
    }

    // Watching: stop and the stream's sound controls.
    state().watched_streams.insert(2);
    // The stream was put on the watched list by hand, without a server's answer, so no viewer
    // process runs here; only the panel's controls are tested.
    frames(2);
    ASSERT_TRUE(shown_now("Stop##2"));
    click("Mute##2");
    // The button changes the stream's entry in the state, and its label turns to Unmute in the
    // frames that follow.
    EXPECT_TRUE(state().video_streams[2].muted);
    ASSERT_TRUE(shown_now("Unmute##2"));
    keep("voice_panel_watching.png");
    click("Stop##2");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::VideoUnwatch).empty(); }, 5000));
    EXPECT_FALSE(state().watched_streams.count(2));

    // The own stream: preview toggle and stop.
    state().video_streaming = true;
    frames(2);
    ASSERT_TRUE(shown_now("Show Preview"));
    keep("voice_panel_streaming.png");
    click("Stop Sharing");
    EXPECT_FALSE(state().video_streaming);
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::VideoStreamStop).empty(); }, 5000));
    const auto f = sent(MessageType::VideoStreamStop)[0];
    quarn::BinaryReader r(f.payload.data(), f.payload.size());
    quarn::VideoStreamStop stop;
    ASSERT_TRUE(quarn::deserialize(r, stop));
    // Here the user is still in voice channel 4, so the stop names it.
    EXPECT_EQ(stop.channel_id, 4u);
    frames(2);
    EXPECT_TRUE(shown_now("Share Screen"));
}

TEST_F(MainWindow, ServerBrowserRequestOpensThePopupUntilClosed) {
    sign_in();
    populate();
    state().server_browser_open = true;
    frames(3);
    ASSERT_TRUE(shown_now("Add Server##servers"));
    // The modal's close flag is the request: lowering it (as its title-bar button does) closes it.
    state().server_browser_open = false;
    frames(2);
    EXPECT_FALSE(shown_now("Add Server##servers"));
    EXPECT_FALSE(state().server_browser_open);
}

// Switching servers ends the live session: the browser asks first, naming the server; Escape
// keeps the session, Enter switches.
TEST_F(MainWindow, SwitchingServersAsksFirstEscapeKeepsAndEnterSwitches) {
    sign_in();
    populate();
    quarn::client::ServerHistoryEntry other;
    // From a block reserved for documentation, so no real server answers once the switch goes
    // through.
    other.host = "198.51.100.7";
    other.port = 7000;
    other.name = "Elsewhere";
    // The browser lists the servers from this history, so adding an entry is enough to get a row,
    // whose label is built from the entry's address.
    h->app->config.server_history.push_back(other);
    const std::string row = "server row " + other.address();
    state().server_browser_open = true;
    ASSERT_TRUE(h->pump_until([&] { return shown_now(row); }, 3000));
    frames(2);
    // Picks the row, presses the button and checks that the question stands while the session is
    // untouched. It is run twice, once for each answer. A failed ASSERT leaves only the lambda, so
    // the callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    const auto ask = [&] {
        click(row);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("Switch Server"); }, 3000));
        click("Switch Server");
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##confirm_go"); }, 3000)) << "a confirmation opens";
        ASSERT_TRUE(state().confirm.has_value());
        EXPECT_EQ(state().confirm->title, "Switch to Elsewhere?");
        EXPECT_NE(state().confirm->message.find("Elsewhere (198.51.100.7:7000)"), std::string::npos)
            << state().confirm->message;
        EXPECT_FALSE(state().switch_request) << "nothing is dropped before the answer";
        EXPECT_EQ(state().connection_state, conn::kLoggedIn);
    };
    ASSERT_NO_FATAL_FAILURE(ask());
    keep("switch_server_confirm.png");
    push_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(h->pump_until([&] { return !state().confirm.has_value(); }, 3000));
    frames(3);
    EXPECT_EQ(state().connection_state, conn::kLoggedIn) << "Escape keeps the session";
    // The config would name the other host if the switch had been made, so this shows that Escape
    // dropped the request and did not just put it off.
    EXPECT_NE(h->app->config.server_host, other.host);

    ASSERT_TRUE(h->pump_until([&] { return shown_now(row); }, 3000)) << "the browser is still open";
    ASSERT_NO_FATAL_FAILURE(ask());
    push_key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(h->pump_until([&] { return h->app->config.server_host == other.host; }, 5000)) << "Enter switches";
    EXPECT_EQ(h->app->config.server_port, 7000);
    // The old session must have ended; whether the new server can be reached plays no part in this
    // test.
    EXPECT_NE(state().connection_state, conn::kLoggedIn);
}
