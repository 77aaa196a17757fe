// Login, registration, the second factor, the session notices, encrypted-channel member lists
// and the account-security answers, fed as frames.
#include <gtest/gtest.h>

#include "client/state/app_state.h"
#include "state_test_util.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"

using namespace quarn;
using quarn::client::AppState;
using quarn::client::Toast;
using statetest::FakeClock;
using statetest::feed;
namespace pres = quarn::client::pres;
namespace conn = quarn::client::conn;

namespace {

// Builds what AppState remembers about the last login or registration it sent. Tests store it in
// last_sent_auth, because the answer handlers look there to learn what is being answered and to
// build a follow-up login. send_password_hash stays at its default, so a server asking for the
// hash is asking for the first time. The server password is non-empty on purpose: some tests
// expect it to be carried over and one expects it to be dropped.
AppState::PendingAuth typed_login(AppState::PendingAuth::Kind kind = AppState::PendingAuth::Login) {
    AppState::PendingAuth a;
    a.kind = kind;
    a.username = "alice";
    a.password_hash = std::string(64, 'a');
    a.server_password = "door";
    return a;
}

// A successful answer with every checked field filled. The name is spelled "Alice" while
// typed_login() types "alice", so a test that expects "Alice" proves the name came from the
// server's answer and not from the typed input.
AuthLoginResponse login_ok() {
    AuthLoginResponse m;
    m.success = true;
    // Each byte gets the same value, so a test can check one position, such as index 15, and still
    // see that the copy reached that far.
    m.session_token.fill(0x5A);
    m.user_id = 42;
    m.username = "Alice";
    m.server_name = "Home";
    m.server_fingerprint = "ABCD-EF01";
    m.info_value = 9;
    return m;
}

// Per-login members with something in them, to see the reset empty them.
void dirty_login_members(AppState& s) {
    // Works as a pair with expect_login_members_reset(): a new per-login member needs a line in
    // both. Without a non-default value here, the check there would pass even if the login never
    // touched the member.
    s.history_loaded.insert(1);
    s.channel_messages[1].push_back(statetest::message(5, 1, 2, "hi"));
    s.user_ids_by_name["bob"] = 2;
    s.flairs[2] = UserFlair{};
    s.flair_requested.insert(2);
    s.p2p_config.enabled = true;
    s.turn_credentials.emplace_back();
    s.p2p_signals.emplace_back();
    s.rendezvous_frames.emplace_back();
    s.p2p_status[2] = {};
    s.banner_versions[2] = 3;
    s.post_peeks[7] = {};
    s.video_streams[2] = {};
    s.watched_streams.insert(2);
    s.dm_conversation_keys[9] = {1};
    s.user_public_keys[2] = {1};
    s.dm_read_positions[9][2] = 4;
    s.user_settings["x"] = "y";
    s.user_settings_requested = true;
    s.voice_users[3].emplace_back();
    s.whisper_targets.insert(2);
    s.whisper_states[2] = {3};
    s.voice_session_token.fill(1);
    s.voice_udp_port = 4000;
    s.voice_channel_id = 3;
    s.dm_call.call_id = 8;
    s.incoming_dm_call.call_id = 9;
    s.otr_chats[1] = {};
    // Must differ from kOnline, the value expected after the reset, or the check would prove
    // nothing.
    s.own_status = pres::kDoNotDisturb;
    s.own_custom_status = "away";
    // The stale flags work the other way round: a login has to raise them, so they start out
    // lowered here.
    s.channels_stale = false;
    s.title_stale = false;
    // Kept across a login: the server resends these lists.
    s.channels.emplace_back();
    s.friends.emplace_back();
}

// Call this after dirty_login_members() and a successful login. The sizes of 1 for channels and
// friends rely on that helper having run once on a state without any; running it twice would give
// 2 and fail.
void expect_login_members_reset(const AppState& s) {
    EXPECT_TRUE(s.history_loaded.empty());
    EXPECT_TRUE(s.channel_messages.empty());
    EXPECT_TRUE(s.user_ids_by_name.empty());
    EXPECT_TRUE(s.flairs.empty());
    EXPECT_TRUE(s.flair_requested.empty());
    EXPECT_FALSE(s.p2p_config.enabled);
    EXPECT_TRUE(s.turn_credentials.empty());
    EXPECT_TRUE(s.p2p_signals.empty());
    EXPECT_TRUE(s.rendezvous_frames.empty());
    EXPECT_TRUE(s.p2p_status.empty());
    EXPECT_TRUE(s.banner_versions.empty());
    EXPECT_TRUE(s.banner_prune_due);
    EXPECT_TRUE(s.post_peeks.empty());
    EXPECT_TRUE(s.video_streams.empty());
    EXPECT_TRUE(s.watched_streams.empty());
    EXPECT_TRUE(s.dm_conversation_keys.empty());
    EXPECT_TRUE(s.user_public_keys.empty());
    EXPECT_TRUE(s.dm_read_positions.empty());
    EXPECT_TRUE(s.user_settings.empty());
    EXPECT_FALSE(s.user_settings_requested);
    EXPECT_TRUE(s.voice_users.empty());
    EXPECT_TRUE(s.whisper_targets.empty());
    EXPECT_TRUE(s.whisper_states.empty());
    EXPECT_EQ(s.voice_session_token, SessionToken{});
    EXPECT_EQ(s.voice_udp_port, 0);
    EXPECT_EQ(s.voice_channel_id, 0u);
    EXPECT_EQ(s.dm_call.call_id, 0u);
    EXPECT_EQ(s.incoming_dm_call.call_id, 0u);
    EXPECT_TRUE(s.otr_chats.empty());
    EXPECT_EQ(s.own_status, pres::kOnline);
    EXPECT_TRUE(s.own_custom_status.empty());
    EXPECT_TRUE(s.channels_stale);
    EXPECT_TRUE(s.title_stale);
    // The cache points at the texture manager inside the same AppState. A reset that replaced the
    // cache with a fresh object and did not set this pointer again would be caught here.
    EXPECT_EQ(s.media_cache.texture_manager, &s.texture_manager);
    EXPECT_EQ(s.channels.size(), 1u);
    EXPECT_EQ(s.friends.size(), 1u);
}

// GoogleTest builds a new fixture for each test, so no state leaks from one test to the next. The
// clock is declared before the state and is therefore destroyed after it, so the state never
// outlives the clock it was attached to.
class Auth : public ::testing::Test {
protected:
    void SetUp() override { clock.attach(s); }
    FakeClock clock;
    AppState s;
};

}  // namespace

// ---------------------------------------------------------------------------
// Greeting and login

TEST_F(Auth, HelloThenLoginEntersTheSessionFromCleanState) {
    ServerHello hello;
    hello.aux_u8 = 3;
    // The identity text of the greeting is what ends up in server_salt.
    hello.server_identity = "salt-1234";
    feed(s, MessageType::ServerHello, hello);
    EXPECT_EQ(s.server_salt, "salt-1234");

    // Filled after the greeting and just before the answer, so the reset checked at the end can
    // only come from the login answer.
    dirty_login_members(s);
    s.connection_state = conn::kLoginSent;
    s.auth_error = "old";
    feed(s, MessageType::AuthLoginResponse, login_ok());
    EXPECT_EQ(s.connection_state, conn::kLoggedIn);
    EXPECT_EQ(s.own_user_id, 42u);
    EXPECT_EQ(s.own_username, "Alice");
    EXPECT_EQ(s.own_mention, "@Alice");
    EXPECT_EQ(s.session_token[15], 0x5A);
    EXPECT_EQ(s.server_name, "Home");
    EXPECT_EQ(s.server_fingerprint, "ABCD-EF01");
    EXPECT_EQ(s.login_info_value, 9u);
    EXPECT_TRUE(s.auth_error.empty());
    expect_login_members_reset(s);
}

// The refusal does not set send_password_hash. Even with a remembered login that could be
// repeated, nothing is queued and no question is shown.
TEST_F(Auth, FailedLoginEndsWithTheServerText) {
    s.connection_state = conn::kLoginSent;
    s.last_sent_auth = typed_login();
    AuthLoginResponse m;
    m.error = "Wrong password";
    feed(s, MessageType::AuthLoginResponse, m);
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.auth_error, "Wrong password");
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::None);
    EXPECT_FALSE(s.confirm.has_value());
}

// The password hash unlocks the account on every server that shares the password and opens the
// local key files: it is sent only over a pinned TLS connection and only once the user agrees.
TEST_F(Auth, PasswordHashRequestOverPinnedConnectionAsksTheUserFirst) {
    s.connection_state = conn::kLoginSent;
    s.connection_tls_pinned = true;
    s.last_sent_auth = typed_login();
    AuthLoginResponse m;
    m.error = "Send the hash";
    // The answer is still a refusal, since success stays unset. This flag alone turns it into a
    // question for the user.
    m.send_password_hash = true;
    feed(s, MessageType::AuthLoginResponse, m);
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::None) << "nothing may be queued before the answer";
    // The login counts as ended while the question is open. Agreeing starts it again, which is why
    // the state goes back to kLoginSent further down.
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.auth_error, "Send the hash");
    ASSERT_TRUE(s.confirm.has_value());
    EXPECT_NE(s.confirm->message.find("local key files"), std::string::npos);

    // The callback is moved out and the dialog cleared before the call, so the callback has to
    // work without s.confirm still being there.
    auto on_confirm = std::move(s.confirm->on_confirm);
    s.confirm.reset();
    on_confirm();
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::Login);
    EXPECT_TRUE(s.pending_auth.send_password_hash);
    EXPECT_EQ(s.pending_auth.username, "alice");
    EXPECT_EQ(s.pending_auth.password_hash, std::string(64, 'a'));
    EXPECT_EQ(s.pending_auth.server_password, "door");
    EXPECT_EQ(s.connection_state, conn::kLoginSent);
    EXPECT_TRUE(s.auth_error.empty());

    // The retried login carries the flag: a second request ends the login.
    s.last_sent_auth = s.pending_auth;
    // These two assignments play the part of the sender: the queued login becomes the last one
    // sent and the queue is emptied. Without the clearing, the final check for None would find the
    // login queued by the confirmation.
    s.pending_auth = {};
    feed(s, MessageType::AuthLoginResponse, m);
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.auth_error, "Send the hash");
    EXPECT_FALSE(s.confirm.has_value());
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::None);
}

// connection_tls_pinned is left at its default here, and that is the only difference in setup from
// the test above. The login ends with the server's text as before, but the user gets a toast in
// place of the question.
TEST_F(Auth, PasswordHashRequestWithoutPinnedTlsIsRefusedWithAReason) {
    s.connection_state = conn::kLoginSent;
    s.last_sent_auth = typed_login();
    AuthLoginResponse m;
    m.error = "Send the hash";
    m.send_password_hash = true;
    feed(s, MessageType::AuthLoginResponse, m);
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.auth_error, "Send the hash");
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::None);
    EXPECT_FALSE(s.confirm.has_value());
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_NE(s.toasts[0].text.find("password hash"), std::string::npos);
    EXPECT_NE(s.toasts[0].text.find("not sent"), std::string::npos);
}

// The conditions are checked again when the user answers, not only when the question is raised.
// The question was allowed over a pinned connection, yet agreeing to it after the pin is gone must
// queue nothing and leave the state logged out.
TEST_F(Auth, ConfirmingAfterTheConnectionChangedSendsNothing) {
    s.connection_state = conn::kLoginSent;
    s.connection_tls_pinned = true;
    s.last_sent_auth = typed_login();
    AuthLoginResponse m;
    m.send_password_hash = true;
    feed(s, MessageType::AuthLoginResponse, m);
    ASSERT_TRUE(s.confirm.has_value());
    s.connection_tls_pinned = false;  // reconnected elsewhere meanwhile
    s.confirm->on_confirm();
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::None);
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
}

TEST_F(Auth, ConfirmingAfterANewerLoginStartedSendsNothing) {
    s.connection_tls_pinned = true;
    s.last_sent_auth = typed_login();
    AuthLoginResponse m;
    m.send_password_hash = true;
    feed(s, MessageType::AuthLoginResponse, m);
    ASSERT_TRUE(s.confirm.has_value());
    // The user typed another login, which was already sent.
    s.last_sent_auth.username = "bob";
    // By now both the remembered user name and the connection state differ from the moment the
    // question was asked for "alice". Either may be what holds the callback back; the test only
    // demands that the old login is not queued over the newer one.
    s.connection_state = conn::kLoginSent;
    s.confirm->on_confirm();
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::None);
}

// Pinned TLS and the flag are both present, but the last thing sent was a registration, so there
// is no login to repeat. The answer is handled as a plain refusal, without the question and also
// without the "not sent" toast.
TEST_F(Auth, PasswordHashRequestAfterARegistrationIsNotARetry) {
    s.connection_tls_pinned = true;
    s.last_sent_auth = typed_login(AppState::PendingAuth::Register);
    AuthLoginResponse m;
    m.error = "no";
    m.send_password_hash = true;
    feed(s, MessageType::AuthLoginResponse, m);
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_FALSE(s.confirm.has_value());
    EXPECT_TRUE(s.toasts.empty());
}

// ---------------------------------------------------------------------------
// Registration

TEST_F(Auth, RegistrationLogsInAtOnce) {
    s.connection_state = conn::kRegistrationSent;
    s.last_sent_auth = typed_login(AppState::PendingAuth::Register);
    s.auth_error = "old";
    AuthRegisterResponse m;
    m.success = true;
    m.server_password_required = true;
    feed(s, MessageType::AuthRegisterResponse, m);
    // The flag is stored on success as well as on refusal.
    EXPECT_TRUE(s.server_password_required);
    EXPECT_EQ(s.connection_state, conn::kLoginSent);
    EXPECT_TRUE(s.auth_error.empty());
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::Login);
    EXPECT_EQ(s.pending_auth.username, "alice");
    EXPECT_EQ(s.pending_auth.password_hash, std::string(64, 'a'));
    EXPECT_TRUE(s.pending_auth.server_password.empty()) << "the server password goes with a registration only";
    EXPECT_FALSE(s.pending_auth.send_password_hash);

    // The automatic login then answers like any other.
    s.last_sent_auth = s.pending_auth;
    // Stands in for the sender again, so that the login answer below meets the remembered
    // automatic login and an empty queue.
    s.pending_auth = {};
    feed(s, MessageType::AuthLoginResponse, login_ok());
    EXPECT_EQ(s.connection_state, conn::kLoggedIn);
}

// The last thing sent was a login, so the handler has no registration to continue from. It queues
// nothing and asks the user to log in; that text travels in auth_error although the registration
// succeeded.
TEST_F(Auth, RegistrationAnswerAfterALoginOnlySaysLogIn) {
    s.last_sent_auth = typed_login();
    AuthRegisterResponse m;
    m.success = true;
    feed(s, MessageType::AuthRegisterResponse, m);
    EXPECT_EQ(s.auth_error, "Account created. Log in.");
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.pending_auth.kind, AppState::PendingAuth::None);
    EXPECT_FALSE(s.server_password_required);
}

TEST_F(Auth, RefusedRegistrationShowsTheReasonAndTheServerPasswordField) {
    s.connection_state = conn::kRegistrationSent;
    s.last_sent_auth = typed_login(AppState::PendingAuth::Register);
    AuthRegisterResponse m;
    m.error = "Server password required";
    m.server_password_required = true;
    feed(s, MessageType::AuthRegisterResponse, m);
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.auth_error, "Server password required");
    EXPECT_TRUE(s.server_password_required);
}

// ---------------------------------------------------------------------------
// Second factor

Auth2faResult second_factor_ok(uint32_t recovery_left) {
    // By default the answer carries a device token and marks the device as trusted. recovery_left
    // is passed through unchanged, so callers choose whether the answer reports a used recovery
    // code.
    Auth2faResult m;
    m.success = true;
    m.session_token.fill(7);
    m.user_id = 42;
    m.username = "Alice";
    m.server_name = "Home";
    m.device_token = "dev-token-1";
    m.device_trusted = true;
    m.recovery_codes_left = recovery_left;
    return m;
}

TEST_F(Auth, SecondFactorWithRecoveryCodeLogsIn) {
    Auth2faRequired challenge;
    challenge.challenge.fill(0xC1);
    s.connection_state = conn::kLoginSent;
    s.auth_error = "x";
    feed(s, MessageType::Auth2faRequired, challenge);
    EXPECT_EQ(s.connection_state, conn::kSecondFactor);
    EXPECT_TRUE(s.auth_error.empty());
    EXPECT_EQ(s.two_factor_challenge.challenge, challenge.challenge);

    // Filled after the challenge and before the result, so the reset must come from the
    // second-factor result. This path has to clear the same members as a plain login.
    dirty_login_members(s);
    feed(s, MessageType::Auth2faResult, second_factor_ok(2));
    EXPECT_EQ(s.connection_state, conn::kLoggedIn);
    EXPECT_EQ(s.own_user_id, 42u);
    EXPECT_EQ(s.own_mention, "@Alice");
    EXPECT_EQ(s.trusted_device_token, "dev-token-1");
    EXPECT_EQ(s.new_device_token, "dev-token-1");
    EXPECT_EQ(s.recovery_codes_remaining, 2);
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, "You used a recovery code. 2 left. Make new ones in Settings > Account.");
    // Toasts take their time from the attached fake clock, which is what allows an exact
    // comparison.
    EXPECT_EQ(s.toasts[0].created_at, clock.now());
    EXPECT_EQ(s.toasts[0].color, (std::array<float, 3>{1.0f, 0.6f, 0.2f}));
    expect_login_members_reset(s);
}

// A server asking for a code once the user is signed in (or waiting to reconnect) changes nothing.
TEST_F(Auth, SecondFactorRequestInASessionIsIgnored) {
    s.connection_state = conn::kLoginSent;
    feed(s, MessageType::AuthLoginResponse, login_ok());
    ASSERT_EQ(s.connection_state, conn::kLoggedIn);
    s.auth_error = "kept";
    Auth2faRequired challenge;
    challenge.challenge.fill(0xC1);
    // Written as plain numbers, so a change to the codes in connection_codes.h has to be carried
    // over here by hand.
    for (const int state : {5, 6}) {
        s.connection_state = state;
        // Taken after the state is set, so the test's own change does not count as a difference.
        // It is taken anew for each state.
        const std::string before = statetest::fingerprint(s);
        const auto challenge_before = s.two_factor_challenge.challenge;
        feed(s, MessageType::Auth2faRequired, challenge);
        EXPECT_EQ(s.connection_state, state);
        EXPECT_EQ(s.auth_error, "kept");
        EXPECT_EQ(s.two_factor_challenge.challenge, challenge_before);
        EXPECT_EQ(statetest::fingerprint(s), before) << "state " << state;
        EXPECT_TRUE(s.toasts.empty());
    }
}

TEST_F(Auth, RecoveryCodeToastWarnsAtThreeOrFewer) {
    struct Case {
        uint32_t left;
        const char* toast;  // null: no toast
        int32_t remaining;
    };
    // The edge lies between 4 and 3: only from 3 down does the text suggest making new codes. 0 is
    // a real count and still gives a toast. The last entry guards the sign test: 0x80000000 is
    // 2147483648 unsigned but negative as an int32_t, so comparing with 0xFFFFFFFF alone would not
    // be enough.
    const Case cases[] = {
        {0xFFFFFFFFu, nullptr, 11},
        {4, "You used a recovery code. 4 left.", 4},
        {3, "You used a recovery code. 3 left. Make new ones in Settings > Account.", 3},
        {0, "You used a recovery code. 0 left. Make new ones in Settings > Account.", 0},
        {0x80000000u, nullptr, 11},  // negative as a signed number
    };
    for (const Case& c : cases) {
        // Each case needs its own state because toasts pile up, and the count of 1 would fail from
        // the second toast on. SetUp() attached the clock to s only, so it is attached again here.
        AppState t;
        clock.attach(t);
        // 11 appears in none of the answers, so finding it afterwards shows that the remaining
        // count was left alone.
        t.recovery_codes_remaining = 11;
        feed(t, MessageType::Auth2faResult, second_factor_ok(c.left));
        EXPECT_EQ(t.recovery_codes_remaining, c.remaining) << c.left;
        if (c.toast) {
            ASSERT_EQ(t.toasts.size(), 1u) << c.left;
            EXPECT_EQ(t.toasts[0].text, c.toast);
        } else {
            EXPECT_TRUE(t.toasts.empty()) << c.left;
        }
    }
}

// Two members are filled from one token: trusted_device_token takes it in any case,
// new_device_token only when the server marks the device as trusted.
TEST_F(Auth, UntrustedDeviceTokenIsHeldButNotSaved) {
    Auth2faResult m = second_factor_ok(0xFFFFFFFFu);
    m.device_trusted = false;
    feed(s, MessageType::Auth2faResult, m);
    EXPECT_EQ(s.trusted_device_token, "dev-token-1");
    EXPECT_TRUE(s.new_device_token.empty());

    s.trusted_device_token = "older";
    // An empty token overwrites the held one and does not leave "older" in place. Being marked as
    // trusted does not help, as there is nothing to save.
    m.device_token.clear();
    m.device_trusted = true;
    feed(s, MessageType::Auth2faResult, m);
    EXPECT_TRUE(s.trusted_device_token.empty());
    EXPECT_TRUE(s.new_device_token.empty());
}

TEST_F(Auth, SecondFactorFailureStaysOrRestarts) {
    s.connection_state = conn::kSecondFactor;
    Auth2faResult m;
    m.error = "Wrong code";
    feed(s, MessageType::Auth2faResult, m);
    EXPECT_EQ(s.connection_state, conn::kSecondFactor) << "the user may enter another code";
    EXPECT_EQ(s.auth_error, "Wrong code");

    m.error = "Too many attempts";
    // This field alone decides between staying on the code step and going back to the start. Both
    // answers are failures, and both show the server's text.
    m.restart_login = 1;
    feed(s, MessageType::Auth2faResult, m);
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.auth_error, "Too many attempts");
    EXPECT_TRUE(s.toasts.empty());
}

// ---------------------------------------------------------------------------
// Session notices

TEST_F(Auth, VersionMismatchEndsTheLogin) {
    s.connection_state = conn::kLoginSent;
    VersionMismatch m{7, 6, "Please update your client"};
    feed(s, MessageType::VersionMismatch, m);
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.auth_error, "Please update your client");
}

TEST_F(Auth, SessionReplacedRecordsTheNewLogin) {
    s.connection_state = conn::kLoggedIn;
    SessionReplaced m{1234, "203.0.113.9"};
    feed(s, MessageType::SessionReplaced, m);
    EXPECT_TRUE(s.session_replaced);
    EXPECT_EQ(s.session_replaced_at, 1234);
    EXPECT_EQ(s.session_replaced_text, "203.0.113.9");
    EXPECT_EQ(s.connection_state, conn::kLoggedIn) << "the shell logs out when the server closes";
    EXPECT_EQ(s.session_replaced_notice(),
              "You were logged out because your account logged in from another place. If this was not you, change "
              "your password.");
    // The notice is put together on each call, not stored when the message arrives. Switching this
    // on afterwards therefore changes the text for the same event.
    s.login_alerts_on = true;
    EXPECT_EQ(s.session_replaced_notice(),
              "You were logged out because your account logged in from another place (203.0.113.9). If this was "
              "not you, change your password.");
    s.session_replaced_text.clear();
    // With no recorded text the brackets must vanish too, even with login alerts on; otherwise the
    // notice would show an empty pair.
    EXPECT_EQ(s.session_replaced_notice().find('('), std::string::npos);
}

TEST_F(Auth, HeartbeatPongChangesNothingWhateverItCarries) {
    const std::string before = statetest::fingerprint(s);
    const uint8_t junk[3] = {1, 2, 3};
    // Calls handle_message() directly, as feed() takes a message object and could not deliver
    // three arbitrary bytes or a null pointer with length 0.
    s.handle_message(MessageType::HeartbeatPong, junk, sizeof junk);
    s.handle_message(MessageType::HeartbeatPong, nullptr, 0);
    EXPECT_EQ(statetest::fingerprint(s), before);
}

// ---------------------------------------------------------------------------
// Encrypted-channel member lists

EncChannelMembersResponse members(uint32_t channel, std::initializer_list<std::pair<uint32_t, const char*>> list) {
    // Only id and name vary between members; the other fields are the same for all, so a
    // difference between two lists comes down to who is in them.
    EncChannelMembersResponse m;
    m.channel_id = channel;
    for (auto& [id, name] : list) m.members.push_back(EncChannelMember{id, name, 1, "owner", 10});
    return m;
}

TEST_F(Auth, NewKeyHoldersAreNamedWhenAdvancedSecurityIsOn) {
    s.advanced_security_on = true;
    ChannelDescriptor c;
    c.channel_id = 5;
    c.name = "secret";
    s.channels.push_back(c);
    // The channel was pushed straight into the list, so the lookup by id has to be marked as out
    // of date. The toast needs it to turn channel 5 into "#secret".
    s.channel_index_dirty = true;

    feed(s, MessageType::EncChannelMembersResponse, members(5, {{1, "ann"}}));
    EXPECT_TRUE(s.toasts.empty()) << "the first list of a channel names nobody";
    EXPECT_EQ(s.enc_channel_members[5].members.size(), 1u);

    // Compared with the stored list for channel 5, which holds only ann, five members are new. The
    // first three are named in list order and the rest are counted: 5 - 3 = 2, hence "and 2 more".
    feed(s, MessageType::EncChannelMembersResponse,
         members(5, {{1, "ann"}, {2, "bo"}, {3, "cy"}, {4, "di"}, {5, "ed"}, {6, "fi"}}));
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, "New key holders in #secret since you last looked: bo, cy, di and 2 more");
    EXPECT_EQ(s.toasts[0].color, (std::array<float, 3>{1.0f, 0.6f, 0.2f}));
    EXPECT_EQ(s.enc_channel_members[5].members.size(), 6u);

    // Exactly three: no count; a channel not in the list has a generic label.
    feed(s, MessageType::EncChannelMembersResponse, members(9, {{1, "ann"}}));
    feed(s, MessageType::EncChannelMembersResponse, members(9, {{1, "ann"}, {2, "bo"}, {3, "cy"}, {4, "di"}}));
    ASSERT_EQ(s.toasts.size(), 2u);
    EXPECT_EQ(s.toasts[1].text, "New key holders in an encrypted channel since you last looked: bo, cy, di");
}

// advanced_security_on keeps its default. Only the toast depends on it: the second list still
// replaces the first, as the size of 2 shows.
TEST_F(Auth, KeyHolderToastNeedsAdvancedSecurity) {
    feed(s, MessageType::EncChannelMembersResponse, members(5, {{1, "ann"}}));
    feed(s, MessageType::EncChannelMembersResponse, members(5, {{1, "ann"}, {2, "bo"}}));
    EXPECT_TRUE(s.toasts.empty());
    EXPECT_EQ(s.enc_channel_members[5].members.size(), 2u);
}

// ---------------------------------------------------------------------------
// Two-factor management, password change and account activity

TEST_F(Auth, TwoFactorSetUpConfirmAndDisable) {
    feed(s, MessageType::TotpSetupResponse, TotpSetupResponse{"JBSWY3DP", "otpauth://totp/x"});
    EXPECT_TRUE(s.totp_setup_ready);
    EXPECT_EQ(s.totp_setup_secret, "JBSWY3DP");
    EXPECT_EQ(s.totp_setup_uri, "otpauth://totp/x");

    feed(s, MessageType::TotpConfirmResponse, TotpConfirmResponse{false, "Wrong code", {}});
    EXPECT_EQ(s.totp_setup_error, "Wrong code");
    EXPECT_TRUE(s.totp_setup_ready) << "the wizard stays on the code step";
    EXPECT_FALSE(s.totp_enabled);

    // Success clears the secret, the URI and the earlier error together, so nothing of the set-up
    // stays in memory fields the wizard reads. The remaining count is taken from the number of
    // codes received, here 2.
    feed(s, MessageType::TotpConfirmResponse, TotpConfirmResponse{true, "", {"aaaaa-bbbbb", "ccccc-ddddd"}});
    EXPECT_TRUE(s.totp_enabled);
    EXPECT_FALSE(s.totp_setup_ready);
    EXPECT_TRUE(s.totp_setup_secret.empty());
    EXPECT_TRUE(s.totp_setup_uri.empty());
    EXPECT_TRUE(s.totp_setup_error.empty());
    EXPECT_EQ(s.totp_recovery_codes.size(), 2u);
    EXPECT_EQ(s.recovery_codes_remaining, 2);
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, "2FA is on");

    // Gives the disable step something to clear; without these values the checks after it would
    // pass on an untouched state.
    s.trusted_devices.emplace_back();
    s.trusted_devices_loaded = true;
    s.trusted_device_token = "held";
    // A refusal comes first to show that it changes only the error text and leaves two-factor on.
    feed(s, MessageType::TotpDisableResponse, TotpDisableResponse{false, "Wrong code"});
    EXPECT_TRUE(s.totp_enabled);
    EXPECT_EQ(s.totp_setup_error, "Wrong code");
    feed(s, MessageType::TotpDisableResponse, TotpDisableResponse{true, ""});
    EXPECT_FALSE(s.totp_enabled);
    // -1 is kept apart from 0, which is the count when two-factor is on but no codes came with the
    // confirmation.
    EXPECT_EQ(s.recovery_codes_remaining, -1);
    EXPECT_TRUE(s.trusted_devices.empty());
    // The list stays marked as loaded, because empty is now its known content and not a sign that
    // it has yet to arrive.
    EXPECT_TRUE(s.trusted_devices_loaded);
    EXPECT_TRUE(s.trusted_device_token.empty());
    EXPECT_EQ(s.toasts.back().text, "2FA disabled");
    EXPECT_EQ(s.toasts.back().color, (std::array<float, 3>{0.8f, 0.6f, 0.2f}));
}

TEST_F(Auth, ConfirmWithoutCodesLeavesZero) {
    feed(s, MessageType::TotpConfirmResponse, TotpConfirmResponse{true, "", {}});
    EXPECT_EQ(s.recovery_codes_remaining, 0);
}

TEST_F(Auth, NewRecoveryCodesAndTheirFailure) {
    // A refusal without text falls back to "Failed", so the user never faces an empty error. The
    // next answer shows that the server's own text wins when there is one.
    feed(s, MessageType::TotpRecoveryCodes, TotpRecoveryCodes{false, "", {}});
    EXPECT_EQ(s.recovery_codes_error, "Failed");
    feed(s, MessageType::TotpRecoveryCodes, TotpRecoveryCodes{false, "Wrong code", {}});
    EXPECT_EQ(s.recovery_codes_error, "Wrong code");
    // Success also wipes the error left by the two refusals before it, and the count again follows
    // the length of the list.
    feed(s, MessageType::TotpRecoveryCodes, TotpRecoveryCodes{true, "", {"a", "b", "c"}});
    EXPECT_TRUE(s.recovery_codes_error.empty());
    EXPECT_EQ(s.recovery_codes_remaining, 3);
    EXPECT_EQ(s.totp_recovery_codes, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Auth, AdminResetToasts) {
    feed(s, MessageType::TotpAdminResetResponse, TotpAdminResetResponse{true, ""});
    feed(s, MessageType::TotpAdminResetResponse, TotpAdminResetResponse{false, "No such user"});
    ASSERT_EQ(s.toasts.size(), 2u);
    EXPECT_EQ(s.toasts[0].text, "2FA reset for user");
    EXPECT_EQ(s.toasts[0].color, (std::array<float, 3>{0.2f, 0.8f, 0.3f}));
    EXPECT_EQ(s.toasts[1].text, "No such user");
    EXPECT_EQ(s.toasts[1].color, (std::array<float, 3>{1.0f, 0.4f, 0.4f}));
}

TEST_F(Auth, PasswordChangeKeepsTheNewHashOnlyOnSuccess) {
    // The new hash is set before the answer arrives. A refusal must clear it, or a hash the server
    // never accepted would stay behind as if it were the current one.
    s.new_password_hash = "first";
    feed(s, MessageType::PasswordChangeResponse, PasswordChangeResponse{false, "Wrong password"});
    EXPECT_FALSE(s.password_changed);
    EXPECT_EQ(s.password_change_error, "Wrong password");
    EXPECT_TRUE(s.new_password_hash.empty());
    EXPECT_TRUE(s.toasts.empty());

    // Set again because the refusal emptied it. The error from the first round must be gone after
    // this answer too.
    s.new_password_hash = "second";
    feed(s, MessageType::PasswordChangeResponse, PasswordChangeResponse{true, ""});
    EXPECT_TRUE(s.password_changed);
    EXPECT_TRUE(s.password_change_error.empty());
    EXPECT_EQ(s.new_password_hash, "second");
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, "Password changed successfully");
}

TEST_F(Auth, WrongPasswordAttemptsToastOncePerSession) {
    s.login_alerts_on = true;
    AccountActivityResponse m;
    m.failed_attempts = 3;
    m.last_login_address = "198.51.100.2";
    m.logins.push_back(LoginRecord{5, "x", false});
    feed(s, MessageType::AccountActivityResponse, m);
    EXPECT_TRUE(s.account_activity_loaded);
    EXPECT_EQ(s.account_activity.last_login_address, "198.51.100.2");
    EXPECT_EQ(s.account_activity.logins.size(), 1u);
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text,
              "3 wrong password attempt(s) on your account since your last login. If this was not you, change your "
              "password.");

    // A higher count on purpose: a second toast would be tempting here, but the first answer has
    // used up the one allowed. The stored activity is still replaced, so it reads 5 while the
    // toast keeps saying 3.
    m.failed_attempts = 5;
    feed(s, MessageType::AccountActivityResponse, m);
    EXPECT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.account_activity.failed_attempts, 5u);
}

TEST_F(Auth, TrustedDevicesReplaceTheList) {
    TrustedDevicesResponse m;
    m.devices.resize(2);
    // Only the second entry gets a place, so finding "laptop" at index 1 shows that the order of
    // the answer is kept.
    m.devices[1].place = "laptop";
    feed(s, MessageType::TrustedDevicesResponse, m);
    EXPECT_TRUE(s.trusted_devices_loaded);
    ASSERT_EQ(s.trusted_devices.size(), 2u);
    EXPECT_EQ(s.trusted_devices[1].place, "laptop");
}
