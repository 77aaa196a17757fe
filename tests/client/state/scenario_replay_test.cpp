// One session replayed from a fake server: frames written by tests/fixtures/state_scenario.py,
// cut by the frame reader and fed through handle_message.
#include <gtest/gtest.h>

#include "client/state/app_state.h"
#include "core/frame_reader.h"
#include "state_test_util.h"
#include "tests/support/test_support.h"

using namespace quarn;
using quarn::client::AppState;
namespace post_peek = quarn::client::post_peek;

namespace {

// Replays one session from sample frames into a fresh AppState before each test, then checks the
// state those messages leave behind. The fixture passes each frame sample through FrameReader and
// on to handle_message, so the tests themselves send nothing and just inspect the result. One
// piece does not come from the frames: the secret channel's key is stored by hand right after the
// channel list, so that the encrypted messages that follow can be opened.
constexpr uint32_t kGeneral = 10, kRandom = 11, kSecret = 12, kLocked = 13;

class ScenarioReplay : public ::testing::Test {
protected:
    void SetUp() override {
        auto samples = jevtest::reference_samples("state_scenario.py");
        // Looking up a missing name with operator[] would insert an empty entry, and the tests
        // would then run with an empty key, so the sample is checked first.
        ASSERT_TRUE(samples.count("channel_key"));
        const auto key = samples["channel_key"];
        s.own_user_id = 1;
        s.own_username = "me";
        s.own_mention = "@me";
        s.current_channel_id = kGeneral;
        FrameReader reader;
        for (const auto& [name, bytes] : samples) {
            // Names starting with 'f' hold frames; other samples, such as the channel key, are raw
            // bytes the reader must not be fed.
            if (name[0] != 'f') continue;
            reader.feed(bytes.data(), bytes.size());
            Frame f;
            // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a
            // half-replayed session.
            ASSERT_EQ(reader.next(f), FrameReader::Result::Frame) << name;
            s.handle_message(f.type_word, f.payload.data(), f.payload.size());
            // The key of the encrypted channel is unwrapped by the key pump once the list is in.
            if ((f.type_word & 0xFFFF) == uint16_t(MessageType::ChannelListResponse)) {
                // Copied at this moment because the test is about the queue as the list left it,
                // not as it stands at the end of the replay.
                list_queue = s.channel_key_queue;
                s.channel_keys[kSecret] = key;
            }
        }
        // Each sample must be exactly one frame; surplus bytes in the last one would still be
        // sitting in the buffer here.
        EXPECT_EQ(reader.buffered(), 0u);
    }

    AppState s;
    std::vector<uint32_t> list_queue;
};

}  // namespace

TEST_F(ScenarioReplay, ChannelListQueuesWrappedKeyAndSkipsEncryptedHistory) {
    EXPECT_EQ(s.channels.size(), 4u);
    // The locked channel is encrypted too but is not queued, and its message later shows the "no
    // key" text.
    EXPECT_EQ(list_queue, std::vector<uint32_t>{kSecret});
    EXPECT_TRUE(s.history_loaded.count(kSecret) && s.history_loaded.count(kLocked));
    EXPECT_FALSE(s.channels_stale);
    ASSERT_NE(s.find_channel(kRandom), nullptr);
    EXPECT_EQ(s.find_channel(kRandom)->name, "random");
}

TEST_F(ScenarioReplay, OpenChannelKeepsOrderCapAndCompleteHistory) {
    const auto& d = s.channel_messages[kGeneral];
    ASSERT_EQ(d.size(), 498u);  // 510 stored, capped to 500, then one delete and one catch-up delete
    // Ids 21 to 520 are 500 numbers; the deleted 201 and 301 bring the count down to 498.
    EXPECT_EQ(d.front().message_id, 21u);
    EXPECT_EQ(d.back().message_id, 520u);
    // The strict comparison also fails on a duplicate id, not just on a wrong order.
    for (size_t i = 1; i < d.size(); ++i) ASSERT_LT(d[i - 1].message_id, d[i].message_id);
    EXPECT_TRUE(s.history_complete.count(kGeneral));
    EXPECT_TRUE(s.history_loaded.count(kGeneral));
    EXPECT_EQ(s.oldest_loaded_at[kGeneral], 1'700'000'000'000 + 11);  // the oldest page's first message
    EXPECT_TRUE(s.scroll_to_bottom);
    EXPECT_EQ(s.unseen_below, 0u);
    EXPECT_FALSE(s.channel_unread.count(kGeneral));
}

TEST_F(ScenarioReplay, OtherChannelCountsUnreadMentionsAndNotifications) {
    // The open channel's marker follows what it shows, at its foot; the other keeps the server's.
    EXPECT_EQ(s.read_markers[kGeneral], 520u);
    EXPECT_EQ(s.read_marks_to_send[kGeneral], 520u);
    EXPECT_EQ(s.read_markers[kRandom], 200u);
    EXPECT_FALSE(s.read_marks_to_send.count(kRandom));
    EXPECT_TRUE(s.backlog_pending.count(kRandom));
    EXPECT_EQ(s.channel_unread[kRandom], 403u);  // 3 from the markers, 400 live
    EXPECT_EQ(s.channel_mentions[kRandom], 5u);  // four "@me", one "@everyone"
    EXPECT_EQ(s.channel_messages[kRandom].size(), 400u);
    ASSERT_EQ(s.notifications.size(), 200u);
    EXPECT_EQ(s.notifications.back().channel_id, kLocked);
    // 403 notifications numbered from 1 make 404 the next id, although the list keeps just the
    // newest 200.
    EXPECT_EQ(s.next_notification_id, 404u);  // 400 + the two encrypted channels' three messages
    // The unread total counts the notifications still held, so it is 200 and not 403.
    EXPECT_EQ(s.total_unread_notifications(), 200);
    ASSERT_TRUE(s.desktop_notify);
    EXPECT_TRUE(s.desktop_notify->mention);
    EXPECT_EQ(s.desktop_notify->channel, "locked");
}

TEST_F(ScenarioReplay, EditsDeletesReactionsPinsAndPeeksApply) {
    const auto* edited = s.find_channel_message(kGeneral, 200);
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->content, "edited text");
    EXPECT_TRUE(edited->edited);
    EXPECT_EQ(edited->edited_at, 1'700'000'009'999);
    EXPECT_EQ(s.find_channel_message(kGeneral, 201), nullptr);
    EXPECT_EQ(s.find_channel_message(kGeneral, 301), nullptr);
    EXPECT_EQ(s.find_channel_message(kGeneral, 300)->content, "caught up");

    const auto& reactions = s.find_channel_message(kGeneral, 202)->reactions;
    ASSERT_EQ(reactions.size(), 1u);
    EXPECT_EQ(reactions[0].count, 1u);
    EXPECT_EQ(reactions[0].user_ids, std::vector<uint32_t>{2});
    EXPECT_EQ(s.find_channel_message(kGeneral, 302)->reactions.at(0).emoji, "heart");

    EXPECT_TRUE(s.find_channel_message(kGeneral, 203)->pinned);
    EXPECT_EQ(s.pinned_messages[kGeneral].size(), 1u);
    EXPECT_TRUE(s.pins_updated);
    EXPECT_EQ(s.post_peeks[5].state, post_peek::kFound);
    EXPECT_EQ(s.post_peeks[5].message.content, "old post");
    EXPECT_EQ(s.post_peeks[6].state, post_peek::kUnavailable);
}

TEST_F(ScenarioReplay, TypingEntryOfSenderGoesWithItsMessage) {
    ASSERT_EQ(s.channel_typing[kGeneral].size(), 1u);
    EXPECT_EQ(s.channel_typing[kGeneral][0].user_id, 3u);
}

TEST_F(ScenarioReplay, EncryptedTextsOpenOnlyWithTheRightKeyAndSender) {
    EXPECT_EQ(s.find_channel_message(kSecret, 2001)->content, "the secret text");
    // The channel's key is present here, so the text differs from the one for 2003, where there is
    // no key to try.
    EXPECT_EQ(s.find_channel_message(kSecret, 2002)->content, "[decryption failed]");
    EXPECT_EQ(s.find_channel_message(kLocked, 2003)->content, "[encrypted - no key]");
    // The attachment key is handed over even though the text did not open.
    ASSERT_EQ(s.media_cache.keys.count(777), 1u);
    EXPECT_EQ(s.media_cache.keys.at(777), s.channel_keys[kSecret]);
    // The ciphertext stays with the message after it has been opened.
    EXPECT_FALSE(s.find_channel_message(kSecret, 2001)->encrypted_content.empty());
}
