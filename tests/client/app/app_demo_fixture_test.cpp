// The demo chat server (tests/fixtures/chat_server.py --demo) against the real App under Xvfb:
// what it answers to the start sequence lands in the model, its sealed DMs open with the key the
// client uploaded, and scripts/run-demo starts and stops it around the client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "client/app/connection_info.h"
#include "client/e2e/dm_decryption_pump.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_channels.h"
#include "core/records_text.h"
#include "core/records_threads.h"
#include "core/records_users.h"
#include "tests/client/app/driven_window_test.h"
#include "tests/client/app/window_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/friend_codes.h"

using jevtest::ChatServer;
using jevtest::Frame;
using quarn::BinaryWriter;
using quarn::MessageType;
namespace friendship = quarn::client::friendship;
namespace conn = quarn::client::conn;

namespace {

// Ids the demo server is expected to use: history and threads are asked for in kGeneral, and the
// live mention is looked for in kRandom. The pair below keys the one-to-one and the group
// conversation in dm_messages.
constexpr uint32_t kGeneral = 1, kRandom = 2;
constexpr uint64_t kOneToOne = 5001, kGroup = 5002;

size_t count_type(const std::vector<Frame>& frames, MessageType t) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                             [&](const Frame& f) { return f.type == static_cast<uint16_t>(t); }));
}

// Matches a DmAck whose payload is exactly eight bytes holding this id; acks of another length are
// passed over, so the fixed indexing below stays in bounds.
bool has_dm_ack(const std::vector<Frame>& frames, uint64_t message_id) {
    for (const Frame& f : frames) {
        if (f.type != static_cast<uint16_t>(MessageType::DmAck) || f.payload.size() != 8) continue;
        uint64_t id = 0;
        // Little-endian, so it reads from the last byte down: 2C 01 and six zero bytes give
        // 0x012C, id 300. The shift binds tighter than the OR.
        for (int i = 7; i >= 0; --i) id = id << 8 | f.payload[static_cast<size_t>(i)];
        if (id == message_id) return true;
    }
    return false;
}

class DemoFixture : public jevtest::DrivenWindowTest {
protected:
    DemoFixture() : DrivenWindowTest("app_demo") { driven = false; }

    // Must succeed before log_in_and_ask, which reads server.port and signs in with the account
    // registered here. Extra options go after the account.
    bool start(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--user", "demo:demo-pass"};
        args.insert(args.end(), extra.begin(), extra.end());
        return server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args);
    }
    // Logs in and sends what a signed-in client sends first; requests the client sends itself
    // as well are answered twice, which the model takes as one.
    bool log_in_and_ask() {
        h->log_in(server.port, "demo", "demo-pass", false);
        // Nothing is requested until the login is through; false here means it was not reached
        // within 20 seconds.
        if (!h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 20000)) return false;
        h->pump_for(300);
        jevtest::publish_dm_key(*h);
        // The key upload above goes ahead of these, so it is on its way before the DM
        // conversations are asked for. The types in this list are sent with an empty body; history
        // and threads need fields and follow separately.
        for (MessageType t : {MessageType::FriendListRequest, MessageType::DmConversationListRequest,
                              MessageType::RoleListRequest, MessageType::ChannelListRequest,
                              MessageType::UserSettingsBulkRequest, MessageType::ScheduledMessageListRequest,
                              MessageType::HeartbeatPing})
            h->app->net->send(t, BinaryWriter{});
        BinaryWriter history;
        // The middle field is the message id to page back from. Zero asks for the first page, here
        // of up to 50 messages. A true return only means the requests were sent, so callers still
        // have to pump for the answers.
        quarn::serialize(history, quarn::TextMessageHistoryRequest{kGeneral, 0, 50});
        h->app->net->send(MessageType::TextMessageHistoryRequest, history);
        BinaryWriter threads;
        quarn::serialize(threads, quarn::ThreadListRequest{kGeneral, true});
        h->app->net->send(MessageType::ThreadListRequest, threads);
        return true;
    }
    // Steps the App; runs the DM pump here too when the App leaves deliveries waiting.
    bool pump_with_dms(const std::function<bool()>& done, int ms) {
        // One pump serves the whole wait, so whatever it keeps between runs lasts until this call
        // returns.
        quarn::client::DmDecryptionPump pump;
        quarn::client::DmPumpHooks hooks;
        hooks.send = [&](MessageType t, const BinaryWriter& w) { h->app->net->send(t, w); };
        int waiting = 0;
        return h->pump_until(
            [&] {
                // Counts checks in a row that find the inbox filled; an empty inbox resets it. The
                // App thus gets 20 checks to drain it, and from the 21st on the pump here runs at
                // each check until it is empty.
                waiting = state().dm_inbox.empty() ? 0 : waiting + 1;
                if (waiting > 20) pump.run(state(), quarn::client::DmPumpSettings{}, hooks);
                return done();
            },
            ms);
    }
};

TEST_F(DemoFixture, AnswersTheStartSequenceAndSealsItsDmsToTheUploadedKey) {
    ASSERT_TRUE(start({"--demo"}));
    ASSERT_TRUE(log_in_and_ask());
    auto& s = state();
    // Looks up with find because operator[] would add an empty channel to the model while polling.
    // A channel not yet there counts as zero messages.
    auto messages = [&](uint32_t channel) {
        auto it = s.channel_messages.find(channel);
        return it == s.channel_messages.end() ? size_t{0} : it->second.size();
    };
    // The answers arrive separately, so one wait covers them all. The message count is a lower
    // bound since live messages can add to the page. The streamed counts are evaluated only on
    // failure and show where the wait ended.
    ASSERT_TRUE(h->pump_until(
        [&] {
            return s.channels.size() == 10 && s.online_users.size() == 13 && s.friends.size() == 4 &&
                   s.dm_conversations.size() == 2 && s.roles.size() == 9 && s.threads.count(kGeneral) &&
                   s.voice_users.size() == 2 && messages(kGeneral) >= 50 && !s.channel_unread.empty();
        },
        20000))
        << "channels " << s.channels.size() << ", users " << s.online_users.size() << ", friends " << s.friends.size()
        << ", DMs " << s.dm_conversations.size() << ", roles " << s.roles.size() << ", messages " << messages(kGeneral);

    // A set shows that each type from 0 to 5 occurs and no other does, without fixing how the ten
    // channels are divided among them.
    std::set<int> kinds;
    for (const auto& c : s.channels) kinds.insert(c.channel_type);
    EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(s.voice_users[8].size(), 3u);
    std::set<int> statuses;
    // Offline members are recorded as -1 whatever their status field holds, so a leftover status
    // cannot pass for an idle or busy member.
    for (const auto& u : s.online_users) statuses.insert(u.online ? u.status : -1);
    EXPECT_TRUE(statuses.count(1) && statuses.count(2) && statuses.count(-1)) << "idle, busy and offline members";
    EXPECT_EQ(std::count_if(s.friends.begin(), s.friends.end(), [](const auto& f) { return f.friend_state == friendship::kRequestReceived; }), 1);
    const auto& threads = s.threads[kGeneral];
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_EQ(std::count_if(threads.begin(), threads.end(), [](const auto& t) { return t.is_archived; }), 1);

    // Pages: the next 50 older messages, oldest first and below the first page.
    const uint64_t oldest = s.channel_messages[kGeneral].front().message_id;
    BinaryWriter older;
    quarn::serialize(older, quarn::TextMessageHistoryRequest{kGeneral, static_cast<int64_t>(oldest), 50});
    h->app->net->send(MessageType::TextMessageHistoryRequest, older);
    ASSERT_TRUE(h->pump_until([&] { return messages(kGeneral) >= 100; }, 10000)) << messages(kGeneral);
    // A lower id at the front shows the page was put before the messages already held. The old
    // front id was copied before sending because front() changes once the page lands.
    EXPECT_LT(s.channel_messages[kGeneral].front().message_id, oldest);

    // Both DMs open with the key the client uploaded, and each is acknowledged.
    auto dm_text = [&](uint64_t conversation) {
        // An empty string stands for not opened yet, which is what the wait below polls for;
        // otherwise this is the latest message's text.
        auto it = s.dm_messages.find(conversation);
        return it == s.dm_messages.end() || it->second.empty() ? std::string() : it->second.back().content;
    };
    ASSERT_TRUE(pump_with_dms([&] { return !dm_text(kOneToOne).empty() && !dm_text(kGroup).empty(); }, 20000));
    EXPECT_NE(dm_text(kOneToOne).find("sealed to your key"), std::string::npos) << dm_text(kOneToOne);
    EXPECT_NE(dm_text(kGroup).find("Game night"), std::string::npos) << dm_text(kGroup);
    const uint64_t one = s.dm_messages[kOneToOne].back().message_id, group = s.dm_messages[kGroup].back().message_id;
    // With equal ids a single ack would satisfy both checks below.
    EXPECT_NE(one, group);
    ASSERT_TRUE(h->pump_until([&] { return has_dm_ack(server.frames(), one) && has_dm_ack(server.frames(), group); }, 10000));

    // A live mention of the user arrives in #random after login.
    ASSERT_TRUE(h->pump_until(
        [&] {
            // operator[] may create an empty list here, in which case the loop simply finds
            // nothing and the wait goes on.
            for (const auto& m : s.channel_messages[kRandom])
                if (m.content == "@demo did you see the new sidebar?") return true;
            return false;
        },
        20000));
    // The mention count is only checked when #random is not the channel being viewed.
    if (s.current_channel_id != kRandom) {
        EXPECT_GE(s.channel_mentions[kRandom], 1u) << "not counted as a mention";
    }
    // log_in_and_ask sends one ping itself and the App may send more, hence a lower bound.
    EXPECT_GE(count_type(server.frames(), MessageType::HeartbeatPing), 1u);
}

TEST_F(DemoFixture, SizeOptionServesTheBenchmarksLargeServer) {
    ASSERT_TRUE(start({"--size", "1000x5000", "--quiet"}));
    ASSERT_TRUE(log_in_and_ask());
    auto& s = state();
    // The size option reads as channels by users: 1000x5000 must give 1000 channels and 5000
    // users.
    ASSERT_TRUE(h->pump_until([&] { return s.channels.size() == 1000 && s.online_users.size() == 5000; }, 20000))
        << s.channels.size() << " channels, " << s.online_users.size() << " users";
    // Duplicate names collapse in the set, so 5000 entries mean every user has a distinct name.
    std::set<std::string> names;
    for (const auto& u : s.online_users) names.insert(u.username);
    EXPECT_EQ(names.size(), 5000u);
}

// scripts/run-demo with a stand-in client: the key is made once and kept, the link carries its
// fingerprint, the server answers while the client runs and is gone when it exits.
TEST(RunDemoScript, StartsTheServerForTheClientAndStopsItAfter) {
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/openssl";
    const std::string build = jevtest::make_temp_dir("run_demo");
    struct Cleanup {
        std::string dir;
        // Runs on every way out of the test, including the early return of a failed ASSERT.
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{build};
    const std::string stub = build + "/stub_client.py";
    jevtest::write_file(stub,
                        "import socket, ssl, sys\n"
                        "link = sys.argv[-1]\n"
                        "port = int(link.split(':')[2].split('/')[0].split('?')[0])\n"
                        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n"
                        "ctx.check_hostname = False\n"
                        "ctx.verify_mode = ssl.CERT_NONE\n"
                        "s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', port), timeout=20))\n"
                        "hello = s.recv(8)\n"
                        "open('client_args.txt', 'w').write(link + ('\\n' if len(hello) == 8 else ' no hello\\n'))\n");
    const std::string script = std::string(JEV_SOURCE_DIR) + "/scripts/run-demo";
    const std::string run_dir = build + "/run";  // the client's own folder, apart from the build
    // JEV_CLIENT holds interpreter and stub as one string, and the port is taken from the link
    // rather than fixed here. Stderr is merged so that a failure prints the script's full output.
    const std::string cmd = "JEV_DEMO_PORT=0 JEV_RUN_DIR='" + run_dir + "' JEV_CLIENT='" + std::string(JEV_PYTHON) + " " + stub +
                            "' '" + script + "' '" + build + "' 2>&1";
    auto run = [&] {
        int rc = -1;
        const std::string out = jevtest::run_capture(cmd, &rc);
        // ASSERT macros need a void function and this lambda returns the link, so a failed run is
        // recorded and the checks after it still execute.
        EXPECT_EQ(rc, 0) << out;
        std::string line = jevtest::read_file(run_dir + "/client_args.txt");
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    };
    const std::string first = run();
    const std::string cert = build + "/demo-server/server.crt";
    const std::string fp = jevtest::cert_fingerprint(cert);
    // Checked first because an empty fingerprint would let the later search for the fp= text match
    // any link that has the field.
    ASSERT_TRUE(quarn::crypto::is_tls_key_fingerprint(fp));
    const auto info = quarn::client::parse_connection_string(first);
    ASSERT_TRUE(info.has_value()) << first;
    EXPECT_EQ(info->host, "127.0.0.1");
    EXPECT_EQ(info->fingerprint, fp);
    EXPECT_EQ(first.find(" no hello"), std::string::npos) << "the server did not greet the client";

    // The server ran while the client did and was stopped by its pid.
    const int pid = std::atoi(jevtest::read_file(build + "/demo-server/server.pid").c_str());
    // atoi gives 0 for a missing or unreadable pid, and kill with pid 0 addresses the test's own
    // process group, which would look like a running server.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only tests whether the process exists, so a nonzero result
    // means it is gone.
    EXPECT_NE(::kill(pid, 0), 0) << "the demo server is still running";

    // A second run keeps the key, so a pinned fingerprint still holds.
    const std::string second = run();
    // Only the fingerprint is compared, as the port in the link may differ between runs.
    EXPECT_NE(second.find("fp=" + fp), std::string::npos) << second;
    EXPECT_EQ(jevtest::cert_fingerprint(cert), fp);
}

}  // namespace
