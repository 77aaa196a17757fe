// A server that offers no TLS, reached by the real client under Xvfb: the user agrees once per
// server before anything crosses the plain connection, and a server once seen with TLS never
// gets a plain one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/records_auth.h"
#include "tests/client/app/window_test.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PlainServer : public jevtest::LoggedWindowTest {
protected:
    PlainServer() : LoggedWindowTest("app_plaintext") {}

    void start_plain() {
        ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, {"--plain", "--user", "alice:secret"}));
    }
    void log_in() {
        h->app->config.allow_plaintext = true;
        h->log_in(server.port, "alice", "secret", false);
    }
    std::string keys_file() const { return h->dir + "/server_keys.txt"; }
    bool prompt_open() { return state().plaintext_prompt.open; }
    size_t logins_sent() const { return sent(MessageType::AuthLoginRequest).size(); }
};

TEST_F(PlainServer, FirstPlainConnectionWaitsForConsentThenShowsTheBannerAndIsNotAskedAgain) {
    start_plain();
    log_in();
    ASSERT_TRUE(h->pump_until([&] { return prompt_open() && shown_now("Connect without encryption"); }, 15000))
        << "state " << state().connection_state << " " << state().auth_error;
    keep("plaintext_prompt.png");
    EXPECT_TRUE(shown_now("Cancel##plaintext"));
    // Undecided: the plain connection is not even opened, so no login can have crossed it.
    frames(3);
    EXPECT_TRUE(prompt_open());
    EXPECT_EQ(logins_sent(), 0u);
    EXPECT_FALSE(h->app->net->connected);
    EXPECT_NE(state().connection_state, conn::kLoggedIn);

    click("Connect without encryption");
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000))
        << "state " << state().connection_state << " " << state().auth_error;
    EXPECT_EQ(logins_sent(), 1u);
    EXPECT_NE(read_text(keys_file()).find("P 127.0.0.1 " + std::to_string(server.port) + " "), std::string::npos);
    ASSERT_TRUE(h->pump_until([&] { return h->app->ui->splash_done; }, 10000));
    frames(2);
    keep("plaintext_banner.png");
    EXPECT_TRUE(shown_now("##PlaintextWarn"));

    // The next start of the client, with the same working folder, connects without asking.
    const std::string first_dir = h->dir;
    seen.uninstall();
    h.reset();
    h = std::make_unique<AppHarness>("app_plaintext_again");
    std::filesystem::copy_file(first_dir + "/server_keys.txt", h->dir + "/server_keys.txt");
    // The first folder holds the server's record of frames, so it stays until the server is gone.
    struct Remove {
        jevtest::ChatServer& server;
        std::string dir;
        ~Remove() {
            server.kill();
            jevtest::remove_test_folder(dir);
        }
    } remove_first{server, first_dir};
    std::string why;
    ASSERT_TRUE(h->start(why)) << why;
    seen.install();
    jevtest::feed_pointer(*h, mouse, left_down, right_down, wheel, &ctrl);
    log_in();
    bool asked = false;
    ASSERT_TRUE(h->pump_until([&] {
        asked = asked || prompt_open();
        return state().connection_state == conn::kLoggedIn;
    }, 15000)) << "state " << state().connection_state << " " << state().auth_error;
    EXPECT_FALSE(asked);
    EXPECT_EQ(logins_sent(), 2u);
    ASSERT_TRUE(h->pump_until([&] { return h->app->ui->splash_done; }, 10000));
    frames(2);
    EXPECT_TRUE(shown_now("##PlaintextWarn"));
}

TEST_F(PlainServer, CancelledConsentSendsNothingAndSaysWhy) {
    start_plain();
    log_in();
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Cancel##plaintext"); }, 15000));
    click("Cancel##plaintext");
    ASSERT_TRUE(h->pump_until([&] { return !prompt_open(); }, 5000));
    frames(2);
    EXPECT_EQ(state().connection_state, conn::kLoggedOut);
    EXPECT_EQ(state().auth_error, "Not connected: the server offers no encrypted connection.");
    EXPECT_EQ(logins_sent(), 0u);
    EXPECT_EQ(read_text(keys_file()).find("P 127.0.0.1"), std::string::npos);
}

// Ticking the setting in a running client counts for the next attempt: the user is not told the
// handshake failed again until a restart.
TEST_F(PlainServer, PlaintextAllowedInSettingsCountsWithoutARestart) {
    start_plain();
    h->app->config.allow_plaintext = false;
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedOut && !state().auth_error.empty(); }, 15000));
    EXPECT_EQ(state().auth_error, "TLS handshake failed. Server may not support TLS.");
    EXPECT_FALSE(prompt_open());

    click("Settings");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("System"); }, 5000));
    click("System");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Allow plaintext (unencrypted) connections"); }, 5000));
    click("Allow plaintext (unencrypted) connections");
    ASSERT_TRUE(h->pump_until([&] { return h->app->config.allow_plaintext; }, 5000));

    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return prompt_open() && shown_now("Connect without encryption"); }, 15000))
        << "state " << state().connection_state << " " << state().auth_error;
    keep("plaintext_after_setting.png");
    click("Connect without encryption");
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000))
        << "state " << state().connection_state << " " << state().auth_error;
    EXPECT_EQ(logins_sent(), 1u);
}

// The key lines come from logins over TLS, the reach lines from any TLS connection; either
// rules out the plain fallback for that server, also where the user had agreed to one.
TEST_F(PlainServer, ServerOnceReachedOverTlsIsRefusedWithoutFallingBack) {
    start_plain();
    const std::string port = std::to_string(server.port);
    const std::string fp = "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-0000-1111";
    for (const std::string& lines : {"S 127.0.0.1 " + port + " " + fp + " 1 2 1\n",
                                     "P 127.0.0.1 " + port + " 1\nT 127.0.0.1 " + port + " 2\n"}) {
        SCOPED_TRACE(lines);
        std::ofstream(keys_file()) << lines;
        log_in();
        bool asked = false;
        ASSERT_TRUE(h->pump_until([&] {
            asked = asked || prompt_open();
            return state().connection_state == conn::kLoggedOut && !state().auth_error.empty();
        }, 15000));
        EXPECT_FALSE(asked);
        EXPECT_EQ(state().auth_error,
                  "TLS handshake failed. This server was reached over TLS before, so an unencrypted connection is refused.");
        EXPECT_EQ(logins_sent(), 0u);
        EXPECT_FALSE(h->app->net->connected);
    }
}

// Any TLS connection marks its server, so that a later failed handshake there is refused.
TEST_F(PlainServer, TlsConnectionRecordsTheServer) {
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, {"--user", "alice:secret"}));
    log_in();
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000)) << state().auth_error;
    ASSERT_TRUE(h->pump_until([&] { return read_text(keys_file()).find("T 127.0.0.1 " + std::to_string(server.port) + " ") !=
                                            std::string::npos; }, 5000))
        << read_text(keys_file());
}

}  // namespace
