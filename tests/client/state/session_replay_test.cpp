// A login with the second factor and what follows it, replayed from a fake server: frames
// written by tests/fixtures/state_session.py, cut by the frame reader, fed through
// handle_message.
#include <gtest/gtest.h>

#include "client/state/app_state.h"
#include "core/frame_reader.h"
#include "state_test_util.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using namespace quarn;
using quarn::client::AppState;
using quarn::client::Color4;
using quarn::client::PendingUpload;
namespace conn = quarn::client::conn;

// Replays the login in one pass. State is checked after the second and third frames, where the
// connection changes, and everything else is checked once all frames are in.
TEST(SessionReplay, SecondFactorLoginThenVoiceUploadsCallThemeAndGate) {
    auto samples = jevtest::reference_samples("state_session.py");
    ASSERT_TRUE(samples.count("voice_key"));
    statetest::FakeClock clock;
    AppState s;
    clock.attach(s);

    // The login window and the uploader, as they would be before the answers arrive.
    s.connection_state = conn::kLoginSent;
    // The attempt in flight has to be in place before the first frame, since the answers refer to
    // a login this client is supposed to have sent.
    s.last_sent_auth.kind = AppState::PendingAuth::Login;
    s.last_sent_auth.username = "alice";
    for (const char* name : {"one.png", "two.png"}) {
        PendingUpload u;
        u.file_name = name;
        // The uploads start under local keys from next_upload_key. By the end they sit under 9001
        // and 9002, with one.png still ahead of two.png.
        s.pending_uploads[s.next_upload_key++] = std::move(u);
    }

    FrameReader reader;
    size_t fed = 0;
    for (const auto& [name, bytes] : samples) {
        // The sample set also holds voice_key, which is raw key material to compare against and
        // not a frame, so names that don't start with f are passed over.
        if (name[0] != 'f') continue;
        reader.feed(bytes.data(), bytes.size());
        Frame f;
        // Each sample must yield a frame from a single next() call. If one held more than that,
        // the rest would stay in the reader and fail the buffered() check after the loop.
        ASSERT_EQ(reader.next(f), FrameReader::Result::Frame) << name;
        s.handle_message(f.type_word, f.payload.data(), f.payload.size());
        ++fed;
        if (fed == 2) {
            EXPECT_EQ(s.connection_state, conn::kSecondFactor) << "second factor asked for";
            EXPECT_EQ(s.two_factor_challenge.challenge[0], 0xC7);
        }
        if (fed == 3) {
            EXPECT_EQ(s.connection_state, conn::kLoggedIn);
            // Set between two frames, so that frames from the fourth on are handled with the user
            // already in channel 3.
            s.voice_channel_id = 3;  // the user joins voice once logged in
        }
    }
    EXPECT_EQ(reader.buffered(), 0u);

    EXPECT_EQ(s.server_salt, "salt-of-home");
    EXPECT_EQ(s.connection_state, conn::kLoggedIn);
    EXPECT_EQ(s.own_user_id, 42u);
    EXPECT_EQ(s.own_mention, "@Alice");
    EXPECT_EQ(s.server_fingerprint, "AB12-CD34");
    EXPECT_EQ(s.new_device_token, "device-77");
    EXPECT_EQ(s.trusted_device_token, "device-77");
    EXPECT_TRUE(s.totp_enabled);
    EXPECT_EQ(s.recovery_codes_remaining, 1);
    EXPECT_EQ(s.my_permissions, 0x1Fu);
    EXPECT_EQ(s.my_role_ids, (std::vector<uint32_t>{1, 4}));

    EXPECT_EQ(s.voice_udp_port, 40000);
    EXPECT_EQ(s.voice_bitrate_limit, 64u);
    ASSERT_TRUE(s.voice_keys.count(3));
    EXPECT_EQ(s.voice_keys[3].version, 1u);
    EXPECT_EQ(s.voice_keys[3].current_key, samples["voice_key"]);
    ASSERT_EQ(s.voice_users[3].size(), 2u);
    EXPECT_EQ(s.voice_users[3][1].username, "Bo");

    ASSERT_EQ(s.pending_uploads.size(), 2u);
    EXPECT_EQ(s.pending_uploads.at(9001).file_name, "one.png");
    EXPECT_EQ(s.pending_uploads.at(9002).file_name, "two.png");

    EXPECT_EQ(s.dm_call.call_id, 0u);
    EXPECT_TRUE(s.server_theme_pending);
    EXPECT_EQ(s.server_theme.badge_mention, (Color4{0.9f, 0.1f, 0.1f, 1.0f}));
    EXPECT_EQ(s.posting_blocked_reason(), "Accept the server rules before you post.");

    std::vector<std::string> toasts;
    for (const auto& t : s.toasts) toasts.push_back(t.text);
    // The whole list is compared, so an extra toast or another order fails too. The "1 left"
    // agrees with recovery_codes_remaining above.
    EXPECT_EQ(toasts, (std::vector<std::string>{
                          "You used a recovery code. 1 left. Make new ones in Settings > Account.",
                          "Missed call from Bo"}));
}
