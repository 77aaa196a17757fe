// The login screen against servers that misbehave: frames no login expects, and a question asked
// on a connection that then ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <imgui.h>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_auth.h"
#include "core/records_users.h"
#include "core/records_voice.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/tls_login_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

// The frame_server.py argument that sends `record`: at once (--frame) or after the client spoke (--reply).
template <class Record>
std::string frame_arg(MessageType type, const Record& record, const char* option = "--frame") {
    quarn::BinaryWriter w;
    quarn::serialize(w, record);
    char kind[16];
    std::snprintf(kind, sizeof kind, "0x%04X", static_cast<unsigned>(type));
    return std::string(" ") + option + " " + kind + ":=" + jevtest::to_hex(std::vector<uint8_t>(w.data(), w.data() + w.size()));
}

// Records of a session a hostile server sends where no session exists.
std::string session_records(const char* option = "--frame") {
    quarn::VoiceInviteReceived invite;
    invite.channel_id = 7;
    invite.channel_name = "General";
    invite.from_user_id = 3;
    invite.from_username = "mallory";
    quarn::ServerNotice notice;
    notice.text = "\x1b[2J\x07raw \xff\xfe bytes";
    quarn::FriendRequestResult friends;
    friends.action = "send";
    return frame_arg(MessageType::VoiceInviteReceived, invite, option) + frame_arg(MessageType::ServerNotice, notice, option) +
           frame_arg(MessageType::FriendRequestResult, friends, option);
}

class HostileServer : public jevtest::TlsLoginTest {
protected:
    HostileServer() : TlsLoginTest("app_hostile") { own_display = true; }  // clicks and types into the form
    // Nothing of the connection is left over the login screen: no invitation or question, no
    // toast, and the form takes a click and a key as it would with nothing in front of it.
    void expect_bare_login_screen(jevtest::UiDriver& ui, const std::string& trace) {
        SCOPED_TRACE(trace);
        ui.frames(3);
        EXPECT_TRUE(h->app->state.voice_invites.empty());
        EXPECT_FALSE(h->app->state.confirm.has_value());
        EXPECT_FALSE(ui.shown("Accept") || ui.shown("Decline")) << "a voice invitation is shown";
        EXPECT_FALSE(ui.shown("##confirm_go")) << "a question is shown";
        for (const quarn::client::Toast& t : h->app->state.toasts) ADD_FAILURE() << "toast left: " << t.text;
        auto& lw = h->app->ui->login_window;
        // A field still active from the sign-in keeps its own copy of the text and writes it back.
        ImGui::SetWindowFocus(nullptr);
        ui.frames(2);
        std::snprintf(lw.username, sizeof lw.username, "%s", "ab");
        // The last case clicked the same spot: within Dear ImGui's double-click time this click
        // would be the second of a double click, which selects the word the key then replaces.
        const ImGuiIO& io = ImGui::GetIO();
        while (ImGui::GetTime() - io.MouseClickedTime[0] <= io.MouseDoubleClickTime) ui.frames(1);
        ui.click("##username");
        ui.type("c");
        EXPECT_STREQ(lw.username, "abc") << "the login form did not take the key";
        ImGui::SetWindowFocus(nullptr);  // the field lets go, so the next case's form is filled afresh
        ui.frames(1);
    }
};

}  // namespace

TEST_F(HostileServer, FramesNoLoginExpectsLeaveNothingOverTheLoginScreen) {
    quarn::ServerHello hello;
    hello.server_identity = "salt";
    quarn::AuthLoginResponse refused;
    refused.error = "Invalid username or password";
    const std::string zeros(32, '0');
    const struct {
        const char* what;
        std::string script;
        std::string shown;
    } cases[] = {
        // Every type outside the login road, each with a payload of zeros; the version notice among them.
        {"zeros of every type before the greeting", " --frame 0x0200-0x16FF:=" + zeros,
         "The server speaks another protocol version."},
        {"session records before the greeting, then the server closes", session_records() + " --close-after 0.3",
         "Connection lost: The server closed the connection. Please try again."},
        {"session records after a refused login, then the server closes",
         frame_arg(MessageType::ServerHello, hello) + frame_arg(MessageType::AuthLoginResponse, refused, "--reply") +
             session_records("--reply") + " --close-after 0.5",
         "Invalid username or password"},
    };
    const std::string fingerprint = jevtest::cert_fingerprint(cert);
    jevtest::UiDriver ui(*h);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jevtest::FrameServer peer(tls() + c.script);
        ASSERT_NE(peer.port, 0);
        const uint64_t ignored_before = h->app->state.ignored_messages;
        h->app->ui->login_window.fingerprint_override = fingerprint;
        h->log_in(peer.port, "alice", "secret", false);
        ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut && !h->app->net->tcp_connected; }, 10000))
            << "state " << state() << " " << h->app->state.auth_error;
        EXPECT_EQ(h->app->state.auth_error, c.shown);
        EXPECT_GT(h->app->state.ignored_messages, ignored_before);
        expect_bare_login_screen(ui, c.what);
    }
}

// The server asks for the password hash (a question on a pinned server, a toast on another) and
// then drops the connection: the question and the toast go with it, the server's text stays.
TEST_F(HostileServer, WhatTheServerAskedBeforeTheSessionGoesWithItsConnection) {
    jevtest::UiDriver ui(*h);
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned ? "pinned server: question" : "unpinned server: toast");
        jevtest::ChatServer server;
        ASSERT_TRUE(server.start(h->dir, cert, key, 0, {"--user", "ivo:pw-ivo", "--ask-hash"}));
        h->app->config.server_history.clear();
        if (pinned) {
            quarn::client::ServerHistoryEntry entry;
            entry.host = "127.0.0.1";
            entry.port = static_cast<uint16_t>(server.port);
            entry.fingerprint = jevtest::cert_fingerprint(cert);
            h->app->config.server_history.push_back(entry);
        }
        h->log_in(server.port, "ivo", "pw-ivo", false);
        ASSERT_TRUE(h->pump_until([&] { return state() == conn::kLoggedOut && (pinned ? ui.shown("##confirm_go") : !h->app->state.toasts.empty()); },
                                  10000))
            << "state " << state() << " " << h->app->state.auth_error;
        const std::string error = h->app->state.auth_error;
        EXPECT_FALSE(error.empty());
        server.kill();
        ASSERT_TRUE(h->pump_until([&] { return !h->app->net->tcp_connected; }, 5000));
        EXPECT_EQ(h->app->state.auth_error, error);
        expect_bare_login_screen(ui, pinned ? "pinned" : "unpinned");
    }
}
