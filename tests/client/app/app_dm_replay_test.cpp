// A server that replays a DM's ciphertext under a new message id and passes off a user who is not
// in the conversation as its sender, against the real client: the conversation on screen shows
// the real messages once, the refusals are logged, and everything is acknowledged.
#include <algorithm>

#include "client/dm/dm_history.h"
#include "core/binary_io.h"
#include "core/records_dm.h"
#include "tests/client/app/app_key_trust_driver.h"

using namespace quarn;
using jevtest::Frame;

namespace {

constexpr uint64_t kConversation = 5001;  // the demo's one-to-one DM with member 101
constexpr uint32_t kAnn = 101;
constexpr uint32_t kStranger = 107;       // in the demo's group DM, not in this one

class DmReplay : public jevtest::KeyTrustApp {
protected:
    void deliver(uint32_t sender, uint64_t id, const std::string& text) {
        push(R"({"op": "deliver", "conversation": 5001, "sender": )" + std::to_string(sender) +
             R"(, "message_id": )" + std::to_string(id) + R"(, "text": ")" + text + R"("})");
    }
    size_t shown_times(const std::string& text) {
        const auto& ms = state().dm_messages[kConversation];
        return static_cast<size_t>(std::count_if(ms.begin(), ms.end(), [&](const auto& m) { return m.content == text; }));
    }
};

}  // namespace

TEST_F(DmReplay, ReplayedAndForgedDeliveriesAreRefusedAndTheConversationGoesOn) {
    start_server();
    log_in();
    auto& s = state();
    ASSERT_TRUE(step_until([&] { return s.dm_conversation_keys.count(kConversation) != 0; })) << "no DM key";
    s.dm_area_open = true;
    s.current_dm_id = kConversation;

    deliver(kAnn, 880001, "meet at noon");
    ASSERT_TRUE(step_until([&] { return acked(880001); }));
    push(R"({"op": "replay", "message_id": 880002})");
    deliver(kStranger, 880003, "from a stranger");
    deliver(kAnn, 880004, "the last word");
    ASSERT_TRUE(step_until([&] { return acked(880002) && acked(880003) && acked(880004); }))
        << "a refused delivery is acknowledged too, so that it is not sent again";
    step_for(300);

    EXPECT_EQ(shown_times("meet at noon"), 1u);
    EXPECT_EQ(shown_times("the last word"), 1u);
    EXPECT_EQ(shown_times("from a stranger"), 0u);
    EXPECT_EQ(shown_times("[decryption failed]"), 0u);
    EXPECT_TRUE(s.dm_inbox.empty());

    const std::string log = jevtest::read_file(dir + "/jev_client.log");
    EXPECT_NE(log.find("Refused message 880002 in conversation 5001 from user 101: its ciphertext was already accepted"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Refused message 880003 in conversation 5001 from user 107: the sender is not a member"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("from a stranger"), std::string::npos) << "no text in the log";

    client::DmHistory history;
    ASSERT_TRUE(history.open(dir + "/" + account_dir() + "/dm_history.db"));
    std::vector<uint64_t> ids;
    for (const auto& m : history.load_messages(kConversation, 50)) ids.push_back(m.message_id);
    EXPECT_EQ(ids, (std::vector<uint64_t>{880001, 880004}));
    history.close();
    screenshot("dm_replay_refused.png");
}
