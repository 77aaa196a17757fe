// The session's one request for the key holders of encrypted channels, in the real client
// against the fixture: sent once per login for each encrypted channel the member log knows.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/e2e/dm_decryption_pump.h"
#include "core/records_auth.h"
#include "core/records_channels.h"
#include "core/records_users.h"
#include "tests/client/app/window_test.h"
#include "client/state/connection_codes.h"

using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

class EncMembers : public jevtest::LoggedWindowTest {
protected:
    EncMembers() : LoggedWindowTest("app_enc_members") {}
    void channel_list() {
        quarn::ChannelListResponse list;
        quarn::ChannelDescriptor plain, vault, other;
        plain.channel_id = 1;
        plain.name = "general";
        vault.channel_id = 904;
        vault.name = "vault";
        vault.is_encrypted = true;
        other.channel_id = 905;  // encrypted, but never seen by this account
        other.name = "attic";
        other.is_encrypted = true;
        list.channels = {plain, vault, other};
        quarn::BinaryWriter w;
        quarn::serialize(w, list);
        state().handle_message(MessageType::ChannelListResponse, w.data(), w.size());
    }
    std::vector<uint32_t> asked() const {
        std::vector<uint32_t> out;
        for (const auto& r : jevtest::sent_records<quarn::EncChannelMembersRequest>(server, MessageType::EncChannelMembersRequest))
            out.push_back(r.channel_id);
        return out;
    }
};

}  // namespace

TEST_F(EncMembers, KnownEncryptedChannelsAreAskedOncePerLogin) {
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, {"--user", "alice:secret"}));
    h->app->config.advanced_security = true;
    // The vault is known from an earlier session of this account.
    const std::string account = h->dir + "/accounts/alice@127.0.0.1_" + std::to_string(server.port);
    std::filesystem::create_directories(account);
    jevtest::write_file(account + "/channel_members.txt", "M 904 101 1700000000000 0 0 6d697261\n");
    for (size_t login = 1; login <= 2; ++login) {
        SCOPED_TRACE(testing::Message() << "login " << login);
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000));
        h->pump_for(300);
        EXPECT_EQ(asked().size(), login - 1) << "asked before any channel is listed";
        channel_list();
        ASSERT_TRUE(h->pump_until([&] { return asked().size() == login; }, 10000));
        // The session runs on and the list comes again: nothing more is asked.
        channel_list();
        h->pump_for(2000);
        EXPECT_EQ(asked(), std::vector<uint32_t>(login, 904));
        state().disconnect_requested = true;
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedOut; }, 10000));
    }
}

// A channel key whose wrapping member never answers is asked for a few times a session; the
// next session, on this server or another where that id is someone else, asks again.
TEST_F(EncMembers, UnansweredChannelKeyAsksStartOverInTheNextSession) {
    constexpr uint32_t kHolder = 4242;
    ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0,
                             {"--user", "alice:secret", "--withhold", "0x070C"}));
    const auto asks = [&] {
        size_t n = 0;
        for (const auto& r : jevtest::sent_records<quarn::PublicKeyRequest>(server, MessageType::PublicKeyRequest))
            n += r.user_id == kHolder;
        return n;
    };
    const auto list_vault = [&] {
        quarn::ChannelListResponse list;
        quarn::ChannelDescriptor vault;
        vault.channel_id = 904;
        vault.name = "vault";
        vault.is_encrypted = true;
        vault.owner_id = kHolder;
        vault.wrapped_key = std::vector<uint8_t>(72, 0x33);
        list.channels = {vault};
        quarn::BinaryWriter w;
        quarn::serialize(w, list);
        state().handle_message(MessageType::ChannelListResponse, w.data(), w.size());
    };
    constexpr size_t kAsksPerSession = quarn::client::DmDecryptionPump::kMaxChannelKeyAsks;
    for (size_t login = 1; login <= 2; ++login) {
        SCOPED_TRACE(testing::Message() << "login " << login);
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000));
        // After the server's own list, which would replace the one given here.
        ASSERT_TRUE(h->pump_until([&] { return state().channel_list_received; }, 10000));
        jevtest::publish_dm_key(*h);
        list_vault();
        ASSERT_TRUE(h->pump_until([&] { return asks() == login * kAsksPerSession; }, 20000)) << asks() << " asks";
        h->pump_for(2500);
        EXPECT_EQ(asks(), login * kAsksPerSession) << "asked on after the last try";
        EXPECT_TRUE(state().channel_keys.empty());
        state().disconnect_requested = true;
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedOut; }, 10000));
    }
}
