// Direct calls between two Apps that meet through a WebSocket relay on loopback: ring, accept,
// voice both ways on SDL's dummy sound (the contact in a process of its own), mute and hang-up;
// the outcomes that end a call early; and the 40-second limits on an injected clock.
#include <gtest/gtest.h>

#include <SDL.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "tests/client/direct/direct_apps.h"
#include "tests/client/direct/ws_relay_host.h"
#include "tests/support/test_support.h"
#include "client/state/voice_codes.h"

using directtest::DirectApp;
using quarn::client::AppState;
using directtest::pump_until;
namespace talk = quarn::client::talk;
namespace fs = std::filesystem;
namespace dm_call = quarn::client::dm_call;

namespace {

// Bee's process, when this program was started as one: taken over before any test runs.
struct BeeEnvironment : ::testing::Environment {
    void SetUp() override { directtest::bee_main_if_asked(); }
};
::testing::Environment* const bee_environment = ::testing::AddGlobalTestEnvironment(new BeeEnvironment);


class DirectCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = jevtest::make_temp_dir("direct-call");
        setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/";
        a = std::make_unique<DirectApp>(root, "Ann", url);
        b = std::make_unique<DirectApp>(root, "Bee", url);
        a->app->config.voice_mode = talk::kToggle;
        b->app->config.voice_mode = talk::kToggle;
        ASSERT_TRUE(directtest::pair_up(*a, *b));
        fa = a->st().direct_fingerprint;
        fb = b->st().direct_fingerprint;
    }
    void TearDown() override {
        a.reset();
        b.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        fs::remove_all(root);
    }
    bool pump(const std::function<bool()>& done) { return pump_until({a.get(), b.get()}, done); }
    bool idle() { return a->st().direct_call_state == direct_call::kIdle && b->st().direct_call_state == direct_call::kIdle; }
    // Ann calls Bee and waits for the ring to arrive.
    bool ring() {
        a->st().direct_call_request = fb;
        return pump([&] { return b->st().direct_call_state == direct_call::kRinging; });
    }

    jevtest::WsRelayHost relay{"", ""};
    std::string root, url, fa, fb;
    std::unique_ptr<DirectApp> a, b;
};

}  // namespace

// Bee in a process of its own (the dummy sound driver opens one device per process): it
// accepts the ring and reports when it hears Ann, and when the call ends.
TEST(DirectCallVoice, RingAcceptVoiceBothWaysMuteAndHangUp) {
    const std::string root = jevtest::make_temp_dir("direct-voice");
    setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    jevtest::WsRelayHost relay("", "");
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/";
    int to_child = -1, from_child = -1;
    const pid_t pid = directtest::spawn_bee(root, url, false, &to_child, &from_child);
    ASSERT_GT(pid, 0);
    directtest::ChildLines bee{from_child, {}};
    {
        DirectApp a(root, "Ann", url);
        a.app->config.voice_mode = talk::kToggle;
        ASSERT_TRUE(pump_until({&a}, [&] { return a.st().direct_running && bee.has("code "); }));
        const std::string code = a.st().direct_code + "\n";
        ASSERT_EQ(write(to_child, code.data(), code.size()), static_cast<ssize_t>(code.size()));
        a.st().direct_add_request = bee.after("code ");
        ASSERT_TRUE(pump_until({&a}, [&] { return a.row() && a.row()->online; }));

        a.st().direct_call_request = a.row()->fingerprint;
        ASSERT_TRUE(pump_until({&a}, [&] { return a.st().direct_call_state == direct_call::kInCall; }));
        ASSERT_TRUE(a.app->voice.running);
        ASSERT_TRUE(pump_until({&a}, [&] { return a.app->voice.totals.decoded > 5 && bee.has("heard"); }))
            << "Ann sent " << a.app->voice.totals.sent << ", received " << a.app->voice.totals.received;
        {
            std::lock_guard<std::mutex> lk(a.app->voice.key_mutex);
            EXPECT_EQ(a.app->voice.key.size(), 32u);
            EXPECT_EQ(directtest::hex(a.app->voice.key), bee.after("key ")) << "both sides derive one call key";
        }
        a.st().direct_call_toggle_mute = true;
        a.app->update_direct();
        EXPECT_TRUE(a.st().direct_call_muted);
        EXPECT_TRUE(a.app->voice.muted);

        a.st().direct_call_hang_up = true;
        ASSERT_TRUE(pump_until({&a}, [&] { return bee.has("ended "); }));
        EXPECT_EQ(bee.after("ended "), "The call ended");
        EXPECT_EQ(a.st().direct_call_state, direct_call::kIdle);
        EXPECT_FALSE(a.app->voice.running);
        EXPECT_FALSE(a.toasted("The call ended")) << "the one who hangs up gets no toast";
        std::lock_guard<std::mutex> lk(a.app->voice.key_mutex);
        EXPECT_TRUE(a.app->voice.key.empty());
    }
    close(to_child);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    fs::remove_all(root);
}

// Audio that cannot start on the accepting side ends the call on both.
TEST_F(DirectCallTest, AudioThatCannotStartEndsTheCall) {
    b->app->config.input_device = "no such microphone";
    ASSERT_TRUE(ring());
    b->st().direct_call_accept = true;
    ASSERT_TRUE(pump([&] { return idle() && a->toasted("The call ended"); }));
    EXPECT_TRUE(b->toasted("Could not start the call's audio"));
    EXPECT_FALSE(a->app->voice.running);
    EXPECT_FALSE(b->app->voice.running);
}

// Each early end: what Ann does or what is true of Bee, and the toast Ann gets.
TEST_F(DirectCallTest, CallsThatEndEarly) {
    // Declined: Bee gets no toast.
    ASSERT_TRUE(ring());
    b->st().direct_call_decline = true;
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_TRUE(a->toasted("They declined the call"));
    EXPECT_FALSE(b->toasted("Missed Direct call"));

    // Cancelled while ringing: Bee misses it.
    ASSERT_TRUE(ring());
    a->st().direct_call_hang_up = true;
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_TRUE(b->toasted("Missed Direct call"));

    // Bee is in a server DM call: answered busy at once, Bee sees nothing.
    b->st().toasts.clear();
    b->st().dm_call.state = dm_call::kInProgress;
    a->st().direct_call_request = fb;
    ASSERT_TRUE(pump([&] { return a->toasted("They're in another call"); }));
    EXPECT_TRUE(idle());
    EXPECT_FALSE(b->toasted("Ann is calling you (Direct)"));
    // Nor can Bee call or accept while it lasts.
    b->st().direct_call_request = fa;
    b->app->update_direct();
    EXPECT_TRUE(b->toasted("End your other call first"));
    EXPECT_EQ(b->st().direct_call_state, direct_call::kIdle);
    b->st().dm_call.state = dm_call::kIdle;

    // Both press call at once: each ring meets a side that is calling. Both presses are taken
    // before either side reads its link, or a quick ring would reach Bee before its own press.
    a->st().toasts.clear();
    a->st().direct_call_request = fb;
    b->st().direct_call_request = fa;
    a->app->update_direct_call(quarn::now_ms());
    b->app->update_direct_call(quarn::now_ms());
    ASSERT_EQ(a->st().direct_call_state, direct_call::kCalling);
    ASSERT_EQ(b->st().direct_call_state, direct_call::kCalling);
    ASSERT_TRUE(pump([&] { return idle() && a->toasted("They're in another call") && b->toasted("They're in another call"); }));

    // Accepting while busy elsewhere keeps the call ringing.
    ASSERT_TRUE(ring());
    b->st().dm_call.state = dm_call::kRinging;
    b->st().toasts.clear();
    b->st().direct_call_accept = true;
    b->app->update_direct();
    EXPECT_TRUE(b->toasted("End your other call first"));
    EXPECT_EQ(b->st().direct_call_state, direct_call::kRinging);
    b->st().dm_call.state = dm_call::kIdle;
    a->st().direct_call_hang_up = true;
    ASSERT_TRUE(pump([&] { return idle(); }));

    // Hanging up when idle sends nothing and changes nothing.
    a->st().direct_call_hang_up = true;
    a->app->update_direct();
    EXPECT_FALSE(a->st().direct_call_hang_up);
    EXPECT_TRUE(idle());
}

// The 40000 ms limits on each side's own clock: not at 40000, at 40001.
TEST_F(DirectCallTest, RingLimitsOnAnInjectedClock) {
    int64_t ta = quarn::now_ms(), tb = ta;
    a->app->clock = [&] { return ta; };
    b->app->clock = [&] { return tb; };
    ASSERT_TRUE(ring());
    const int64_t since_a = a->st().direct_call_since;
    ta = since_a + 40000;
    a->app->update_direct();
    EXPECT_EQ(a->st().direct_call_state, direct_call::kCalling);
    ta = since_a + 40001;
    a->app->update_direct();
    EXPECT_EQ(a->st().direct_call_state, direct_call::kIdle);
    EXPECT_TRUE(a->toasted("No answer"));
    // Its "dcall-end" reaches Bee, who missed the call.
    ASSERT_TRUE(pump([&] { return b->st().direct_call_state == direct_call::kIdle; }));
    EXPECT_TRUE(b->toasted("Missed Direct call"));

    b->st().toasts.clear();
    ASSERT_TRUE(ring());
    tb = b->st().direct_call_since + 40001;
    b->app->update_direct();
    EXPECT_EQ(b->st().direct_call_state, direct_call::kIdle);
    EXPECT_TRUE(b->toasted("Missed Direct call"));
    EXPECT_EQ(a->st().direct_call_state, direct_call::kCalling) << "the caller waits for its own limit";
}

// Texts on "ctl": which ones the call takes, and that a call needs a known, online contact.
TEST_F(DirectCallTest, CallTextsAndRequests) {
    const uint32_t bee = a->st().direct_rows[0].peer_id;
    struct Case {
        uint32_t peer;
        const char* text;
        bool taken;
    };
    for (const Case& c : {Case{bee, "dcall", false}, Case{bee, "chat:x", false}, Case{bee, "dcall-", true},
                          Case{bee, "dcall-ringing", true}, Case{bee, "dcall-end", true}, Case{12345, "dcall-ring", true}}) {
        EXPECT_EQ(a->app->direct_call_text(c.peer, c.text), c.taken) << c.text;
        EXPECT_EQ(a->st().direct_call_state, direct_call::kIdle) << c.text;
    }
    // A request for no contact is dropped; one for a contact gone offline is refused.
    a->st().direct_call_request = std::string(32, '0');
    a->app->update_direct();
    EXPECT_TRUE(a->st().direct_call_request.empty());
    EXPECT_EQ(a->st().direct_call_state, direct_call::kIdle);
    b->app->config.direct_enabled = false;
    b->app->update_direct();
    ASSERT_TRUE(pump_until({a.get()}, [&] { return !a->row()->online; }));
    a->st().direct_call_request = fb;
    a->app->update_direct();
    EXPECT_TRUE(a->toasted("Bee is offline"));
    EXPECT_EQ(a->st().direct_call_state, direct_call::kIdle);
}
