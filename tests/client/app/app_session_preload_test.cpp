// The start sequence over a plain connection that is not up: what it copies from the settings,
// what it writes, and which stored DMs it preloads. No window and no server are needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "client/app/app.h"
#include "client/e2e/key_store.h"
#include "tests/client/app/folder_app_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using namespace quarn;
using namespace quarn::client;
namespace conn = quarn::client::conn;

namespace {

// Runs update_session_requests on an App that is set to logged in by hand, then compares the
// model, the config and the account's files with what was prepared. store() writes the
// dm_history.db that the start sequence reads, so it has to run before that call. The key store
// password from SetUp decides whether an existing dm.key opens or stays locked.
class Preload : public jevtest::FolderAppTest {
protected:
    Preload() : FolderAppTest("session_preload", 7771) {}

    void SetUp() override {
        FolderAppTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only; without this check
        // the lines below would go on to use app after a failed set-up.
        if (HasFatalFailure()) return;
        app->state.key_store_password = "secret-hash";
        app->state.connection_state = conn::kLoggedIn;
    }
    void store(uint64_t conversation, int count) {
        DmHistory h;
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(h.open(account + "/dm_history.db"));
        DmConversationDescriptor c;
        c.conversation_id = conversation;
        c.participant_ids = {7, 100 + static_cast<uint32_t>(conversation)};
        c.participant_names = {"alice", "peer"};
        h.store_conversation(c);
        for (int i = 0; i < count; ++i) {
            AppState::DmDisplayMessage m;
            // Ids stay apart between conversations up to 1000 messages each: conversation 9 gets
            // 9001 to 9003, conversation 10 gets 10001 to 10120.
            m.message_id = conversation * 1000 + static_cast<uint64_t>(i) + 1;
            m.conversation_id = conversation;
            m.sender_id = 100;
            m.content = "stored " + std::to_string(i);
            m.timestamp = 50'000 + i;
            h.store_message(m);
        }
    }
};

TEST_F(Preload, PlainLoginCopiesTheSettingsWritesTheKeyAndSkipsConversationsTheModelHolds) {
    store(9, 3);
    store(10, 120);
    AppState::DmDisplayMessage kept;
    // The database holds 9001 too, but also 9002 and 9003, so a load of conversation 9 would show
    // in the size check at the end.
    kept.message_id = 9001;
    kept.conversation_id = 9;
    kept.content = "kept from before the lost link";
    app->state.dm_messages[9].push_back(kept);
    app->config.muted_channels = {4, 5};
    app->config.recent_emojis = {"fire", "heart"};
    ServerHistoryEntry e;
    e.host = "127.0.0.1";
    e.port = 7771;
    app->config.server_history = {e};
    app->state.server_name = "Plain Server";
    app->state.new_device_token = "device-1";

    app->update_session_requests();

    EXPECT_TRUE(app->session_started);
    EXPECT_EQ(app->state.muted_channels, (std::unordered_set<uint32_t>{4, 5}));
    EXPECT_EQ(std::vector<std::string>(app->state.recent_emoji.begin(), app->state.recent_emoji.end()),
              (std::vector<std::string>{"fire", "heart"}));
    EXPECT_EQ(app->config.server_history[0].name, "Plain Server");
    EXPECT_EQ(app->config.server_history[0].device, "device-1");
    EXPECT_EQ(app->config.server_history[0].user, "alice");
    EXPECT_TRUE(app->state.new_device_token.empty());

    // Plain TCP: no fingerprint is stored or logged, and the media cache is scoped by address.
    EXPECT_TRUE(app->state.tls_fingerprint.empty());
    EXPECT_EQ(app->state.media_cache.server_scope(), "127.0.0.1:7771");
    EXPECT_TRUE(jevtest::read_file("server_keys.txt").empty());

    EXPECT_EQ(std::filesystem::file_size(account + "/dm.key"), 112u);
    EXPECT_EQ(app->state.own_dm_public_key.size(), 32u);
    EXPECT_FALSE(app->state.dm_key_locked);

    ASSERT_EQ(app->state.dm_messages[9].size(), 1u) << "a conversation the kept model holds is not loaded again";
    EXPECT_EQ(app->state.dm_messages[10].size(), 100u) << "at most 100 per conversation";
    // Of the 120 stored rows the newest 100 are wanted, numbers 20 to 119, newest last. Loading
    // the oldest 100 would end with "stored 99".
    EXPECT_EQ(app->state.dm_messages[10].back().content, "stored 119");
}

TEST_F(Preload, AKeyFileUnderAnotherPasswordIsLockedNotReplaced) {
    const crypto::X25519KeyPair pair = crypto::generate_x25519_keypair();
    // The path goes in without its extension; the file that appears is dm.key.
    ASSERT_TRUE(KeyStore::save(account + "/dm", pair, "another"));
    const std::string before = jevtest::read_file(account + "/dm.key");
    // Starts as true so that the false expected below shows that the pass cleared it.
    app->state.key_lock_dismissed = true;
    app->update_session_requests();
    EXPECT_TRUE(app->state.dm_key_locked);
    EXPECT_FALSE(app->state.key_lock_dismissed) << "the dialog may show again";
    EXPECT_TRUE(app->state.own_dm_public_key.empty());
    // The bytes are compared because writing a new key over the locked file would lose the pair it
    // holds.
    EXPECT_EQ(jevtest::read_file(account + "/dm.key"), before);
}

}  // namespace
