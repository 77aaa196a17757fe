// Presence, notifications, automatic do-not-disturb and the main loop's wait: the decision
// rules on their own, then the App signed in to the fixture on an X server of the test's own
// (so that the root window's focus properties it sets reach no other test), its timers driven
// by an injected clock.
#include <array>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "client/app/auto_dnd.h"
#include "client/app/system_tray.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_auth.h"
#include "core/records_users.h"
#include "core/subprocess.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"

// Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using quarn::MessageType;
using quarn::client::AutoDnd;
using quarn::client::AutoDndInputs;
using quarn::client::ClientConfig;
using quarn::client::exe_in_list;
using quarn::client::NotificationPlayer;
namespace pres = quarn::client::pres;
namespace conn = quarn::client::conn;

namespace {

// ---------------------------------------------------------------------------
// Decision rules

TEST(ExeInList, MatchesPiecesTrimmedInAnyCaseWithOrWithoutExe) {
    const std::string list = "Game, notepad.exe ,\tother.EXE,,game.bin";
    struct Case {
        const char* program;
        bool match;
    };
    const Case cases[] = {
        {"game.exe", true}, {"GAME.EXE", true}, {"game", true},  // a bare piece is also the bare program
        {"notepad.exe", true}, {"Notepad.Exe", true}, {"notepad", false},  // a piece with a dot matches only itself
        {"other.exe", true},   {"game.bin", true},    {"game.bin.exe", false},
        {"gam", false},        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(exe_in_list(list, c.program), c.match) << c.program;
    EXPECT_FALSE(exe_in_list("", "game"));
    EXPECT_FALSE(exe_in_list(" , ,", ".exe"));
}

TEST(AutoDndTrigger, FirstReasonInOrderAndQuietHoursAcrossMidnight) {
    ClientConfig c;
    c.auto_dnd_fullscreen = true;
    c.auto_dnd_apps = "game";
    c.auto_dnd_screen_share = true;
    c.auto_dnd_quiet_hours = true;
    c.auto_dnd_quiet_start = 1380;
    c.auto_dnd_quiet_end = 420;
    AutoDndInputs in;
    in.minute_of_day = 720;
    in.fullscreen = true;
    in.foreground_program = "game";
    in.sharing_screen = true;
    EXPECT_EQ(AutoDnd::trigger(in, c), "full-screen app");
    in.fullscreen = false;
    EXPECT_EQ(AutoDnd::trigger(in, c), "game");
    in.foreground_program = "editor";
    EXPECT_EQ(AutoDnd::trigger(in, c), "sharing your screen");
    in.sharing_screen = false;
    EXPECT_EQ(AutoDnd::trigger(in, c), "");

    const std::pair<int, bool> minutes[] = {{1380, true}, {0, true}, {419, true}, {420, false}, {1379, false}, {720, false}};
    for (auto [m, inside] : minutes) {
        in.minute_of_day = m;
        EXPECT_EQ(AutoDnd::trigger(in, c), inside ? "quiet hours" : "") << m;
    }
    c.auto_dnd_quiet_start = 600;
    c.auto_dnd_quiet_end = 660;
    for (auto [m, inside] : {std::pair{599, false}, {600, true}, {659, true}, {660, false}}) {
        in.minute_of_day = m;
        EXPECT_EQ(AutoDnd::trigger(in, c), inside ? "quiet hours" : "") << m;
    }
    c.auto_dnd_quiet_end = 600;  // start equal to end never matches
    in.minute_of_day = 600;
    EXPECT_EQ(AutoDnd::trigger(in, c), "");
}

TEST(AutoDndUpdate, OnAfterThreeSecondsOffAfterEightAndPausesWin) {
    ClientConfig c;
    c.auto_dnd_apps = "game";
    AutoDnd a;
    const int64_t t0 = 1'700'000'000'000;
    const auto pass = [&](int64_t at, bool reason) {
        AutoDndInputs in;
        in.now = at;
        in.foreground_program = reason ? "game" : "editor";
        a.update(in, c);
        return a.active;
    };
    EXPECT_FALSE(pass(t0, true));
    EXPECT_FALSE(pass(t0 + 2999, true));
    EXPECT_TRUE(pass(t0 + 3000, true));
    EXPECT_EQ(a.reason, "game");
    // Absent for 7 999 ms and back: no interruption, and the pending time starts over.
    EXPECT_TRUE(pass(t0 + 4000, false));
    EXPECT_TRUE(pass(t0 + 11999, false));
    EXPECT_TRUE(pass(t0 + 12000, true));
    EXPECT_EQ(a.pending_since, 0);
    EXPECT_TRUE(pass(t0 + 13000, false));
    EXPECT_TRUE(pass(t0 + 20999, false));
    EXPECT_FALSE(pass(t0 + 21000, false));
    EXPECT_EQ(a.reason, "");

    // A pause ends an active period at the next pass although the reason stays; 3 s after the
    // pause the reason switches it on again.
    EXPECT_FALSE(pass(t0 + 30000, true));
    EXPECT_TRUE(pass(t0 + 33000, true));
    a.suppressed_until = t0 + 40000;
    EXPECT_FALSE(pass(t0 + 33001, true));
    EXPECT_FALSE(pass(t0 + 39999, true));
    EXPECT_FALSE(pass(t0 + 40000, true));
    EXPECT_EQ(a.suppressed_until, 0);
    EXPECT_FALSE(pass(t0 + 42999, true));
    EXPECT_TRUE(pass(t0 + 43001, true));
}

TEST(NotificationText, EscapedForMarkupAndCutOnCharacterBoundaries) {
    const std::string a62(62, 'a'), a63(63, 'a');
    struct Case {
        const char* what;
        std::string in;
        size_t units;
        std::string out;
    };
    const Case cases[] = {
        {"markup", "Tom & <b>Jerry</b> > x", 255, "Tom &amp; &lt;b&gt;Jerry&lt;/b&gt; &gt; x"},
        {"entities stay text", "&amp;", 255, "&amp;amp;"},
        {"cut before an ampersand", a63 + "&", 63, a63},
        {"an ampersand that fits is escaped whole", a62 + "&", 63, a62 + "&amp;"},
        {"a pair of UTF-16 units is not split", a62 + "\xF0\x9F\x98\x80", 63, a62},
        {"a pair that fits", a62.substr(1) + "\xF0\x9F\x98\x80", 63, a62.substr(1) + "\xF0\x9F\x98\x80"},
        {"two-byte characters count once", std::string(10, 'x') + "\xC3\xA9\xC3\xA9", 11, std::string(10, 'x') + "\xC3\xA9"},
        {"a stray byte", "a\xFF" "b", 255, "a\xEF\xBF\xBD" "b"},
        {"a cut-off sequence", "ab\xE2\x82", 255, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong form", "\xC0\xAF", 255, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", 63, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(quarn::client::notification_text(c.in, c.units), c.out) << c.what;
}

// ---------------------------------------------------------------------------
// The App signed in

// An X server of the test's own, named in DISPLAY while it lives.
class OwnXServer {
public:
    bool start(std::string& why) {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return why = "needs /usr/bin/Xvfb", false;
        const jevtest::TiedCommand c =
            jevtest::tied("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"});
        if (!proc_.spawn_with_pipe(c.program, c.arguments))
            return why = "Xvfb did not start", false;
        std::string out;
        char buf[64];
        while (out.find('\n') == std::string::npos) {
            const int n = proc_.read_stdout(buf, sizeof buf);
            if (n <= 0) return why = "Xvfb named no display", false;
            out.append(buf, static_cast<size_t>(n));
        }
        name = ":" + out.substr(0, out.find('\n'));
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        setenv("DISPLAY", name.c_str(), 1);
        return true;
    }
    ~OwnXServer() {
        // Asked to end, the server removes its socket and lock file.
        if (proc_.get_pid() > 0) kill(proc_.get_pid(), SIGTERM);
        for (int i = 0; i < 300 && proc_.is_running(); ++i) usleep(10000);
        proc_.reset();
        if (!old_.empty()) setenv("DISPLAY", old_.c_str(), 1);
    }
    std::string name;

private:
    quarn::Subprocess proc_;
    std::string old_;
};

std::vector<jevtest::Frame> of_type(const std::vector<jevtest::Frame>& frames, MessageType t) {
    std::vector<jevtest::Frame> out;
    for (const jevtest::Frame& f : frames)
        if (f.type == static_cast<uint16_t>(t)) out.push_back(f);
    return out;
}

class SignedIn : public testing::Test {
protected:
    static constexpr int64_t kT0 = 1'800'000'000'000;

    void SetUp() override {
        std::string why;
        if (!x.start(why)) GTEST_SKIP() << why;
        h = std::make_unique<jevtest::AppHarness>("app_presence");
        if (!jevtest::make_server_key(h->dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->clock = [this] { return t.load(); };
        ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, {"--user", "alice:secret"}));
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(h->pump_until([&] { return h->app->state.connection_state == conn::kLoggedIn; }, 15000)) << h->app->state.auth_error;
    }
    void TearDown() override {
        server.kill();
        std::string dir;
        if (h) dir = h->dir;
        h.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // Frames of `type` the fixture has recorded, once their count has settled at `at_least`.
    std::vector<jevtest::Frame> sent(MessageType type, size_t at_least = 0) {
        std::vector<jevtest::Frame> got;
        h->pump_until([&] { return (got = of_type(server.frames(), type)).size() >= at_least; }, at_least ? 10000 : 300);
        return got;
    }
    void push_input() {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = 10;
        e.motion.y = 10;
        SDL_PushEvent(&e);
        h->app->step();
    }

    OwnXServer x;
    std::unique_ptr<jevtest::AppHarness> h;
    jevtest::ChatServer server;
    std::atomic<int64_t> t{kT0};
};

TEST_F(SignedIn, HeartbeatFollowsMoreThanFifteenSecondsAfterThePrevious) {
    h->app->config.auto_dnd_fullscreen = false;  // no focus samples: the heartbeat is the next timer
    const size_t first = sent(MessageType::HeartbeatPing, 1).size();
    t = kT0 + 15000;
    EXPECT_EQ(sent(MessageType::HeartbeatPing).size(), first);
    t = kT0 + 15001;
    const auto pings = sent(MessageType::HeartbeatPing, first + 1);
    ASSERT_EQ(pings.size(), first + 1);
    quarn::BinaryReader r(pings.back().payload.data(), pings.back().payload.size());
    quarn::HeartbeatPing ping;
    ASSERT_TRUE(quarn::deserialize(r, ping));
    EXPECT_EQ(ping.client_time, kT0 + 15001);
    // The loop's wait ends no later than the next one is due.
    EXPECT_EQ(h->app->next_timer_wait_ms(60000), 15001);
    t = kT0 + 25001;
    EXPECT_EQ(h->app->next_timer_wait_ms(60000), 5001);
    EXPECT_EQ(h->app->next_timer_wait_ms(1000), 1000);
}

TEST_F(SignedIn, IdleForMoreThanFiveMinutesSetsIdleAndInputBringsOnlineBack) {
    const auto status_of = [](const jevtest::Frame& f) {
        quarn::BinaryReader r(f.payload.data(), f.payload.size());
        quarn::UserStatusUpdate u;
        EXPECT_TRUE(quarn::deserialize(r, u));
        return u.status;
    };
    push_input();
    ASSERT_EQ(h->app->last_input_ms, kT0);
    const size_t before = sent(MessageType::UserStatusUpdate).size();
    t = kT0 + 300000;
    EXPECT_EQ(sent(MessageType::UserStatusUpdate).size(), before);
    EXPECT_EQ(h->app->state.own_status, pres::kOnline);

    t = kT0 + 300001;
    auto updates = sent(MessageType::UserStatusUpdate, before + 1);
    ASSERT_EQ(updates.size(), before + 1);
    EXPECT_EQ(status_of(updates.back()), 1);
    EXPECT_EQ(h->app->state.own_status, pres::kIdle);

    push_input();
    updates = sent(MessageType::UserStatusUpdate, before + 2);
    ASSERT_EQ(updates.size(), before + 2);
    EXPECT_EQ(status_of(updates.back()), 0);

    // A user who chose do not disturb stays so, however long the idle time.
    h->app->send_presence(2);
    const size_t chosen = sent(MessageType::UserStatusUpdate, before + 3).size();
    t = kT0 + 900000;
    EXPECT_EQ(sent(MessageType::UserStatusUpdate).size(), chosen);
    EXPECT_EQ(h->app->state.own_status, pres::kDoNotDisturb);
}

TEST_F(SignedIn, CuesSoundOnlyWhenNothingSilencesThem) {
    quarn::client::App& app = *h->app;
    struct Case {
        const char* what;
        bool mention;
        uint8_t presence;
        bool snoozed;
        bool auto_dnd;
        bool allow_mentions;
        bool sounds;
    };
    const Case cases[] = {
        {"mention", true, 0, false, false, false, true},
        {"mention while do not disturb", true, 2, false, false, false, false},
        {"mention while snoozed", true, 0, true, false, false, false},
        {"mention under automatic do-not-disturb", true, 0, false, true, false, false},
        {"mention under automatic do-not-disturb, allowed", true, 0, false, true, true, true},
        {"channel message", false, 0, false, false, false, true},
        {"channel message under automatic do-not-disturb", false, 0, false, true, true, false},
    };
    for (const Case& c : cases) {
        app.state.own_status = c.presence;
        app.state.notifications_snoozed_until = c.snoozed ? kT0 + 60000 : 0;
        app.auto_dnd.active = c.auto_dnd;
        app.config.auto_dnd_allow_mentions = c.allow_mentions;
        app.state.desktop_notify = quarn::client::AppState::DesktopNotice{c.mention, "user2", "hi", "general"};
        const uint32_t before = app.notification_player.played[NotificationPlayer::Message];
        app.update_presence_and_notifications();
        EXPECT_EQ(app.notification_player.played[NotificationPlayer::Message] - before, c.sounds ? 1u : 0u) << c.what;
        EXPECT_FALSE(app.state.desktop_notify) << c.what;
    }

    // Calls: an outgoing call rings silently; the answer stops the cues and plays connect, the
    // end disconnect; an incoming ring is heard unless automatic do-not-disturb keeps calls out.
    app.auto_dnd.active = false;
    NotificationPlayer& cues = app.notification_player;
    const auto call = [&](uint8_t state, bool outgoing) {
        app.state.dm_call.state = state;
        app.state.dm_call.outgoing = outgoing;
        app.update_presence_and_notifications();
    };
    struct {
        std::array<uint32_t, 7> played;
        uint32_t stops;
    } const start{cues.played, cues.stops};
    call(1, true);
    EXPECT_EQ(cues.played[NotificationPlayer::CallRing], start.played[NotificationPlayer::CallRing]);
    call(2, true);
    EXPECT_EQ(cues.stops, start.stops + 1);
    EXPECT_EQ(cues.played[NotificationPlayer::Connect], start.played[NotificationPlayer::Connect] + 1);
    call(0, true);
    EXPECT_EQ(cues.stops, start.stops + 2);
    EXPECT_EQ(cues.played[NotificationPlayer::Disconnect], start.played[NotificationPlayer::Disconnect] + 1);
    call(1, false);
    EXPECT_EQ(cues.played[NotificationPlayer::CallRing], start.played[NotificationPlayer::CallRing] + 1);
    call(0, false);
    app.auto_dnd.active = true;
    app.config.auto_dnd_allow_calls = false;
    call(1, false);
    EXPECT_EQ(cues.played[NotificationPlayer::CallRing], start.played[NotificationPlayer::CallRing] + 1);
}

TEST_F(SignedIn, ForegroundProgramInTheListTurnsDoNotDisturbOnAndOff) {
    quarn::client::App& app = *h->app;
    app.config.auto_dnd_apps = "busygame";
    // A program of that name in front: a copy of sleep, so that its executable has the name.
    const std::string program = h->dir + "/busygame";
    std::filesystem::copy_file("/bin/sleep", program);
    quarn::Subprocess child;
    const jevtest::TiedCommand tied = jevtest::tied(program, {"60"});
    ASSERT_TRUE(child.spawn(tied.program, tied.arguments));
    const std::string exe_link = "/proc/" + std::to_string(child.get_pid()) + "/exe";
    for (int i = 0; i < 500 && std::filesystem::read_symlink(exe_link).filename() != "busygame"; ++i) usleep(10000);

    Display* d = XOpenDisplay(x.name.c_str());
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, root, 50, 50, 400, 300, 0, 0, 0);
    long pid = child.get_pid(), id = static_cast<long>(w);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&id), 1);
    XSync(d, False);

    const auto at = [&](int64_t ms) {
        t = kT0 + ms;
        h->app->step();
        h->app->step();
        return app.state.auto_dnd_active;
    };
    testing::internal::CaptureStdout();
    at(1000);  // the first sample after the login's
    const int64_t since = app.auto_dnd.pending_since - kT0;
    EXPECT_GT(since, 0) << "the program in front was not seen";
    EXPECT_FALSE(at(since + 2999));
    EXPECT_TRUE(at(since + 3001));
    EXPECT_EQ(app.state.auto_dnd_reason, "busygame");

    // Another window in front, one that no program owns.
    const Window other = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
    id = static_cast<long>(other);
    XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&id), 1);
    XSync(d, False);
    const int64_t gone = since + 4100;
    EXPECT_TRUE(at(gone));
    EXPECT_TRUE(at(gone + 7999));
    EXPECT_FALSE(at(gone + 8001));
    const std::string out = testing::internal::GetCapturedStdout();
    XCloseDisplay(d);
    child.reset();

    const size_t on = out.find("[AutoDND] On: busygame\n"), off = out.find("[AutoDND] Off\n");
    EXPECT_NE(on, std::string::npos) << out;
    EXPECT_NE(off, std::string::npos) << out;
    EXPECT_LT(on, off);
}

TEST_F(SignedIn, ShownStatusIsSetAndRestoredUnlessTheUserChoseOne) {
    quarn::client::App& app = *h->app;
    app.config.auto_dnd_fullscreen = false;
    app.config.auto_dnd_show_status = true;
    // Quiet hours from the injected clock's local minute on, for two hours.
    const time_t secs = static_cast<time_t>(kT0 / 1000);
    struct tm local {};
    localtime_r(&secs, &local);
    app.config.auto_dnd_quiet_start = local.tm_hour * 60 + local.tm_min;
    app.config.auto_dnd_quiet_end = (app.config.auto_dnd_quiet_start + 120) % 1440;
    int64_t ms = 0;
    // Quiet hours on or off long enough for the feature to follow; the presences sent meanwhile.
    size_t seen = sent(MessageType::UserStatusUpdate).size();
    // Quiet hours on or off long enough for the feature to follow; the presences it sent, once
    // the `expected` count has reached the fixture (and nothing more followed shortly after).
    const auto quiet = [&](bool on, size_t expected) {
        app.config.auto_dnd_quiet_hours = on;
        for (int i = 0; i < 10; ++i) {
            ms += 1000;
            t = kT0 + ms;
            app.step();
        }
        sent(MessageType::UserStatusUpdate, seen + expected);
        h->pump_for(200);
        const auto all = of_type(server.frames(), MessageType::UserStatusUpdate);
        std::vector<int> statuses;
        for (size_t i = seen; i < all.size(); ++i) {
            quarn::BinaryReader r(all[i].payload.data(), all[i].payload.size());
            quarn::UserStatusUpdate u;
            EXPECT_TRUE(quarn::deserialize(r, u));
            statuses.push_back(u.status);
        }
        seen = all.size();
        EXPECT_EQ(app.state.auto_dnd_active, on);
        return statuses;
    };
    // The user's own choice, as the status menu sends it.
    const auto choose = [&](uint8_t presence) {
        app.send_presence(presence);
        seen = sent(MessageType::UserStatusUpdate, seen + 1).size();
    };
    using V = std::vector<int>;
    EXPECT_EQ(quiet(true, 1), V{2});
    EXPECT_EQ(app.state.auto_dnd_reason, "quiet hours");
    EXPECT_EQ(quiet(false, 1), V{0});

    // Idle set by auto-away turns into do not disturb, and online comes back afterwards.
    app.last_input_ms = kT0 + ms - 400000;
    app.step();
    EXPECT_EQ(app.state.own_status, pres::kIdle);
    seen = sent(MessageType::UserStatusUpdate, seen + 1).size();
    EXPECT_EQ(quiet(true, 1), V{2});
    app.last_input_ms = kT0 + ms;  // the user is back meanwhile
    EXPECT_EQ(quiet(false, 1), V{0});

    // The user picks online while it shows do not disturb: it stays out until inactive once.
    EXPECT_EQ(quiet(true, 1), V{2});
    choose(0);
    EXPECT_EQ(quiet(true, 0), V{});
    EXPECT_EQ(app.state.own_status, pres::kOnline);
    EXPECT_EQ(quiet(false, 0), V{});
    EXPECT_EQ(quiet(true, 1), V{2});
    EXPECT_EQ(quiet(false, 1), V{0});

    // Invisible stays invisible; the feature still silences.
    choose(3);
    EXPECT_EQ(quiet(true, 0), V{});
    EXPECT_EQ(app.state.own_status, pres::kInvisible);
    EXPECT_EQ(quiet(false, 0), V{});
}

TEST_F(SignedIn, ServerListStatusesAndTheServerKeyCheck) {
    quarn::client::App& app = *h->app;
    auto& history = app.config.server_history;
    const auto current = [&]() -> quarn::client::ServerHistoryEntry& {
        for (auto& e : history)
            if (e.host == "127.0.0.1" && e.port == server.port) return e;
        ADD_FAILURE() << "no entry of the current server";
        return history.front();
    };
    const std::string pinned = current().fingerprint;
    ASSERT_TRUE(quarn::crypto::is_tls_key_fingerprint(pinned)) << pinned;
    ASSERT_TRUE(jevtest::make_server_key(h->dir, "other"));
    const std::string other_key = jevtest::cert_fingerprint(h->dir + "/other.crt");

    // Nothing listens on these ports: the probes end offline at once.
    quarn::client::ServerHistoryEntry a, b, c;
    a.host = "127.0.0.1", a.port = 1, a.fingerprint = other_key;
    b.host = "127.0.0.1", b.port = 2;
    c.host = "127.0.0.1", c.port = 3;
    history.push_back(a);
    history.push_back(b);
    history.push_back(c);
    // A round never starts over a batch still running: let the sign-in's own round finish.
    ASSERT_TRUE(h->pump_until([&] { return !app.prober.busy(); }, 20000));
    const uint32_t probes = app.prober.batches;
    app.state.server_probe_requested = true;
    app.step();
    EXPECT_EQ(app.prober.batches, probes + 1);
    // Checking (3) while the probe runs; a refused port can already have answered offline (2)
    // by the end of the same frame.
    for (const auto& e : history) {
        if (&e == &current()) {
            EXPECT_EQ(e.status, 1) << e.address();
        } else {
            EXPECT_TRUE(e.status == 3 || e.status == 2) << e.address() << " " << int(e.status);
        }
    }
    EXPECT_EQ(current().users_online, app.state.online_users.size());
    ASSERT_TRUE(h->pump_until([&] { return !app.prober.busy(); }, 20000));
    app.step();
    for (const auto& e : history) EXPECT_EQ(e.status, &e == &current() ? 1 : 2) << e.address();
    // The next probe waits a whole minute while signed in.
    t = kT0 + 59999;
    app.step();
    EXPECT_EQ(app.prober.batches, probes + 1);
    t = kT0 + 60000;
    app.step();
    EXPECT_EQ(app.prober.batches, probes + 2);
    ASSERT_TRUE(h->pump_until([&] { return !app.prober.busy(); }, 20000));
    app.step();

    // Only a key the probe saw over TLS becomes a pin, never one a payload claims, and never
    // over a key already trusted.
    using R = quarn::client::ProbeResult;
    R ra{"127.0.0.1", 1, true, "Alpha", pinned, 5, 50, 0, "up", pinned};
    R rb{"127.0.0.1", 2, true, "", pinned, 1, 2, 0, "", ""};
    R rc{"127.0.0.1", 3, false, "Gamma", pinned, 0, 0, 0, "", ""};
    for (const R& r : {ra, rb, rc}) app.prober.push(r);
    app.step();
    const auto& ea = history[history.size() - 3];
    const auto& eb = history[history.size() - 2];
    const auto& ec = history[history.size() - 1];
    EXPECT_EQ(ea.status, 1);
    EXPECT_EQ(ea.name, "Alpha");
    EXPECT_EQ(ea.users_online, 5u);
    EXPECT_EQ(ea.user_limit, 50u);
    EXPECT_EQ(ea.detail, "up");
    EXPECT_EQ(ea.fingerprint, other_key) << "a probe replaced a trusted key";
    EXPECT_EQ(eb.status, 1);
    EXPECT_EQ(eb.fingerprint, "") << "a status payload planted a pin";
    EXPECT_EQ(ec.status, 2);
    EXPECT_EQ(ec.name, "");
    R rb_tls = rb;
    rb_tls.seen_key_fingerprint = other_key;
    app.prober.push(rb_tls);
    app.step();
    EXPECT_EQ(eb.fingerprint, other_key);

    // This connection presents another key than the entry holds: the alert is raised and the
    // entry keeps the key the user trusted for as long as the alert is pending.
    current().fingerprint = other_key;
    testing::internal::CaptureStderr();
    app.step();
    app.step();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.state.fingerprint_change_pinned, other_key);
    EXPECT_EQ(app.state.fingerprint_change_offered, pinned);
    EXPECT_EQ(current().fingerprint, other_key);
    EXPECT_NE(err.find("[Security] Server fingerprint changed for 127.0.0.1:" + std::to_string(server.port)), std::string::npos) << err;
    app.state.fingerprint_change_pinned.clear();  // the user dismissed it without trusting
    app.state.fingerprint_change_offered.clear();
    current().fingerprint.clear();  // an entry without a key takes this connection's
    app.step();
    EXPECT_EQ(current().fingerprint, pinned);
    EXPECT_EQ(current().name, "Fixture Server");
}

// Voluntary context switches of one thread of this process so far.
long switches_of(const std::string& task) {
    std::ifstream in("/proc/self/task/" + task + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
    return 0;
}

// User plus system time, in clock ticks, from a stat file of /proc.
long ticks_of(const std::string& stat_path) {
    std::string stat = jevtest::read_file(stat_path);
    if (stat.rfind(')') == std::string::npos) return 0;
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

struct ThreadSample {
    long switches = 0;
    long ticks = 0;
};

// Each thread of this process by "id name".
std::map<std::string, ThreadSample> sample_threads() {
    std::map<std::string, ThreadSample> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string tid = e.path().filename().string();
        std::string name = jevtest::read_file("/proc/self/task/" + tid + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        out[tid + " " + name] = {switches_of(tid), ticks_of("/proc/self/task/" + tid + "/stat")};
    }
    return out;
}

// Signed in and unfocused, or hidden as in the tray, with nothing running: the loop sleeps until
// an event or a timer, and the wake-up event ends the sleep at once. JEV_IDLE_SECONDS
// lengthens the unfocused run to measure the idle cost.
TEST_F(SignedIn, UnfocusedLoopSleepsUntilAnEventOrATimer) {
    quarn::client::App& app = *h->app;
    app.clock = nullptr;
    SDL_ShowWindow(app.window);
    // Another window takes the keyboard focus, as when the user works elsewhere.
    Display* d = XOpenDisplay(x.name.c_str());
    ASSERT_NE(d, nullptr);
    const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(d, other);
    XSync(d, False);
    XSetInputFocus(d, other, RevertToParent, CurrentTime);
    XSync(d, False);
    h->pump_for(300);
    app.window_focused = false;
    // The sign-in splash and toasts fade out frame by frame, as they should; the idle figures
    // start once nothing moves.
    ASSERT_TRUE(h->pump_until([&] { return app.ui->splash_done && app.state.toasts.empty(); }, 15000));

    const std::string main_task = std::to_string(getpid());
    // Runs the real loop for `seconds`; the main thread's wake-ups per second.
    const auto idle_run = [&](const char* what, int seconds) {
        std::atomic<int64_t> wake_latency_ms{-1};
        std::map<std::string, ThreadSample> before, after;
        long ticks_before = 0, ticks_after = 0;
        h->run_loop_while([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            before = sample_threads();
            ticks_before = ticks_of("/proc/self/stat");
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            after = sample_threads();
            ticks_after = ticks_of("/proc/self/stat");
            // The wake-up event, as the network thread pushes it, is taken at once.
            const auto t1 = std::chrono::steady_clock::now();
            app.request_frame();
            while (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, app.wake_event_type, app.wake_event_type) > 0 &&
                   std::chrono::steady_clock::now() - t1 < std::chrono::seconds(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            wake_latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count();
        });

        const auto main_of = [&](const std::map<std::string, ThreadSample>& m) {
            for (const auto& [k, v] : m)
                if (k.rfind(main_task + " ", 0) == 0) return v.switches;
            return 0L;
        };
        const double tick = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;  // one tick in % of a core
        std::ostringstream report;
        report << what << ", " << seconds << " s: cpu " << tick * static_cast<double>(ticks_after - ticks_before)
               << "% of a core; threads that woke (wake-ups per second, % of a core):";
        for (const auto& [k, v] : after) {
            if (!before.count(k) || v.switches == before[k].switches) continue;
            report << " [" << k << "] " << static_cast<double>(v.switches - before[k].switches) / seconds << " "
                   << tick * static_cast<double>(v.ticks - before[k].ticks) << "%";
        }
        std::printf("%s\n", report.str().c_str());
        RecordProperty(what, report.str());
        EXPECT_GE(wake_latency_ms.load(), 0) << what;
        EXPECT_LT(wake_latency_ms.load(), 500) << what << ": the wake-up event did not end the wait";
        return std::make_pair(static_cast<double>(main_of(after) - main_of(before)) / seconds, report.str());
    };
    const char* env = std::getenv("JEV_IDLE_SECONDS");
    // A fixed 30 ms wait wakes 33 times a second, SDL's polling fallback a thousand.
    const auto unfocused = idle_run("unfocused", env && std::atoi(env) > 0 ? std::atoi(env) : 3);
    EXPECT_LT(unfocused.first, 12.0) << unfocused.second;
    SDL_HideWindow(app.window);
    app.hidden_in_tray = true;
    const auto hidden = idle_run("hidden", 2);
    EXPECT_LT(hidden.first, 12.0) << hidden.second;
    XCloseDisplay(d);
}

}  // namespace
