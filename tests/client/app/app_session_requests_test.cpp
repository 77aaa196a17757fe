// The session request pump over a model filled by hand: what each pass asks the server for.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "client/app/app_requests.h"
#include "client/dm/dm_history.h"
#include "client/state/app_state.h"
#include "core/records_profile.h"
#include "core/records_text.h"
#include "core/records_threads.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using namespace quarn;
using namespace quarn::client;
namespace conn = quarn::client::conn;

namespace {

// Drives pump_session_requests over a hand-filled AppState, with a clock the tests move and a send
// function that records messages instead of using a network. pass() runs one round, of() picks the
// recorded messages of one type, and decode() turns a payload back into its record. The record
// grows from pass to pass, so tests either count totals or clear it in between. Flags, queues and
// in-flight marks live in the model, which is how one pass affects the next.
struct Sent {
    MessageType type;
    std::vector<uint8_t> payload;
};

class Pump : public testing::Test {
protected:
    void SetUp() override {
        s.connection_state = conn::kLoggedIn;
        // The lambda reads now at each call, so a test moves time just by changing that field.
        s.clock = [this] { return now; };
        // The start-of-session requests are out of the way.
        s.friends_stale = s.dm_list_stale = s.channels_stale = s.scheduled_list_stale = false;
        s.user_settings_requested = true;
        // With no channel open, no history or thread list request mixes into the tests that look
        // at something else.
        s.current_channel_id = 0;
    }
    void pass() { pump_session_requests(s, history, send); }
    std::vector<Sent> of(MessageType t) const {
        std::vector<Sent> out;
        for (const Sent& x : sent)
            if (x.type == t) out.push_back(x);
        return out;
    }
    template <class R>
    static R decode(const Sent& x) {
        R r;
        BinaryReader in(x.payload.data(), x.payload.size());
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed read the test is marked failed and r is returned as far
        // as it was filled.
        EXPECT_TRUE(deserialize(in, r));
        return r;
    }
    // Makes a channel look as if its first page had arrived. load_channel(9, 500, 3) gives ids 500
    // to 502 with timestamps 1500 to 1502, and 1500 as the oldest loaded time.
    void load_channel(uint32_t channel, uint64_t first_id, size_t count) {
        s.history_loaded.insert(channel);
        for (size_t i = 0; i < count; ++i) {
            TextMessageBroadcast m;
            m.channel_id = channel;
            m.message_id = first_id + i;
            m.timestamp = static_cast<int64_t>(1000 + first_id + i);
            s.channel_messages[channel].push_back(m);
        }
        // A count of 0 leaves the channel loaded but empty, and front() on an empty list would be
        // undefined.
        if (count) s.oldest_loaded_at[channel] = s.channel_messages[channel].front().timestamp;
    }

    int64_t now = 1'700'000'000'000;
    AppState s;
    DmHistory history;
    std::vector<Sent> sent;
    SendFn send = [this](MessageType t, const BinaryWriter& w) {
        // The bytes are copied out, since the writer is only lent for the length of the call.
        sent.push_back({t, std::vector<uint8_t>(w.data(), w.data() + w.size())});
    };
};

TEST_F(Pump, FirstPassAfterLoginSendsTheListRequestsInOrder) {
    s.friends_stale = s.dm_list_stale = s.channels_stale = true;
    s.user_settings_requested = false;
    pass();
    std::vector<MessageType> types;
    for (const Sent& x : sent) types.push_back(x.type);
    EXPECT_EQ(types, (std::vector<MessageType>{MessageType::FriendListRequest, MessageType::DmConversationListRequest,
                                               MessageType::ChannelListRequest, MessageType::UserSettingsBulkRequest,
                                               MessageType::ScheduledMessageListRequest}));
    // The second pass has to stay silent, which shows that the first one cleared each flag it
    // acted on.
    sent.clear();
    pass();
    EXPECT_TRUE(sent.empty());
}

TEST_F(Pump, NothingGoesToTheServerOutsideTheLoggedInState) {
    s.connection_state = conn::kReconnectWait;
    // The stale flag, the open channel and the flair queue would each bring a request when logged
    // in, so silence here comes from the connection state alone.
    s.friends_stale = true;
    s.current_channel_id = 4;
    s.flair_request_queue = {1, 2};
    pass();
    EXPECT_TRUE(sent.empty());
}

TEST_F(Pump, ChannelHistoryAndThreadListAreAskedOnceUntilAnswered) {
    s.current_channel_id = 4;
    pass();
    pass();
    ASSERT_EQ(of(MessageType::TextMessageHistoryRequest).size(), 1u);
    const auto h = decode<TextMessageHistoryRequest>(of(MessageType::TextMessageHistoryRequest)[0]);
    EXPECT_EQ(h.channel_id, 4u);
    // A before of 0 asks for the newest page; older pages carry a timestamp here.
    EXPECT_EQ(h.before, 0);
    EXPECT_EQ(h.limit, 50u);
    ASSERT_EQ(of(MessageType::ThreadListRequest).size(), 1u) << "not on every pass while the answer is on its way";
    EXPECT_TRUE(decode<ThreadListRequest>(of(MessageType::ThreadListRequest)[0]).include_archived);

    s.current_channel_id = 5;
    pass();
    EXPECT_EQ(of(MessageType::ThreadListRequest).size(), 2u) << "another channel asks at once";
    // No time has passed and channel 4 is still unanswered, yet it is asked again: the wait holds
    // only for the channel asked last.
    s.current_channel_id = 4;
    pass();
    EXPECT_EQ(of(MessageType::ThreadListRequest).size(), 3u) << "and so does coming back to the first";
    // Exactly kThreadListRetryMs after the last request is still too early; one millisecond more
    // lets the retry through.
    now += kThreadListRetryMs;
    pass();
    EXPECT_EQ(of(MessageType::ThreadListRequest).size(), 3u);
    now += 1;
    pass();
    EXPECT_EQ(of(MessageType::ThreadListRequest).size(), 4u) << "a lost answer is asked for again after the time-out";
    // Indexing creates an empty entry, and its mere presence counts as the answer, so a channel
    // without threads is not asked for ever.
    s.threads[4];
    now += 2 * kThreadListRetryMs;
    pass();
    EXPECT_EQ(of(MessageType::ThreadListRequest).size(), 4u) << "an answered channel is not asked again";
}

TEST_F(Pump, MarkReadBacklogAndPeeksEmptyTheirQueues) {
    s.read_marks_to_send = {{1, 10}, {2, 20}, {3, 30}};
    ChannelDescriptor enc;
    enc.channel_id = 8;
    enc.is_encrypted = true;
    ChannelDescriptor plain;
    plain.channel_id = 9;
    s.channels = {enc, plain};
    load_channel(9, 500, 3);
    // Channel 12 has no loaded messages, only this read marker, so its backlog must start after
    // 4321. Channel 9 has ids 500 to 502 loaded and starts after 502.
    s.read_markers[12] = 4321;
    s.backlog_pending = {8, 9, 12};
    s.post_peek_queue.push_back({9, 77});
    pass();
    EXPECT_EQ(of(MessageType::ChannelMarkRead).size(), 3u);
    EXPECT_TRUE(s.read_marks_to_send.empty());
    const auto backlog = of(MessageType::ChannelBacklogSinceRequest);
    ASSERT_EQ(backlog.size(), 2u) << "the encrypted channel is skipped";
    for (const Sent& x : backlog) {
        const auto r = decode<ChannelBacklogSinceRequest>(x);
        EXPECT_NE(r.channel_id, 8u);
        EXPECT_EQ(r.after_id, r.channel_id == 9 ? 502u : 4321u) << "the newest loaded message, else the read marker";
        EXPECT_EQ(r.limit, 100u);
    }
    // Channel 8 leaves the queue as well, although nothing was sent for it; otherwise it would be
    // looked at again on each pass.
    EXPECT_TRUE(s.backlog_pending.empty());
    ASSERT_EQ(of(MessageType::MessagePeekRequest).size(), 1u);
    EXPECT_TRUE(s.post_peek_queue.empty());
}

TEST_F(Pump, FlairIdsGoInBatchesOfTwoHundred) {
    // The sizes sit on and around the batch limit: 200 gives one full batch, 201 gives 200 and 1,
    // 450 gives 200, 200 and 50.
    for (size_t n : {200u, 201u, 450u}) {
        SCOPED_TRACE(n);
        sent.clear();
        // The ids start at 1 again in each round and are expected in full, so flair requests are
        // not held back for users asked before.
        for (uint32_t i = 1; i <= n; ++i) s.flair_request_queue.push_back(i);
        pass();
        std::vector<size_t> sizes;
        for (const Sent& x : of(MessageType::UserFlairRequest)) sizes.push_back(decode<UserFlairRequest>(x).user_ids.size());
        std::vector<size_t> want;
        for (size_t left = n; left > 0; left -= std::min<size_t>(left, 200)) want.push_back(std::min<size_t>(left, 200));
        EXPECT_EQ(sizes, want);
        EXPECT_TRUE(s.flair_request_queue.empty());
    }
}

TEST_F(Pump, AvatarsOnceAndBannersPerVersion) {
    // User 3 is queued twice but asked for once, and user 4 is skipped because the next line gives
    // it an avatar entry.
    s.avatar_request_queue = {3, 3, 4};
    s.avatars[4];
    pass();
    EXPECT_EQ(of(MessageType::UserAvatarRequest).size(), 1u);
    s.avatar_request_queue = {3};
    pass();
    EXPECT_EQ(of(MessageType::UserAvatarRequest).size(), 1u) << "requested once per session";

    s.flairs[6].banner_version = 2;
    // Version 0 means there is no banner to fetch, so user 7 leaves the queue without a request.
    s.flairs[7].banner_version = 0;
    s.banner_request_queue = {6, 7};
    pass();
    s.banner_request_queue = {6};
    pass();
    EXPECT_EQ(of(MessageType::UserBannerRequest).size(), 1u);
    // Requests are remembered by user and version: asking for version 2 again sent nothing,
    // version 3 does.
    s.flairs[6].banner_version = 3;
    s.banner_request_queue = {6};
    pass();
    EXPECT_EQ(of(MessageType::UserBannerRequest).size(), 2u) << "a new banner version is asked for";
}

TEST_F(Pump, BannersWithoutAFlairBannerArePrunedInAnyState) {
    s.connection_state = conn::kReconnectWait;
    s.flairs[1].banner_version = 1;
    s.banners[1].textures = {0};
    // User 2 has a banner but no flair entry at all, which is enough to have it pruned. User 1
    // stays because its flair names a version above 0.
    s.banners[2].textures = {0};
    s.banner_prune_due = true;
    pass();
    EXPECT_TRUE(s.banners.count(1));
    EXPECT_FALSE(s.banners.count(2));
    EXPECT_FALSE(s.banner_prune_due);
}

TEST_F(Pump, JumpsResolveLoadOlderPagesOrGiveUpWithAToast) {
    struct Case {
        size_t loaded;       // messages with ids 1000.. already loaded
        uint64_t target;
        bool complete;
        const char* toast;   // null: no toast
        bool load_older;
        uint64_t scroll_to;
    };
    // Loaded ids start at 1000, so target 10 is older than anything held. With 460 messages loaded
    // the jump gives up, with 450 it still asks for an older page, so the limit lies between the
    // two. A complete history ends the search at once, and target 1005 is found among ids 1000 to
    // 1019.
    const Case cases[] = {
        {460, 10, false, "That post is too far back to jump to. Use search to find it.", false, 0},
        {450, 10, false, nullptr, true, 0},
        {450, 10, true, "That post is not available.", false, 0},
        {20, 1005, false, nullptr, false, 1005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loaded << " loaded, target " << c.target);
        AppState t;
        t.clock = [this] { return now; };
        t.connection_state = conn::kLoggedIn;
        t.friends_stale = t.dm_list_stale = t.channels_stale = t.scheduled_list_stale = false;
        t.user_settings_requested = true;
        t.current_channel_id = 2;
        t.threads[2];
        // Each case gets a fresh model. The swap must come before load_channel and jump_to_post,
        // which work on s; the clock still works afterwards because it captured the fixture and
        // not t.
        std::swap(s, t);
        load_channel(2, 1000, c.loaded);
        if (c.complete) s.history_complete.insert(2);
        s.jump_to_post(2, c.target);
        pass();
        if (c.toast) {
            ASSERT_FALSE(s.toasts.empty());
            EXPECT_EQ(s.toasts.back().text, c.toast);
        } else {
            EXPECT_TRUE(s.toasts.empty());
        }
        // 0 stands for no scroll target, which is what the three cases expect that do not find
        // their message.
        EXPECT_EQ(s.scroll_target_message_id, c.scroll_to);
        const bool kept = s.pending_jump_message_id != 0;
        EXPECT_EQ(kept, c.load_older) << "the target stays only while older pages may bring it";
        if (c.load_older) {
            EXPECT_EQ(of(MessageType::TextMessageHistoryRequest).size(), 1u) << "the older page is asked for";
        }
        // Without this the next case would also count the requests of this one.
        sent.clear();
    }
}

TEST_F(Pump, AMissingIdInsideTheLoadedRangeIsNotAvailable) {
    s.current_channel_id = 2;
    s.threads[2];
    load_channel(2, 1000, 5);
    // Removes id 1002 and leaves 1000, 1001, 1003 and 1004. The target is newer than the oldest
    // loaded message, so no older page can bring it and the pump must give up instead of loading.
    s.channel_messages[2].erase(s.channel_messages[2].begin() + 2);
    s.jump_to_post(2, 1002);
    pass();
    ASSERT_FALSE(s.toasts.empty());
    EXPECT_EQ(s.toasts.back().text, "That post is not available.");
    EXPECT_EQ(s.pending_jump_message_id, 0u);
}

TEST_F(Pump, JumpToAnotherChannelIsDroppedAndAnUnloadedChannelWaits) {
    s.current_channel_id = 2;
    s.threads[2];
    // Channel 2 is open while the jump names channel 3, so the target is dropped instead of
    // waiting for a later visit.
    s.jump_to_post(3, 9);
    pass();
    EXPECT_EQ(s.pending_jump_message_id, 0u);
    s.jump_to_post(2, 9);
    // Marks the first page as asked for but not loaded. The jump cannot be judged yet and has to
    // survive the pass.
    s.history_requested.insert(2);
    pass();
    EXPECT_EQ(s.pending_jump_message_id, 9u) << "waits for the first page";
}

TEST_F(Pump, OpenThreadHistoryOnceThenOlderPages) {
    s.open_thread_id = 44;
    pass();
    pass();
    ASSERT_EQ(of(MessageType::ThreadMessageHistoryRequest).size(), 1u);
    // Plays the arrival of the first page: nothing is in flight any more, and the oldest loaded
    // time is what the next request must carry as its before value.
    s.thread_history_in_flight.clear();
    s.thread_oldest_loaded_at[44] = 123;
    s.thread_load_older_requested = true;
    pass();
    const auto reqs = of(MessageType::ThreadMessageHistoryRequest);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(decode<ThreadMessageHistoryRequest>(reqs[1]).before, 123);
    EXPECT_FALSE(s.thread_load_older_requested);
}

TEST_F(Pump, OlderDmMessagesComeFromTheLocalDatabaseInAnyState) {
    const std::string dir = jevtest::make_temp_dir("pump_dm");
    ASSERT_TRUE(history.open(dir + "/dm_history.db"));
    for (int i = 0; i < 60; ++i) {
        AppState::DmDisplayMessage m;
        m.message_id = 100 + static_cast<uint64_t>(i);
        m.conversation_id = 9;
        m.timestamp = 10'000 + i;
        m.content = "m" + std::to_string(i);
        history.store_message(m);
    }
    s.connection_state = conn::kReconnectWait;
    // Puts five rows into the model first, so that the pump has a point from which to look further
    // back.
    for (const auto& m : history.load_messages(9, 5)) s.add_dm_message(m);
    s.current_dm_id = 9;
    s.dm_history_wanted = true;
    pass();
    EXPECT_TRUE(sent.empty()) << "DM history never goes to the server";
    // The 5 messages already held and one page of 50 from the database; the other 5 of the 60
    // stored stay for a later page.
    EXPECT_EQ(s.dm_messages[9].size(), 55u);
    EXPECT_FALSE(s.dm_history_wanted);
    // Closed before its folder is removed, so the database is not deleted while it is open.
    history.close();
    std::filesystem::remove_all(dir);
}

}  // namespace
