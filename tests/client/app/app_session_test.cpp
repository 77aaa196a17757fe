// The client logging in to a real TLS server, losing it, getting it back and refusing an
// impostor; the App runs in test mode under Xvfb.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/support/port_hold.h"
#include "tests/support/silent_listener.h"
#include "tests/support/test_support.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/passwords.h"
#include "core/records_auth.h"
#include "core/records_media.h"
#include "tests/client/app/app_harness.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::Frame;
using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

std::vector<Frame> of_type(const std::vector<Frame>& frames, MessageType t) {
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (f.type == static_cast<uint16_t>(t)) out.push_back(f);
    return out;
}

class Session : public testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<AppHarness>("app_session");
        if (!jevtest::make_server_key(h->dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        cert = h->dir + "/server.crt";
        key = h->dir + "/server.key";
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        if (!model_handles_greetings()) GTEST_SKIP() << "the model does not take in ServerHello yet (its session handlers have not landed)";
    }
    // The login road needs the model's session handlers; a probe greeting shows whether they exist.
    static bool model_handles_greetings() {
        quarn::client::AppState probe;
        quarn::BinaryWriter w;
        quarn::ServerHello hello;
        hello.server_identity = "probe";
        quarn::serialize(w, hello);
        probe.handle_message(MessageType::ServerHello, w.data(), w.size());
        return probe.server_salt == "probe";
    }
    bool start_server(const std::vector<std::string>& extra = {}, int port = 0) {
        return server.start(h->dir, cert, key, port, extra);
    }
    int state() const { return h->app->state.connection_state; }

    std::unique_ptr<AppHarness> h;
    ChatServer server;
    std::string cert, key;
};

TEST_F(Session, LogsInWithTheSaltedCredentialAndRemembersOnlyTheProtectedSecret) {
    ASSERT_TRUE(start_server({"--user", "alice:correct horse", "--salt", "salt-xyz"}));
    h->log_in(server.port, "alice", "correct horse", true);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000)) << "state " << state() << " " << h->app->state.auth_error;

    const auto logins = of_type(server.frames(), MessageType::AuthLoginRequest);
    ASSERT_EQ(logins.size(), 1u);
    quarn::BinaryReader r(logins[0].payload.data(), logins[0].payload.size());
    quarn::AuthLoginRequest req;
    ASSERT_TRUE(quarn::deserialize(r, req));
    const std::string secret = quarn::crypto::sha256_hex("correct horse");
    EXPECT_EQ(req.username, "alice");
    EXPECT_EQ(req.credential, quarn::crypto::derive_login_credential(secret, "salt-xyz", "alice"));
    EXPECT_TRUE(req.password_hash.empty());

    h->app->shutdown();
    const std::string settings = jevtest::read_file(h->dir + "/jev_settings.ini");
    EXPECT_NE(settings.find("server_history_0=127.0.0.1:" + std::to_string(server.port)), std::string::npos) << settings;
    EXPECT_NE(settings.find("server_history_user_0=alice"), std::string::npos);
    EXPECT_NE(settings.find("saved_password_encrypted="), std::string::npos);
    EXPECT_EQ(settings.find(secret), std::string::npos) << "the remembered secret is in the clear";
    EXPECT_EQ(settings.find("correct horse"), std::string::npos);
}

// A remembered login fills the form on the next start, and Enter alone signs in with it.
TEST_F(Session, ARememberedLoginSignsInWithEnterOnTheNextStart) {
    ASSERT_TRUE(start_server({"--user", "alice:correct horse"}));
    h->log_in(server.port, "alice", "correct horse", true);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000)) << h->app->state.auth_error;
    h->app->shutdown();
    h->app.reset();
    std::string why;
    ASSERT_TRUE(h->start(why)) << why;
    // The caret goes into the password field on the frame after the first draw, which alone
    // can outlast a fixed wait on a slow build; Enter counts from then on.
    ASSERT_TRUE(h->pump_until([] { return GImGui->ActiveId != 0 && GImGui->InputTextState.ID == GImGui->ActiveId; }, 10000))
        << "no field takes the caret";
    ASSERT_EQ(state(), conn::kLoggedOut);
    ASSERT_STREQ(h->app->ui->login_window.password, "********") << "the form is not filled";
    EXPECT_TRUE(of_type(server.frames(), MessageType::AuthLoginRequest).size() == 1u) << "no sign-in by itself";
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiKey_Enter, true);
    h->app->step();
    io.AddKeyEvent(ImGuiKey_Enter, false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000)) << "state " << state() << " " << h->app->state.auth_error;
    EXPECT_EQ(of_type(server.frames(), MessageType::AuthLoginRequest).size(), 2u);
}

TEST_F(Session, SixDigitsOfTheSecondFactorGoOutWithoutAClick) {
    ASSERT_TRUE(start_server({"--user", "bob:pw-bob-1", "--totp", "402917"}));
    h->log_in(server.port, "bob", "pw-bob-1", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kSecondFactor; }, 10000)) << h->app->state.auth_error;
    // Typed into the focused code field, one key per frame.
    h->pump_for(50);
    for (char c : std::string("40291")) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
        h->app->step();
    }
    h->pump_for(150);
    EXPECT_TRUE(of_type(server.frames(), MessageType::Auth2faVerify).empty()) << "five digits must not be sent";
    ImGui::GetIO().AddInputCharacter('7');
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 5000)) << h->app->state.auth_error;
    const auto verifies = of_type(server.frames(), MessageType::Auth2faVerify);
    ASSERT_EQ(verifies.size(), 1u);
    quarn::BinaryReader r(verifies[0].payload.data(), verifies[0].payload.size());
    quarn::Auth2faVerify v;
    ASSERT_TRUE(quarn::deserialize(r, v));
    EXPECT_EQ(v.code, 402917u);
}

TEST_F(Session, WrongPasswordEndsLoggedOutWithTheServersText) {
    ASSERT_TRUE(start_server({"--user", "carol:right"}));
    h->log_in(server.port, "carol", "wrong", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut && !h->app->state.auth_error.empty(); }, 10000));
    EXPECT_NE(h->app->state.auth_error.find("Invalid username or password"), std::string::npos) << h->app->state.auth_error;
}

TEST_F(Session, LostServerIsRetriedWithBackoffAndLoggedInAgainWhenItReturns) {
    ASSERT_TRUE(start_server({"--user", "dana:pw-dana"}));
    // Half the real waits: long enough that a slow frame under the sanitizers cannot hide an attempt.
    constexpr double kScale = 0.5;
    h->app->test_backoff_scale = kScale;
    h->log_in(server.port, "dana", "pw-dana", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000));
    const int port = server.port;
    server.kill();
    // The port stays ours while the server is away, so another test's server cannot answer the attempts.
    jevtest::PortHold holder(port);
    ASSERT_TRUE(holder.held()) << "the server's port was taken";

    // Attempt 1 follows at once; later ones after kScale x (750-1250, 1500-2500, 3000-5000) ms. The
    // waits the App chose are checked against those windows; the clock only shows that no attempt
    // came early (on a loaded machine one slow frame may make one late).
    struct Attempt {
        uint32_t n;
        uint64_t at;
        int64_t waited;  // the wait the App had chosen before it
    };
    std::vector<Attempt> attempts;
    ASSERT_TRUE(h->pump_until(
        [&] {
            const uint32_t n = h->app->state.reconnect_attempts;
            if (state() == conn::kReconnectWait || state() == conn::kLoginSent) {
                if (attempts.empty() || attempts.back().n != n) attempts.push_back({n, SDL_GetTicks64(), h->app->reconnect_delay_ms});
            }
            return attempts.size() >= 4;
        },
        30000));
    EXPECT_TRUE(state() == conn::kReconnectWait || state() == conn::kLoginSent) << state();
    for (size_t i = 1; i < attempts.size(); ++i) EXPECT_EQ(attempts[i].n, attempts[i - 1].n + 1);
    const double lo[] = {0, kScale * 750, kScale * 1500, kScale * 3000}, hi[] = {0, kScale * 1250, kScale * 2500, kScale * 5000};
    for (size_t i = 1; i < attempts.size(); ++i) {
        EXPECT_GE(static_cast<double>(attempts[i].waited), lo[i] - 1) << "attempt " << i;
        EXPECT_LE(static_cast<double>(attempts[i].waited), hi[i] + 1) << "attempt " << i;
        EXPECT_GE(static_cast<double>(attempts[i].at - attempts[i - 1].at), lo[i] - 5) << "attempt " << i << " came early";
    }
    // While waiting, the window keeps showing the session under the reconnect strip, not dimmed.
    // A frame drawn while still waiting: on a loaded machine the wait can end within the step,
    // and the frame then shows the next attempt.
    for (int tries = 0; tries < 10; ++tries) {
        ASSERT_TRUE(h->pump_until([&] { return state() == conn::kReconnectWait && h->app->state.reconnect_delay_ms > 100; }, 10000));
        h->app->test_frame_path = h->dir + "/reconnect.png";
        h->app->step();
        if (state() == conn::kReconnectWait) break;
    }
    EXPECT_TRUE(h->app->state.reconnecting);
    int w = 0, hh = 0, n = 0;
    unsigned char* px = stbi_load((h->dir + "/reconnect.png").c_str(), &w, &hh, &n, 4);
    ASSERT_NE(px, nullptr);
    const unsigned char* middle = px + (static_cast<size_t>(hh / 2) * w + w / 2) * 4;
    const quarn::client::Color4 bg = h->app->theme.window_bg;
    EXPECT_NEAR(middle[0], bg.r * 255, 40) << "the window is dimmed";
    stbi_image_free(px);

    std::filesystem::remove(server.record_path);
    holder.release();
    ASSERT_TRUE(start_server({"--user", "dana:pw-dana"}, port));
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 30000)) << "state " << state();
    EXPECT_EQ(of_type(server.frames(), MessageType::AuthLoginRequest).size(), 1u);
}

TEST_F(Session, RestartedServerWithAnotherKeyIsRefusedAndHearsNothing) {
    // A trusted pin for this server, as an invite with its fingerprint leaves it.
    ASSERT_TRUE(start_server({"--user", "erin:pw-erin"}));
    const std::string fp = jevtest::cert_fingerprint(cert);
    ASSERT_TRUE(quarn::crypto::is_tls_key_fingerprint(fp));
    quarn::client::ServerHistoryEntry pinned;
    pinned.host = "127.0.0.1";
    pinned.port = static_cast<uint16_t>(server.port);
    pinned.fingerprint = fp;
    h->app->config.server_history.push_back(pinned);
    h->app->test_backoff_scale = 0.1;
    h->log_in(server.port, "erin", "pw-erin", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000));
    const int port = server.port;
    server.kill();
    ASSERT_TRUE(jevtest::make_server_key(h->dir, "impostor"));
    std::filesystem::remove(h->dir + "/frames.txt");
    ASSERT_TRUE(server.start(h->dir, h->dir + "/impostor.crt", h->dir + "/impostor.key", port, {"--user", "erin:pw-erin"}));

    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut; }, 8000)) << "state " << state();
    EXPECT_EQ(h->app->state.auth_error, "Server identity changed. Connection refused for your safety.");
    EXPECT_EQ(h->app->state.fingerprint_change_pinned, fp);
    EXPECT_EQ(h->app->state.fingerprint_change_offered, jevtest::cert_fingerprint(h->dir + "/impostor.crt"));
    EXPECT_TRUE(h->app->state.own_username.empty()) << "the old session's model is gone, as after a lost session";
    h->pump_for(300);
    EXPECT_TRUE(server.frames().empty()) << "the impostor received " << server.frames().size() << " frames";
    EXPECT_EQ(state(), conn::kLoggedOut) << "no further attempts";
}

TEST_F(Session, InviteWithAnotherKeyThanThePinnedOneAsksBeforeAnythingConnects) {
    quarn::client::ServerHistoryEntry pinned;
    pinned.host = "10.9.8.7";
    pinned.port = 7770;
    pinned.fingerprint = "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-0000-1111";
    h->app->config.server_history.push_back(pinned);
    auto& lw = h->app->ui->login_window;
    lw.pending_import.host = "10.9.8.7";
    lw.pending_import.port = 7770;
    lw.pending_import.fingerprint = "1234-5678-9abc-def0-1234-5678-9ABC-DEF0";
    lw.use_import(h->app->state, h->app->config);
    EXPECT_EQ(h->app->state.fingerprint_change_pinned, pinned.fingerprint);
    EXPECT_EQ(h->app->state.fingerprint_change_offered, "1234-5678-9ABC-DEF0-1234-5678-9ABC-DEF0");
    EXPECT_TRUE(lw.fingerprint_override.empty()) << "the offered key is not pinned before the user trusts it";
    std::set<std::string> labels;
    JevTestHooks hooks;
    hooks.on_item_info = [](void* user, uint32_t, const char* label, int32_t, const char*) {
        static_cast<std::set<std::string>*>(user)->insert(label);
    };
    hooks.user_data = &labels;
    jev_set_test_hooks(&hooks);
    h->pump_for(50);
    jev_set_test_hooks(nullptr);
    EXPECT_EQ(labels.count("Trust new fingerprint"), 1u) << "the changed-identity warning is shown";
    EXPECT_EQ(state(), conn::kLoggedOut);
    EXPECT_FALSE(h->app->net->connected);
}

TEST_F(Session, ConnectionThatEndsBeforeTheAnswerCountsAsLostAtOnce) {
    ASSERT_TRUE(start_server({"--user", "gus:pw-gus", "--drop-on-login"}));
    h->log_in(server.port, "gus", "pw-gus", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut; }, 5000)) << "state " << state() << " (the 30 s time-out is not the answer)";
    EXPECT_EQ(h->app->state.auth_error, "Connection lost: The server closed the connection. Please try again.");
}

TEST_F(Session, PasswordHashIsNotResentToAServerWithoutAPinnedKey) {
    ASSERT_TRUE(start_server({"--user", "hana:pw-hana", "--ask-hash"}));
    h->log_in(server.port, "hana", "pw-hana", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut; }, 8000)) << "state " << state();
    h->pump_for(200);
    const auto logins = of_type(server.frames(), MessageType::AuthLoginRequest);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_FALSE(h->app->state.confirm.has_value());
    ASSERT_FALSE(h->app->state.toasts.empty());
    EXPECT_NE(h->app->state.toasts.back().text.find("password hash"), std::string::npos);
}

TEST_F(Session, PasswordHashGoesToAPinnedServerOnlyAfterTheUserAgrees) {
    ASSERT_TRUE(start_server({"--user", "ivo:pw-ivo", "--ask-hash"}));
    quarn::client::ServerHistoryEntry pinned;
    pinned.host = "127.0.0.1";
    pinned.port = static_cast<uint16_t>(server.port);
    pinned.fingerprint = jevtest::cert_fingerprint(cert);
    h->app->config.server_history.push_back(pinned);
    h->log_in(server.port, "ivo", "pw-ivo", false);
    ASSERT_TRUE(h->pump_until([&] { return h->app->state.confirm.has_value(); }, 8000)) << "state " << state();
    h->pump_for(200);
    ASSERT_EQ(of_type(server.frames(), MessageType::AuthLoginRequest).size(), 1u) << "nothing is resent before the answer";
    auto agree = std::move(h->app->state.confirm->on_confirm);
    h->app->state.confirm.reset();
    agree();
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 8000)) << "state " << state() << " " << h->app->state.auth_error;
    const auto logins = of_type(server.frames(), MessageType::AuthLoginRequest);
    ASSERT_EQ(logins.size(), 2u);
    quarn::BinaryReader r(logins[1].payload.data(), logins[1].payload.size());
    quarn::AuthLoginRequest req;
    ASSERT_TRUE(quarn::deserialize(r, req));
    EXPECT_EQ(req.password_hash, quarn::crypto::sha256_hex("pw-ivo"));
}

TEST_F(Session, ReplacedSessionLogsOutWithoutReconnecting) {
    ASSERT_TRUE(start_server({"--user", "finn:pw-finn", "--replace-after", "0.3"}));
    h->log_in(server.port, "finn", "pw-finn", false);
    // The notice comes only to a session, 0.3 s after it began: a slow frame can start and end
    // the session between two checks, so the wait is for the notice, not for the session.
    ASSERT_TRUE(h->pump_until(
        [&] {
            return state() == conn::kLoggedOut &&
                   h->app->state.auth_error.rfind("You were logged out because your account logged in from another place", 0) == 0;
        },
        30000))
        << "state " << state() << " " << h->app->state.auth_error;
    EXPECT_NE(h->app->state.auth_error.find("If this was not you, change your password."), std::string::npos);
    h->pump_for(500);
    EXPECT_EQ(state(), conn::kLoggedOut);
    EXPECT_EQ(of_type(server.frames(), MessageType::AuthLoginRequest).size(), 1u) << "no reconnect";
}

}  // namespace

namespace {

using jevtest::SilentListener;

}  // namespace

TEST_F(Session, CancellingAStuckHandshakeDoesNotWaitForTheNetworkThread) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    h->log_in(silent.port, "jo", "pw-jo", false);
    // No frames until the cancel: the handshake gives up after 5 s, which slow frames on a busy
    // machine outlasted before the cancel came.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!h->app->net->tcp_connected && !h->app->net->connect_failed && std::chrono::steady_clock::now() < deadline)
        SDL_Delay(5);
    ASSERT_TRUE(h->app->net->tcp_connected) << "the network thread now waits in the handshake";
    ASSERT_FALSE(h->app->net->connected);
    ASSERT_FALSE(h->app->net->connect_failed);
    auto& lw = h->app->ui->login_window;
    const uint64_t t0 = SDL_GetTicks64();
    h->app->state.connection_state = conn::kLoggedOut;  // what "Cancel" does before ending the attempt
    lw.drop_connection();
    // The frame's update, which ends the retired attempt, without its drawing: the first frames
    // a window draws take hundreds of milliseconds under ThreadSanitizer, at any load.
    h->app->update();
    EXPECT_LT(SDL_GetTicks64() - t0, 200u) << "the main thread waited for the stuck attempt";
    h->app->step();
    EXPECT_FALSE(h->app->net->connected);
    // A new attempt can start at once on the fresh connection object.
    ASSERT_TRUE(start_server({"--user", "jo:pw-jo"}));
    h->log_in(server.port, "jo", "pw-jo", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 8000)) << state();
}

// Frames still queued for the first server when the session ends (more than the connection
// can have written by then) are not sent to the server of the next session.
TEST_F(Session, FramesUnsentAtSignOutNeverReachTheNextServer) {
    constexpr uint64_t kLeftover = 0xA11CE;
    constexpr int kFrames = 16;
    const std::string withheld = std::to_string(static_cast<int>(MessageType::MediaUploadChunk));
    ASSERT_TRUE(start_server({"--user", "kim:pw-kim", "--withhold", withheld}));
    ChatServer second;
    std::filesystem::create_directories(h->dir + "/second");
    ASSERT_TRUE(second.start(h->dir + "/second", cert, key, 0, {"--user", "kim:pw-kim", "--withhold", withheld}));
    const auto leftovers = [&](const ChatServer& s) {
        int n = 0;
        for (const auto& c : jevtest::sent_records<quarn::MediaUploadChunk>(s, MessageType::MediaUploadChunk))
            n += c.media_id == kLeftover;
        return n;
    };

    h->log_in(server.port, "kim", "pw-kim", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000)) << h->app->state.auth_error;
    // Made first and queued at once, right before the sign-out: made one by one between the
    // sends (slow under a sanitizer), they were written as fast as they came.
    std::vector<quarn::BinaryWriter> chunks(kFrames);
    for (int i = 0; i < kFrames; ++i)
        quarn::serialize(chunks[i], quarn::MediaUploadChunk{kLeftover, static_cast<uint32_t>(i) << 20, std::vector<uint8_t>(1u << 20, 0x6B)});
    for (const quarn::BinaryWriter& w : chunks) h->app->net->send(MessageType::MediaUploadChunk, w);
    h->app->state.disconnect_requested = true;
    h->app->step();
    ASSERT_EQ(state(), conn::kLoggedOut);

    h->log_in(second.port, "kim", "pw-kim", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000)) << h->app->state.auth_error;
    // What the last connection still held would have gone out first, ahead of the login.
    EXPECT_EQ(leftovers(second), 0) << "frames of the first session reached the second server";
    second.kill();
    EXPECT_LT(leftovers(server), kFrames) << "the backlog was written before the session ended: the case is not made";
}

// The remembered-device token skips the second factor, so a plain connection never carries it.
TEST_F(Session, TrustedDeviceTokenTravelsOnlyOverTls) {
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain TCP" : "TLS");
        std::vector<std::string> args = {"--user", "kim:pw-kim"};
        if (plain) args.push_back("--plain");
        ASSERT_TRUE(start_server(args));
        std::filesystem::remove(server.record_path);
        quarn::client::ServerHistoryEntry known;
        known.host = "127.0.0.1";
        known.port = static_cast<uint16_t>(server.port);
        known.user = "kim";
        known.device = "device-token-123";
        h->app->config.server_history = {known};
        h->app->config.allow_plaintext = plain;
        if (plain) h->allow_plaintext_to(server.port);
        h->log_in(server.port, "kim", "pw-kim", false);
        ASSERT_TRUE(h->pump_until([&] { return !of_type(server.frames(), MessageType::AuthLoginRequest).empty(); }, 8000))
            << "state " << state() << " " << h->app->state.auth_error;
        const auto logins = of_type(server.frames(), MessageType::AuthLoginRequest);
        quarn::BinaryReader r(logins[0].payload.data(), logins[0].payload.size());
        quarn::AuthLoginRequest req;
        ASSERT_TRUE(quarn::deserialize(r, req));
        EXPECT_EQ(req.device_token, plain ? "" : "device-token-123");
        h->pump_until([&] { return state() == conn::kLoggedIn; }, 5000);
        h->app->state.disconnect_requested = true;
        h->app->step();
        server.kill();
    }
}

TEST_F(Session, RetryNowSkipsTheWaitAndTwentyFailedAttemptsEndTheSession) {
    ASSERT_TRUE(start_server({"--user", "lou:pw-lou"}));
    h->log_in(server.port, "lou", "pw-lou", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000));
    server.kill();
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kReconnectWait && h->app->state.reconnect_attempts == 1 &&
                                           h->app->state.reconnect_delay_ms > 500; }, 3000));
    h->app->state.reconnect_pending = true;  // "Retry Now"
    const uint64_t t0 = SDL_GetTicks64();
    ASSERT_TRUE(h->pump_until([&] { return h->app->state.reconnect_attempts == 2; }, 2000));
    EXPECT_LT(SDL_GetTicks64() - t0, 300u) << "the retry waited for the back-off";

    h->app->test_backoff_scale = 0.002;
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut; }, 10000)) << "attempt " << h->app->state.reconnect_attempts;
    EXPECT_EQ(h->app->state.auth_error, "Server unreachable after multiple attempts");
    EXPECT_TRUE(h->app->state.own_username.empty()) << "giving up ends the session";
    h->pump_for(100);
    EXPECT_EQ(state(), conn::kLoggedOut);
}

TEST_F(Session, ALoginTypedForAnotherServerNeverGoesToTheOneLeftOpen) {
    ASSERT_TRUE(start_server({"--user", "alice:first-pass"}));
    ChatServer second;
    const std::string second_dir = h->dir + "/second";  // its own record of what it heard
    std::filesystem::create_directories(second_dir);
    ASSERT_TRUE(second.start(second_dir, cert, key, 0, {"--user", "alice:second-pass"}));
    h->log_in(server.port, "alice", "second-pass", false);  // wrong for the first server
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut && !h->app->state.auth_error.empty(); }, 10000));
    ASSERT_TRUE(h->app->net->connected) << "the failed attempt leaves its connection open";

    h->log_in(second.port, "alice", "second-pass", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000)) << "state " << state() << " " << h->app->state.auth_error;
    EXPECT_EQ(of_type(server.frames(), MessageType::AuthLoginRequest).size(), 1u) << "the second login reached the first server";
    EXPECT_EQ(of_type(second.frames(), MessageType::AuthLoginRequest).size(), 1u);
    EXPECT_EQ(h->app->config.server_port, second.port);
}

namespace {

// Sockets this process holds open.
int open_sockets() {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

std::string hex_of(const quarn::BinaryWriter& w) { return jevtest::to_hex(std::vector<uint8_t>(w.data(), w.data() + w.size())); }

}  // namespace

TEST_F(Session, AServerThatEndsOrRefusesTheAttemptIsReportedAtOnceAndLeavesNothingOpen) {
    quarn::VersionMismatch mismatch;
    mismatch.server_version = 9;
    mismatch.client_version = 6;
    mismatch.message = "Please update your client to version 9";
    quarn::BinaryWriter w;
    quarn::serialize(w, mismatch);
    const struct {
        std::string frames;
        std::string shown;
    } cases[] = {
        {"--frame hdr:4294967295", "Connection lost: The server sent a message too large to take"},
        {"--frame hdr:16777217", "Connection lost: The server sent a message too large to take"},
        {"--hold 0.05", "Connection lost: The server closed the connection"},
        {"--frame 0x0620:=" + hex_of(w) + " --hold 3", "Please update your client to version 9"},
    };
    const std::string fingerprint = jevtest::cert_fingerprint(cert);
    for (const auto& c : cases) {
        const int sockets_before = open_sockets();
        jevtest::FrameServer peer("--cert " + cert + " --key " + key + " " + c.frames);
        ASSERT_NE(peer.port, 0);
        h->app->ui->login_window.fingerprint_override = fingerprint;
        h->log_in(peer.port, "alice", "secret", false);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut; }, 10000)) << c.frames;
        // At once, not after a time-out: 1 s on an idle machine, stretched on a loaded one.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(jevtest::load_tolerant_ms(1000))) << c.frames;
        EXPECT_NE(h->app->state.auth_error.find(c.shown), std::string::npos) << c.frames << ": " << h->app->state.auth_error;
        EXPECT_TRUE(h->pump_until([&] { return !h->app->net->tcp_connected && open_sockets() <= sockets_before; }, 2000))
            << c.frames << ": a connection stayed open";
    }
}

TEST_F(Session, AModelThatLeavesTheSessionClosesTheConnectionWithItsReason) {
    ASSERT_TRUE(start_server({"--user", "alice:secret"}));
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn; }, 10000)) << h->app->state.auth_error;
    quarn::VersionMismatch mismatch;
    mismatch.message = "Protocol 7 is required";
    quarn::BinaryWriter w;
    quarn::serialize(w, mismatch);
    h->app->state.handle_message(MessageType::VersionMismatch, w.data(), w.size());
    ASSERT_TRUE(h->pump_until([&] { return !h->app->net->connected; }, 2000)) << "the connection stayed open";
    EXPECT_EQ(state(), conn::kLoggedOut);
    EXPECT_EQ(h->app->state.auth_error, "Protocol 7 is required");
}

// A connection file pinned server A's key; a wrong password there, then the user chooses server
// B, by typing its address or by picking it in the server list: the key and the error of A stay
// with A, and B (never seen) is trusted on first use.
TEST_F(Session, AnotherServerChosenAfterAFailedLoginDropsThePreviousServersPinAndError) {
    ASSERT_TRUE(jevtest::make_server_key(h->dir, "other"));
    for (const bool picked : {false, true}) {
        SCOPED_TRACE(picked ? "picked from the server list" : "typed");
        ChatServer first, other;
        const std::string first_dir = h->dir + (picked ? "/picked_a" : "/typed_a");
        const std::string other_dir = h->dir + (picked ? "/picked_b" : "/typed_b");
        std::filesystem::create_directories(first_dir);
        std::filesystem::create_directories(other_dir);
        ASSERT_TRUE(first.start(first_dir, cert, key, 0, {"--user", "alice:secret"}));
        ASSERT_TRUE(other.start(other_dir, h->dir + "/other.crt", h->dir + "/other.key", 0, {"--user", "alice:secret"}));
        // B is listed as a server added by hand: an address, no key.
        quarn::client::ServerHistoryEntry listed;
        listed.host = "127.0.0.1";
        listed.port = static_cast<uint16_t>(other.port);
        h->app->config.server_history = {listed};
        auto& lw = h->app->ui->login_window;
        lw.fingerprint_override = jevtest::cert_fingerprint(cert);
        h->log_in(first.port, "alice", "wrong", false);
        ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut && !h->app->state.auth_error.empty(); }, 10000));
        if (picked) {
            jevtest::UiDriver ui(*h);
            ui.frames(2);
            const std::string row = "server row 127.0.0.1:" + std::to_string(other.port);
            ASSERT_TRUE(ui.shown(row)) << "the server list does not show B";
            ui.click(row);
        } else {
            // As typed into the address field under "Change".
            lw.editing_server = true;
            std::snprintf(lw.server_edit, sizeof lw.server_edit, "127.0.0.1:%d", other.port);
        }
        // The address applies in the frame that draws it, the previous server's error goes in the next.
        EXPECT_TRUE(h->pump_until([&] { return lw.port == other.port && h->app->state.auth_error.empty(); }, 5000))
            << "port " << lw.port << ", the error of the other server stayed: " << h->app->state.auth_error;
        lw.editing_server = false;
        std::snprintf(lw.password, sizeof lw.password, "secret");
        lw.submit(quarn::client::AppState::PendingAuth::Login, h->app->state, *h->app->net, h->app->config);
        ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedIn || !h->app->state.fingerprint_change_pinned.empty(); }, 10000))
            << h->app->state.auth_error;
        EXPECT_EQ(state(), conn::kLoggedIn);
        EXPECT_EQ(h->app->state.fingerprint_change_pinned, "");
        h->app->state.disconnect_requested = true;
        ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut && !h->app->net->connected; }, 5000));
    }
}

// A server that completes TLS and then says nothing: the status names what is awaited.
TEST_F(Session, ASilentServerAfterTlsIsShownAsAwaitingItsGreeting) {
    jevtest::ItemLog seen;
    seen.install();
    jevtest::FrameServer peer("--cert " + cert + " --key " + key + " --hold 6");
    ASSERT_NE(peer.port, 0);
    h->app->ui->login_window.fingerprint_override = jevtest::cert_fingerprint(cert);
    h->log_in(peer.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return h->app->net->connected.load(); }, 10000));
    EXPECT_TRUE(h->pump_until([&] { return seen.shown_now("##login_status Waiting for the server's greeting"); }, 5000));
    EXPECT_FALSE(seen.shown_now("##login_status Securing the connection"));
    seen.uninstall();
}
