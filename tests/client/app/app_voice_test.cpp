// The voice pump on an App without a window (SDL's dummy sound, a UDP socket as the server) and
// the voice session log, across local midnight in a time zone far from UTC.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "client/app/app.h"
#include "client/av/voice_message_recorder.h"
#include "core/udp_socket.h"
#include "tests/support/test_support.h"
#include "client/state/voice_codes.h"

using namespace quarn;
using namespace quarn::client;
namespace talk = quarn::client::talk;

namespace {

// Gives a token made of one repeated byte, so different numbers give different tokens, which also
// serve as keys into the client's gain maps.
SessionToken token_of(uint8_t b) {
    SessionToken t{};
    t.fill(b);
    return t;
}

// The tests write the model directly, as a server's answers would, then call update_voice() by
// hand. Each call is one turn of the pump, so nothing starts or stops between calls.
class AppVoice : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL chooses its audio driver from this variable when the audio subsystem starts, so it
        // has to be set before a test opens a device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir_ = jevtest::make_temp_dir("app_voice");
        app_.voice_log_dir = dir_;
        // Port 0 lets the system pick a free port, which join() reads back for the model.
        ASSERT_TRUE(server_.bind(0));
        app_.config.server_host = "127.0.0.1";
        app_.state.own_user_id = 1;
    }
    void TearDown() override {
        // The client stops before the audio subsystem is shut down, because app_ itself is
        // destroyed only after TearDown has returned.
        app_.voice.stop();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // Only fills in the model. The token is that of user 1, the own user, and the client starts at
    // the next update_voice().
    void join(uint32_t channel) {
        app_.state.voice_channel_id = channel;
        app_.state.voice_session_token = token_of(1);
        app_.state.voice_udp_port = server_.get_bound_port();
    }
    std::string dir_;
    UDPSocket server_;
    App app_;
};

}  // namespace

TEST_F(AppVoice, SpatialAudioPlacesMembersAndPushToTalkClosesAtOnce) {
    app_.config.voice_mode = talk::kVoiceActivity;
    app_.config.voice_bitrate = 96;
    app_.state.voice_bitrate_limit = 64;
    join(5);
    app_.state.voice_users[5] = {{1, "me", false, false, false, 0, token_of(1)},
                                 {2, "Ann", false, false, false, 0, token_of(2)},
                                 {3, "Bob", false, false, false, 0, token_of(3)}};
    app_.update_voice();
    ASSERT_TRUE(app_.voice.running);
    EXPECT_EQ(app_.voice.bitrate(), 64000) << "the server's maximum wins";
    app_.state.voice_bitrate_limit = 0;
    app_.update_voice();
    EXPECT_EQ(app_.voice.bitrate(), 64000) << "a minimum of 0 leaves the encoder alone";
    EXPECT_NE(app_.state.voice_session_start, std::chrono::system_clock::time_point{});
    // The participants leave out the own user, while the meters below cover all three members.
    EXPECT_EQ(app_.state.voice_session_participants, (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(app_.state.voice_meters.size(), 3u);
    {
        // The lock ends with this block, before the next update_voice() changes these maps.
        std::lock_guard<std::mutex> lk(app_.voice.gains_mutex);
        EXPECT_TRUE(app_.voice.user_volumes.empty()) << "spatial audio off, no saved volume";
        EXPECT_TRUE(app_.voice.user_pans.empty());
    }
    app_.config.spatial_enabled = true;
    // Both members end up at distance 1 and so at a third of their volume: 0.6² + 0.8² = 1 for
    // Ann, and Bob's -3 becomes -1. Bob's saved 0.9 is multiplied in, which gives 0.3. The pan is
    // the x coordinate.
    app_.config.user_position["Ann"] = {0.6f, 0.8f};
    app_.config.user_position["Bob"] = {-3.0f, 0.0f};  // clamped to -1
    app_.config.user_volume["Bob"] = 0.9f;
    app_.update_voice();
    {
        std::lock_guard<std::mutex> lk(app_.voice.gains_mutex);
        EXPECT_FLOAT_EQ(app_.voice.user_pans[token_of(2)], 0.6f);
        EXPECT_NEAR(app_.voice.user_volumes[token_of(2)], 1.0f / 3.0f, 1e-6);
        EXPECT_FLOAT_EQ(app_.voice.user_pans[token_of(3)], -1.0f);
        EXPECT_NEAR(app_.voice.user_volumes[token_of(3)], 0.9f / 3.0f, 1e-6);
        EXPECT_EQ(app_.voice.user_volumes.count(token_of(1)), 0u);
    }
    EXPECT_FALSE(app_.voice.talk_key_up);
    app_.config.voice_mode = talk::kPushToTalk;  // voice activity to push-to-talk: the key decides, the user is not muted
    app_.update_voice();
    EXPECT_TRUE(app_.voice.talk_key_up);
    EXPECT_FALSE(app_.voice.muted);
    app_.config.voice_mode = talk::kToggle;
    app_.update_voice();
    // Toggle mode clears the key's flag again, while muted, the user's own choice, has stayed
    // false through both switches.
    EXPECT_FALSE(app_.voice.talk_key_up);
    EXPECT_FALSE(app_.voice.muted);

    // Leaving the channel: the session is written before the client stops.
    app_.state.voice_session_start -= std::chrono::seconds(15);
    app_.state.voice_channel_id = 0;
    app_.update_voice();
    EXPECT_FALSE(app_.voice.running);
    EXPECT_TRUE(app_.state.voice_meters.empty());
    const std::string log = jevtest::read_file(dir_ + "/voice_sessions.log");
    // Moving the start back stands in for 15 seconds of talk, enough for the session to be logged.
    // The length and the names are the last two fields.
    EXPECT_NE(log.find("|15|Ann,Bob\n"), std::string::npos) << log;
}

// The line the pump writes when it stops the voice client names what ended: a voice channel
// left (here by the model, as a login after a lost connection does) is no DM call.
TEST_F(AppVoice, TheStopLineNamesWhatEnded) {
    app_.dm_call_key = [](uint64_t) { return std::vector<uint8_t>(32, 0x5A); };
    // Both cases run on the same app_, so the second also shows that the channel left in the first
    // does not linger in the line.
    const struct {
        const char* name;
        bool call;
        const char* line;
    } cases[] = {
        {"voice channel", false, "[App] Voice stopped (voice channel left)\n"},
        {"DM call", true, "[App] Voice stopped (DM call ended)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.call) {
            app_.state.dm_call.call_id = 9;
            app_.state.dm_call.state = dm_call::kInProgress;
            app_.state.dm_call.session_token = token_of(2);
            app_.state.dm_call.udp_port = server_.get_bound_port();
        } else {
            join(5);
        }
        app_.update_voice();
        ASSERT_TRUE(app_.voice.running);
        // Both are cleared in either case, so by the time the pump runs the model no longer tells
        // which of them had been running.
        app_.state.voice_channel_id = 0;
        app_.state.dm_call = AppState::DmCallSession{};
        testing::internal::CaptureStdout();
        app_.update_voice();
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(app_.voice.running);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// The first update fails to open the microphone and clears channel, port and token. The second
// then finds no channel to start, so the user sees one toast and not one per frame.
TEST_F(AppVoice, StartFailureUndoesTheJoinOnce) {
    app_.config.input_device = "no such microphone";
    join(5);
    app_.update_voice();
    app_.update_voice();
    EXPECT_FALSE(app_.voice.running);
    EXPECT_EQ(app_.state.voice_channel_id, 0u);
    EXPECT_EQ(app_.state.voice_udp_port, 0);
    EXPECT_EQ(app_.state.voice_session_token, SessionToken{});
    int toasts = 0;
    for (const Toast& t : app_.state.toasts) toasts += t.text == "Could not start voice (audio device or network)";
    EXPECT_EQ(toasts, 1);
    app_.state.voice_session_start = {};
}

// The voice panel starts clips but is not drawn while the window is unfocused: the frame's
// notification step keeps them queued ahead and the loop awake.
TEST_F(AppVoice, ASoundboardClipIsToppedUpOutsideTheVoicePanel) {
    ASSERT_TRUE(app_.soundboard.load_sound(1, VoiceMessageRecorder::build_wav(std::vector<int16_t>(48000, 1000))));
    app_.soundboard.play(1, 1.0f);
    ASSERT_TRUE(app_.soundboard.playing());
    // A paused device does not play from its queue, so the size checked below cannot shrink in the
    // meantime.
    app_.soundboard.device.pause(true);
    // Cleared here so that the true expected below has to come from the notification step.
    app_.state.animating = false;
    app_.update_presence_and_notifications();
    EXPECT_GE(app_.soundboard.device.get_queued_size(), 9600u);
    EXPECT_TRUE(app_.state.animating);
    // The clip's device is closed before TearDown shuts down the audio subsystem.
    app_.soundboard.device.close();
}

TEST_F(AppVoice, SessionLogLinesAndTodaysFigures) {
    const auto now = std::chrono::system_clock::now();
    struct Save {
        int seconds;
        std::vector<std::string> names;
        bool written;
    };
    // Nine seconds is too short to be logged and ten is enough. The line breaks in the second name
    // must be dropped, or its tail would become a log line of its own; its bars may stay, as the
    // names are the last field.
    for (const Save& s : {Save{9, {"Ann"}, false}, Save{10, {"Ann", "Eve\n1|2|3|Mallory\r"}, true}}) {
        app_.state.voice_session_start = now - std::chrono::seconds(s.seconds);
        app_.state.voice_session_participants = s.names;
        app_.save_voice_session();
        // The start is reset in both cases, but the names are emptied only when a line was
        // written.
        EXPECT_EQ(app_.state.voice_session_start, std::chrono::system_clock::time_point{});
        EXPECT_EQ(app_.state.voice_session_participants.empty(), s.written);
    }
    const std::string log = jevtest::read_file(dir_ + "/voice_sessions.log");
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("|10|Ann,Eve1|2|3|Mallory\n"), std::string::npos) << log;

    // Local midnight fourteen hours ahead of UTC ("XYZ-14" in POSIX terms).
    const char* old_tz = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved_tz = old_tz ? old_tz : "";
    setenv("TZ", "XYZ-14", 1);
    tzset();
    const int64_t t = std::time(nullptr), offset = 14 * 3600;
    // Shifts to local time, rounds down to a whole day and shifts back. For t = 100000: 150400
    // rounds down to 86400, less 50400 is 36000, which is 10:00 UTC and midnight fourteen hours
    // ahead.
    const int64_t midnight = (t + offset) / 86400 * 86400 - offset;
    std::string lines;
    auto line = [&](int64_t start, int duration, const std::string& names) {
        lines += std::to_string(start) + "|" + std::to_string(start + duration) + "|" + std::to_string(duration) + "|" +
                 names + "\n";
    };
    line(midnight - 5, 3600, "Zed");  // began yesterday
    line(midnight, 59, "Bob,Ann");
    line(midnight + 100, 61, "Ann");
    lines += std::to_string(midnight + 200) + "|1|600\n";  // three fields only
    lines += "x|y|z|Bob\n";                                  // unparsable: start 0
    jevtest::write_file(dir_ + "/voice_sessions.log", lines);
    app_.refresh_session_stats();
    // Bob's and Ann's two lines count, the one at midnight exactly included. Zed's does not,
    // although it runs on into today, since the start decides.
    EXPECT_EQ(app_.state.voice_today_sessions, 2);
    // Each session is rounded down to minutes before adding: 59 s gives 0 and 61 s gives 1, where
    // the sum of 120 s would give 2.
    EXPECT_EQ(app_.state.voice_today_minutes, 1);
    EXPECT_EQ(app_.state.voice_today_longest_minutes, 1);
    // Ann is in both counted sessions and Bob in one. Zed's hour would have put him ahead on time
    // had yesterday's line counted.
    EXPECT_EQ(app_.state.voice_today_partner, "Ann");
    EXPECT_NEAR(static_cast<double>(app_.state.voice_stats_refreshed), static_cast<double>(t), 5);
    // The zone belongs to the whole process, so it is put back for later tests. Since TZ was
    // changed there have been only EXPECTs, which do not leave the test early.
    if (old_tz) setenv("TZ", saved_tz.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    std::remove((dir_ + "/voice_sessions.log").c_str());
    // Without a log file the figures go back to zero and the partner to empty, instead of keeping
    // those of the last refresh.
    app_.refresh_session_stats();
    EXPECT_EQ(app_.state.voice_today_sessions, 0);
    EXPECT_EQ(app_.state.voice_today_partner, "");
}
