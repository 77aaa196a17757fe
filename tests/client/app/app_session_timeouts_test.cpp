// The login against servers that fall silent: one that never answers the TLS handshake, one that
// completes TLS and says nothing, one that greets and then says nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/records_auth.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/tls_login_test.h"
#include "tests/support/silent_listener.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

class SilentServer : public jevtest::TlsLoginTest {
protected:
    SilentServer() : TlsLoginTest("app_silent") {}
};

using jevtest::SilentListener;

}  // namespace

TEST_F(SilentServer, AServerThatNeverAnswersTheHandshakeIsGivenUpAfterFiveSeconds) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    jevtest::ItemLog seen;
    seen.install();
    const auto start = std::chrono::steady_clock::now();
    h->log_in(silent.port, "alice", "secret", false);
    EXPECT_TRUE(h->pump_until([&] { return seen.shown_now("##login_status Securing the connection"); }, 3000));
    // The status shows once the handshake has begun, so the time from it to the end holds the
    // handshake's own wait and not the frames that a busy machine took to start the login.
    const auto securing = std::chrono::steady_clock::now();
    ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut; }, 20000)) << "state " << state();
    const auto end = std::chrono::steady_clock::now();
    EXPECT_EQ(h->app->state.auth_error, "TLS handshake failed. Server may not support TLS.");
    EXPECT_GE(end - start, std::chrono::milliseconds(4900));
    EXPECT_LT(end - securing, std::chrono::seconds(15));
    seen.uninstall();
}

// One test for both 30 s waits: a login to a server that completes TLS and then says nothing,
// and a registration to one that greets and then says nothing.
TEST_F(SilentServer, ASilentServerIsGivenUpThirtySecondsIntoTheLoginWithTheStepItStoppedAt) {
    quarn::ServerHello hello;
    hello.server_identity = "salt";
    quarn::BinaryWriter w;
    quarn::serialize(w, hello);
    const std::string hello_hex = jevtest::to_hex(std::vector<uint8_t>(w.data(), w.data() + w.size()));
    const struct {
        const char* what;
        std::string script;
        quarn::client::AppState::PendingAuth::Kind kind;
        const char* status;
    } cases[] = {
        {"login, silent after TLS", "", quarn::client::AppState::PendingAuth::Login, "Waiting for the server's greeting"},
        {"registration, silent after the greeting", " --frame 0x0111:=" + hello_hex,
         quarn::client::AppState::PendingAuth::Register, "Creating your account"},
    };
    jevtest::ItemLog seen;
    seen.install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // It reads what the client sends and answers nothing until the client closes.
        jevtest::FrameServer peer(tls() + " --timeout 120" + c.script);
        ASSERT_NE(peer.port, 0);
        auto& lw = h->app->ui->login_window;
        lw.fingerprint_override = jevtest::cert_fingerprint(cert);
        h->app->step();
        lw.apply_server("127.0.0.1", static_cast<uint16_t>(peer.port));
        std::snprintf(lw.username, sizeof lw.username, "alice");
        std::snprintf(lw.password, sizeof lw.password, "secret");
        lw.using_saved_credential = false;
        const auto start = std::chrono::steady_clock::now();
        lw.submit(c.kind, h->app->state, *h->app->net, h->app->config);
        EXPECT_TRUE(h->pump_until([&] { return seen.shown_now(std::string("##login_status ") + c.status); }, 10000));
        ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut; }, 60000)) << "state " << state();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(h->app->state.auth_error, "Login timed out. Server may be unreachable.");
        EXPECT_GE(waited, std::chrono::seconds(30));
        EXPECT_LT(waited, std::chrono::seconds(40));
        EXPECT_TRUE(h->pump_until([&] { return !h->app->net->tcp_connected; }, 2000)) << "the connection stayed open";
        peer.finish();
    }
    seen.uninstall();
}
