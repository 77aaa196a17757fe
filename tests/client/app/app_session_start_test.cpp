// The signed-in session against the demo fixture server: the start sequence, the account's
// files, a sealed DM stored and acknowledged, navigation, and a second server that starts from
// nothing. The App runs in test mode under Xvfb.
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "client/app/navigation.h"
#include "client/ui/ui_manager.h"
#include "client/dm/dm_history.h"
#include "client/e2e/key_store.h"
#include "core/binary_io.h"
#include "core/records_channels.h"
#include "core/records_text.h"
#include "core/records_threads.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::Frame;
using quarn::MessageType;
using quarn::client::AppState;
namespace conn = quarn::client::conn;

namespace {

// Runs the App in its test harness against a demo server that records the frames it receives.
// Tests pump the App until a condition holds, then compare those frames, the server's events file,
// the AppState and the account's files on disk. after_login() cuts the frames down to the latest
// login, and decode() turns one payload into its record. The frame list only grows during a
// connection, so a test notes its size before a step to tell what that step sent.
constexpr uint64_t kDmOne = 5001;  // the demo's one-to-one conversation
constexpr int kWaitMs = 30000;

uint16_t code(MessageType t) { return static_cast<uint16_t>(t); }

template <class R>
R decode(const Frame& f) {
    R r;
    quarn::BinaryReader in(f.payload.data(), f.payload.size());
    // A failed read marks the test as failed but still returns r, because a fatal assertion is not
    // allowed in a function with a return value.
    EXPECT_TRUE(deserialize(in, r));
    return r;
}

class SessionStart : public testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<AppHarness>("app_session_start");
        // A machine without the tool skips the tests and does not fail them. TearDown runs after a
        // skip too, so it has to cope with servers that were never started.
        if (!jevtest::make_server_key(h->dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        events = h->dir + "/events.jsonl";
    }
    void TearDown() override {
        // The servers go first because their events file and certificate lie in the harness
        // folder. The folder's name is copied before the harness is released, since it is needed
        // for the removal.
        other.kill();
        server.kill();
        std::string dir = h ? h->dir : std::string();
        h.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    bool start_demo(ChatServer& s, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--demo", "--events", events};
        args.insert(args.end(), extra.begin(), extra.end());
        // Port 0 lets the system pick a free port; tests read the chosen one from the server's
        // port field after the start.
        return s.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, args);
    }
    AppState& st() { return h->app->state; }
    // Being logged in is not enough for most checks: the channel and friend lists come in later
    // answers, so this waits for both to hold something.
    bool logged_in_with_channels() { return st().connection_state == conn::kLoggedIn && !st().channels.empty() && !st().friends.empty(); }
    std::string account_dir(const std::string& user, int port) {
        // User, host and port all go into the folder, so two servers on the same machine keep
        // separate keys and histories.
        return h->dir + "/" + quarn::client::KeyStore::account_dir(user, "127.0.0.1", static_cast<uint16_t>(port));
    }
    // The frames of the last connection, from its login on.
    static std::vector<Frame> after_login(const std::vector<Frame>& all) {
        std::vector<Frame> out;
        int conn = -1;
        for (const Frame& f : all) {
            // Each login starts the list afresh and is itself left out. If connection 1 logs in
            // and sends A, then connection 2 logs in and sends B, the result is B alone. Before
            // any login nothing is collected.
            if (f.type == code(MessageType::AuthLoginRequest)) {
                conn = f.connection;
                out.clear();
                continue;
            }
            if (f.connection == conn) out.push_back(f);
        }
        return out;
    }
    // Counts one type from an index on, so that a size noted earlier limits the count to what came
    // after it.
    static size_t count(const std::vector<Frame>& frames, MessageType t, size_t from = 0) {
        size_t n = 0;
        for (size_t i = from; i < frames.size(); ++i) n += frames[i].type == code(t);
        return n;
    }
    // The pointer leads into the model's own list and holds only until that list changes. Callers
    // take what they need, or call again after pumping, and do not keep it.
    const AppState::DmDisplayMessage* welcome_dm() {
        auto it = st().dm_messages.find(kDmOne);
        if (it == st().dm_messages.end()) return nullptr;
        for (const auto& m : it->second)
            if (m.content.find("Welcome to the demo server") != std::string::npos) return &m;
        return nullptr;
    }

    std::unique_ptr<AppHarness> h;
    ChatServer server, other;
    std::string events;
};

TEST_F(SessionStart, FirstPassSendsTheStartRequestsAndMakesTheAccountFiles) {
    ASSERT_TRUE(start_demo(server, {"--user", "alice:secret", "--quiet"}));
    h->log_in(server.port, "alice", "secret", false);
    // The ping is the last message of the first pass, so once it has arrived the whole expected
    // sequence is there to compare.
    ASSERT_TRUE(h->pump_until([&] { return count(after_login(server.frames()), MessageType::HeartbeatPing) > 0; }, kWaitMs))
        << "state " << st().connection_state << " " << st().auth_error;

    const std::vector<Frame> frames = after_login(server.frames());
    const std::vector<MessageType> first = {
        MessageType::PublicKeyUpload,     MessageType::FriendListRequest,       MessageType::DmConversationListRequest,
        MessageType::RoleListRequest,     MessageType::ChannelListRequest,      MessageType::UserSettingsBulkRequest,
        MessageType::ScheduledMessageListRequest, MessageType::TextMessageHistoryRequest, MessageType::ThreadListRequest,
        MessageType::HeartbeatPing};
    // Fatal, because the loop below indexes frames up to the length of the expected list.
    ASSERT_GE(frames.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(frames[i].type, code(first[i])) << "frame " << i << " of the first pass";

    // Settle: the answers arrive, and nothing of the first pass is asked again.
    h->pump_until([&] { return logged_in_with_channels(); }, kWaitMs);
    // Gives a repeated request time to show up; counting right after the answers could miss one
    // sent a moment later.
    h->pump_for(1500);
    const std::vector<Frame> later = after_login(server.frames());
    EXPECT_EQ(count(later, MessageType::FriendListRequest), 1u);
    EXPECT_EQ(count(later, MessageType::RoleListRequest), 1u);
    EXPECT_EQ(count(later, MessageType::UserSettingsBulkRequest), 1u);
    // Requests may also go out for other channels, so only those naming the open channel are
    // counted.
    size_t history_1 = 0, threads_1 = 0;
    for (const Frame& f : later) {
        if (f.type == code(MessageType::TextMessageHistoryRequest))
            history_1 += decode<quarn::TextMessageHistoryRequest>(f).channel_id == st().current_channel_id;
        if (f.type == code(MessageType::ThreadListRequest))
            threads_1 += decode<quarn::ThreadListRequest>(f).channel_id == st().current_channel_id;
    }
    EXPECT_EQ(history_1, 1u);
    EXPECT_EQ(threads_1, 1u) << "the thread list is asked once per channel";

    const std::string dir = account_dir("alice", server.port);
    ASSERT_TRUE(std::filesystem::exists(dir + "/dm.key"));
    EXPECT_EQ(std::filesystem::file_size(dir + "/dm.key"), 112u);
    EXPECT_TRUE(std::filesystem::exists(dir + "/dm_history.db"));
    const std::string fingerprint = jevtest::cert_fingerprint(h->dir + "/server.crt");
    ASSERT_FALSE(fingerprint.empty());
    // The fingerprint is computed from the certificate file itself, so the stored one is compared
    // with an independent value.
    EXPECT_NE(jevtest::read_file(h->dir + "/server_keys.txt").find(fingerprint), std::string::npos);
    EXPECT_EQ(st().tls_fingerprint, fingerprint);
    // On a TLS connection the cache is scoped by the certificate's fingerprint and not by host and
    // port, so it follows the server's identity and not its address.
    EXPECT_EQ(st().media_cache.server_scope(), fingerprint);
}

TEST_F(SessionStart, TheExpectedFingerprintIsConfirmedOnceAndThenForgotten) {
    ASSERT_TRUE(start_demo(server, {"--user", "alice:secret", "--quiet"}));
    const std::string fingerprint = jevtest::cert_fingerprint(h->dir + "/server.crt");
    h->log_in(server.port, "alice", "secret", false);
    h->app->ui->login_window.fingerprint_override = fingerprint;
    ASSERT_TRUE(h->pump_until([&] { return h->app->session_started; }, kWaitMs)) << st().auth_error;
    bool verified = false;
    // Other toasts may stand beside it, so the whole list is searched and no position is assumed.
    for (const auto& t : st().toasts) verified |= t.text == "Server fingerprint verified";
    EXPECT_TRUE(verified);
    // Emptied after use, so that the value does not carry over to a later login.
    EXPECT_TRUE(h->app->ui->login_window.fingerprint_override.empty());
}

TEST_F(SessionStart, SealedDmIsStoredCountedAndAcknowledged) {
    // Started without --quiet, as in the other test that waits for the welcome message.
    ASSERT_TRUE(start_demo(server, {"--user", "alice:secret"}));
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return welcome_dm() != nullptr; }, kWaitMs)) << "the sealed DM did not open";
    // The id is copied here because pumping may change the list the pointer leads into.
    const uint64_t id = welcome_dm()->message_id;
    EXPECT_GE(st().dm_unread[kDmOne], 1u);
    // The line is matched as text, with its spacing and key order, so a change in how the server
    // writes its events makes the wait below run out.
    const std::string ack = "\"event\": \"dm_ack\", \"message_id\": " + std::to_string(id);
    ASSERT_TRUE(h->pump_until([&] { return jevtest::read_file(events).find(ack) != std::string::npos; }, kWaitMs))
        << jevtest::read_file(events).substr(0, 2000);

    quarn::client::DmHistory stored;
    // A second handle on the account's database while the App is running: the row is read from the
    // file and not from the model.
    ASSERT_TRUE(stored.open(account_dir("alice", server.port) + "/dm_history.db"));
    bool found = false;
    for (const auto& m : stored.load_messages(kDmOne, 100)) found |= m.message_id == id && m.content == welcome_dm()->content;
    EXPECT_TRUE(found) << "the decrypted DM is a row of dm_history.db";
}

TEST_F(SessionStart, NavigationLeavesJoinsAndAsksForHistoryOnce) {
    ASSERT_TRUE(start_demo(server, {"--user", "alice:secret", "--quiet"}));
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return logged_in_with_channels(); }, kWaitMs));
    // Lets the start requests finish, so that they do not land behind the mark taken below.
    h->pump_for(500);
    const uint32_t from = st().current_channel_id;
    uint32_t to = 0;
    // The loop runs to the end, so the last fitting channel is used. One whose history is already
    // loaded would send no history request, and the count of four frames below would not be met.
    for (const auto& c : st().channels)
        if (c.channel_type != 1 && c.channel_type != 2 && c.channel_id != from && !c.is_private && !st().history_loaded.count(c.channel_id))
            to = c.channel_id;
    ASSERT_NE(to, 0u) << "a text channel whose messages were not fetched yet (no unread backlog)";
    // An index into the frames since the last login. It holds only while the connection stays up,
    // because a new login would start that list again.
    const size_t mark = after_login(server.frames()).size();

    st().navigate_channel(to, 0);
    ASSERT_TRUE(h->pump_until([&] { return st().history_loaded.count(to) != 0; }, kWaitMs)) << "no history for the new channel";
    // Waits on after the history has come, so that a late or doubled request is seen as well.
    h->pump_for(500);
    std::vector<Frame> frames = after_login(server.frames());
    std::vector<Frame> moved;
    // An older page that follows when the first does not fill the view is the list's, not the switch's.
    const auto older_page = [&](const Frame& f) {
        return f.type == code(MessageType::TextMessageHistoryRequest) &&
               decode<quarn::TextMessageHistoryRequest>(f).before != 0;
    };
    for (size_t i = mark; i < frames.size(); ++i)
        if ((frames[i].type == code(MessageType::ChannelLeave) || frames[i].type == code(MessageType::ChannelJoin) ||
             frames[i].type == code(MessageType::TextMessageHistoryRequest) ||
             frames[i].type == code(MessageType::ThreadListRequest)) &&
            !older_page(frames[i]))
            moved.push_back(frames[i]);
    std::string seen;
    for (const Frame& f : moved) seen += std::to_string(f.type) + " ";
    // Fatal, since moved[0] to moved[3] are read next. The exact size also rules out a second
    // leave, join or first page.
    ASSERT_EQ(moved.size(), 4u) << seen;
    // The old channel is left before the new one is joined, and the history and thread list are
    // asked for only after the join.
    EXPECT_EQ(moved[0].type, code(MessageType::ChannelLeave));
    EXPECT_EQ(decode<quarn::ChannelLeave>(moved[0]).channel_id, from);
    EXPECT_EQ(moved[1].type, code(MessageType::ChannelJoin));
    EXPECT_EQ(decode<quarn::ChannelJoin>(moved[1]).channel_id, to);
    EXPECT_EQ(moved[2].type, code(MessageType::TextMessageHistoryRequest));
    EXPECT_EQ(decode<quarn::TextMessageHistoryRequest>(moved[2]).channel_id, to);
    EXPECT_EQ(moved[3].type, code(MessageType::ThreadListRequest));

    // A new mark, so the frames of the first switch do not count against the second call.
    const size_t again = after_login(server.frames()).size();
    st().navigate_channel(to, 0);
    h->pump_for(1000);
    frames = after_login(server.frames());
    EXPECT_EQ(count(frames, MessageType::ChannelLeave, again) + count(frames, MessageType::ChannelJoin, again) +
                  count(frames, MessageType::TextMessageHistoryRequest, again),
              0u)
        << "the current channel again sends nothing";
}

TEST_F(SessionStart, ASecondServerStartsFromNothingWhileBooksAndDraftsStayOnDisk) {
    ASSERT_TRUE(start_demo(server, {"--user", "alice:secret", "--server-name", "First Server"}));
    // Set before the login so that pins are learned during this session; the pin file is checked
    // after the log-out.
    h->app->config.adv_pin_dm_keys = true;
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return logged_in_with_channels() && welcome_dm() != nullptr; }, kWaitMs));
    // Names are copied out now because the log-out empties the lists they come from.
    std::set<std::string> first_names;
    for (const auto& c : st().channels) first_names.insert(c.name);
    for (const auto& u : st().online_users) first_names.insert(u.username);
    const uint32_t draft_channel = st().channels.front().channel_id;
    // Set right before the disconnect, so the draft has to be written out as part of leaving the
    // session.
    st().drafts.set_channel(draft_channel, "half-written reply");
    const uint8_t pixel[4] = {255, 0, 0, 255};
    // A real one-pixel texture owned by the session, to see that the reset frees it. A result of 0
    // would mean that none was made.
    const uint64_t texture = st().texture_manager.create(pixel, 1, 1);
    ASSERT_NE(texture, 0u);

    // Only a request: the App acts on it while being pumped, so the emptied model may be checked
    // only once the state is logged out.
    st().disconnect_requested = true;
    ASSERT_TRUE(h->pump_until([&] { return st().connection_state == conn::kLoggedOut; }, kWaitMs));
    EXPECT_TRUE(st().channels.empty());
    EXPECT_TRUE(st().friends.empty());
    EXPECT_TRUE(st().dm_messages.empty());
    EXPECT_TRUE(st().online_users.empty());
    EXPECT_TRUE(st().own_dm_secret_key.empty());
    // The old session's textures are gone; a name the emoji atlas got back again is the atlas's.
    if (!st().texture_manager.owns(texture)) {
        EXPECT_FALSE(glIsTexture(static_cast<GLuint>(texture)));
    }
    EXPECT_TRUE(st().emoji_atlas.loaded());
    EXPECT_NE(jevtest::read_file(h->dir + "/jev_drafts.ini").find("half-written reply"), std::string::npos)
        << "the draft typed before the reset is in the drafts file";
    EXPECT_EQ(st().drafts.get_channel(draft_channel), "half-written reply") << "and read back as at start-up";
    // Looked up under the first server's port, the folder of the session that has just ended.
    const std::string pins = jevtest::read_file(account_dir("alice", server.port) + "/dm_keys.txt");
    EXPECT_FALSE(pins.empty()) << "the DM key pins learned in the session are saved";

    // The prefix keeps the second server's names apart from the first's, so a name found in both
    // can only be left over. The first server is still running at this point, and the two are told
    // apart by port.
    ASSERT_TRUE(start_demo(other, {"--user", "bob:other", "--server-name", "Second Server", "--name-prefix", "zz-", "--quiet"}));
    h->log_in(other.port, "bob", "other", false);
    ASSERT_TRUE(h->pump_until([&] { return logged_in_with_channels(); }, kWaitMs)) << st().auth_error;
    // Time for late answers to arrive, so that the checks below see a filled model and not just
    // the first lists.
    h->pump_for(1000);
    EXPECT_EQ(st().server_name, "Second Server");
    for (const auto& c : st().channels) EXPECT_FALSE(first_names.count(c.name)) << c.name;
    for (const auto& u : st().online_users) EXPECT_FALSE(first_names.count(u.username)) << u.username;
    for (const auto& [id, list] : st().dm_messages)
        for (const auto& m : list) EXPECT_EQ(m.content.find("alice"), std::string::npos) << m.content;
    for (const auto& t : st().toasts) EXPECT_EQ(t.text.find("First Server"), std::string::npos) << t.text;
    EXPECT_TRUE(std::filesystem::exists(account_dir("bob", other.port) + "/dm.key"));
    // JEV_KEEP_SCREENSHOTS=folder keeps the second server's window for a look.
    if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS")) {
        // The path has to be set before the step, which draws the frame and writes the picture.
        // The copy after it throws if that file is not there.
        h->app->test_frame_path = h->dir + "/second_server.png";
        h->app->step();
        std::filesystem::copy_file(h->dir + "/second_server.png", std::string(keep) + "/second_server.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace
