// Users, friends, blocks, DM keys with pinning, and the DM store and handlers.
#include <gtest/gtest.h>

#include "client/state/app_state.h"
#include "state_test_util.h"
#include "tests/support/test_support.h"
#include "client/state/friend_codes.h"

using namespace quarn;
using quarn::client::AppState;
using statetest::feed;
namespace friendship = quarn::client::friendship;

namespace {

constexpr uint32_t kOwn = 1, kPartner = 2, kThird = 3;

// Builds a two-member conversation with the own user first. Ids and names run in parallel, so a
// name belongs to the id at the same index.
DmConversationDescriptor one_to_one(uint64_t id, uint32_t partner) {
    DmConversationDescriptor c;
    c.conversation_id = id;
    c.participant_ids = {kOwn, partner};
    c.participant_names = {"me", "user" + std::to_string(partner)};
    return c;
}

// Starts each test with pinning on, the own secret key loaded and three conversations: 50 with
// kPartner, 51 with kThird and group 52 with both. Tests then feed key responses and look at which
// conversations gain or lose a key.
class DmKeys : public ::testing::Test {
protected:
    void SetUp() override {
        keys = jevtest::reference_samples("state_dm_keys.py");
        s.own_user_id = kOwn;
        // Deriving a conversation key takes the own secret key together with the other member's
        // public key, so it has to be set before a response is fed.
        s.own_dm_secret_key = keys["own_private"];
        s.pin_dm_keys = true;
        s.dm_conversations = {one_to_one(50, kPartner), one_to_one(51, kThird)};
        DmConversationDescriptor group;
        group.conversation_id = 52;
        group.is_group = true;
        group.participant_ids = {kOwn, kPartner, kThird};
        // The group's key comes from kThird, not from kPartner. The test that accepts a new key
        // from kPartner relies on this difference.
        group.key_sender_id = kThird;
        s.dm_conversations.push_back(group);
        s.friends.resize(1);
        s.friends[0].user_id = kPartner;
        // The friend entry gives the handler a second place to store the partner's key, and the
        // tests check that it stays in step with user_public_keys.
        s.friends[0].friend_state = friendship::kFriends;
    }

    // Goes through handle_message like a real answer, so decoding, pinning and derivation all run.
    void key_response(uint32_t user, const std::vector<uint8_t>& key) {
        feed(s, MessageType::PublicKeyResponse, PublicKeyResponse{user, key});
    }

    std::map<std::string, std::vector<uint8_t>> keys;
    AppState s;
};

// A delivery from kPartner with ids only. That is enough for the handler tests, which count queued
// entries and don't read their text.
DmDeliver deliver(uint64_t conversation, uint64_t id) {
    DmDeliver d;
    d.conversation_id = conversation;
    d.message_id = id;
    d.sender_id = kPartner;
    return d;
}

// An id of 0 stands for a message the server has not numbered. The text is the same for all, so
// tests that match copies by text set their own.
AppState::DmDisplayMessage dm(uint64_t conversation, uint64_t id, uint32_t sender, int64_t ts) {
    AppState::DmDisplayMessage m;
    m.conversation_id = conversation;
    m.message_id = id;
    m.sender_id = sender;
    m.timestamp = ts;
    m.content = "text";
    return m;
}

}  // namespace

TEST_F(DmKeys, PartnerKeyDerivesTheSameConversationKeyAsThePeer) {
    key_response(kPartner, keys["partner_public"]);
    ASSERT_TRUE(s.dm_conversation_keys.count(50));
    // The expected key comes from the sample script, so this checks agreement with an independent
    // calculation and not just that some key was stored.
    EXPECT_EQ(s.dm_conversation_keys[50], keys["conversation_key"]);
    // Only the conversation whose other member answered gets a key; groups are unwrapped elsewhere.
    EXPECT_FALSE(s.dm_conversation_keys.count(51));
    EXPECT_FALSE(s.dm_conversation_keys.count(52));
    EXPECT_EQ(s.dm_keys_established, std::vector<uint64_t>{50});
    EXPECT_EQ(s.user_public_keys[kPartner], keys["partner_public"]);
    EXPECT_EQ(s.friends[0].public_key, keys["partner_public"]);
}

// The fingerprint holds sizes, so a stored own key would show up as a larger user_public_keys. It
// doesn't cover the pins, hence the separate check that none was made.
TEST_F(DmKeys, OwnKeyResponseChangesNothing) {
    const std::string before = statetest::fingerprint(s);
    key_response(kOwn, keys["own_public"]);
    EXPECT_EQ(statetest::fingerprint(s), before);
    EXPECT_TRUE(s.dm_conversation_keys.empty());
    EXPECT_EQ(s.dm_key_pins.pin(kOwn), nullptr);
}

// The first key seen is pinned and used. A different one afterwards is parked in offered_key, and
// the user's key, the friend entry and the derived conversation key all stay on the first until
// the change is accepted.
TEST_F(DmKeys, ChangedKeyIsOfferedWhileThePinStays) {
    key_response(kPartner, keys["partner_public"]);
    key_response(kPartner, keys["second_public"]);
    EXPECT_EQ(s.user_public_keys[kPartner], keys["partner_public"]);
    EXPECT_EQ(s.friends[0].public_key, keys["partner_public"]);
    ASSERT_NE(s.dm_key_pins.pin(kPartner), nullptr);
    EXPECT_EQ(s.dm_key_pins.pin(kPartner)->offered_key, keys["second_public"]);
    EXPECT_EQ(s.dm_conversation_keys[50], keys["conversation_key"]);
    // Still one entry: the changed key did not announce conversation 50 as established a second
    // time.
    EXPECT_EQ(s.dm_keys_established.size(), 1u);

    // Accepting moves the offered key into use and empties offered_key. The key of conversation 50
    // was derived from the old public key, so it is dropped here and not kept beside the new one.
    s.accept_dm_key_change(kPartner);
    EXPECT_EQ(s.user_public_keys[kPartner], keys["second_public"]);
    EXPECT_TRUE(s.dm_key_pins.pin(kPartner)->offered_key.empty());
    EXPECT_FALSE(s.dm_conversation_keys.count(50));  // derived again by the pump
}

// With pinning off the second response overwrites the first and no pin is recorded, so there is
// nothing to accept.
TEST_F(DmKeys, WithoutPinningEveryKeyIsUsedAsItComes) {
    s.pin_dm_keys = false;
    key_response(kPartner, keys["partner_public"]);
    key_response(kPartner, keys["second_public"]);
    EXPECT_EQ(s.user_public_keys[kPartner], keys["second_public"]);
    EXPECT_EQ(s.dm_key_pins.pin(kPartner), nullptr);
}

// Pinning is on here, yet a 31-byte key leaves no pin. It is still recorded as received, but no
// conversation key comes from it.
TEST_F(DmKeys, ShortKeyIsStoredUnpinnedAndDerivesNothing) {
    std::vector<uint8_t> short_key(31, 5);
    key_response(kPartner, short_key);
    EXPECT_EQ(s.user_public_keys[kPartner], short_key);
    EXPECT_EQ(s.dm_key_pins.pin(kPartner), nullptr);
    EXPECT_TRUE(s.dm_conversation_keys.empty());
}

TEST_F(DmKeys, AcceptingLeavesGroupsKeyedByOthersAlone) {
    // Planted before the change, so that a handler dropping every key the partner has a part in
    // would be caught: kPartner is a member of group 52, but its key was sent by kThird.
    s.dm_conversation_keys[52] = std::vector<uint8_t>(32, 1);
    key_response(kPartner, keys["partner_public"]);
    key_response(kPartner, keys["second_public"]);
    s.accept_dm_key_change(kPartner);
    EXPECT_TRUE(s.dm_conversation_keys.count(52));
}

// Walks one state through several friend messages in a row, so later checks build on what earlier
// ones left behind.
TEST(Friends, ListPinsQueuesMissingKeysAndClearsRequests) {
    AppState s;
    s.own_user_id = kOwn;
    s.friend_requests.resize(2);
    FriendListResponse list;
    list.friends.resize(2);
    list.friends[0].user_id = 2;
    list.friends[0].friend_state = friendship::kFriends;
    list.friends[1].user_id = 3;
    list.friends[1].friend_state = friendship::kRequestReceived;
    feed(s, MessageType::FriendListResponse, list);
    EXPECT_TRUE(s.friend_requests.empty());
    EXPECT_FALSE(s.friends_stale);
    // User 2 is a friend without a known key and is queued for one. User 3 has merely sent a
    // request and is not.
    EXPECT_EQ(s.dm_key_queue, std::vector<uint32_t>{2});

    FriendRequestResult result{true, "", "accept"};
    feed(s, MessageType::FriendRequestResult, result);
    // A successful accept marks the list stale without a toast, while a successful send tells the
    // user.
    EXPECT_TRUE(s.toasts.empty());
    EXPECT_TRUE(s.friends_stale);
    result.action = "send";
    feed(s, MessageType::FriendRequestResult, result);
    EXPECT_EQ(s.toasts.back().text, "Friend request sent");

    FriendRequestReceived req{7, "seven", "hi"};
    feed(s, MessageType::FriendRequestReceived, req);
    feed(s, MessageType::FriendRequestReceived, req);
    // The list response emptied the requests, so both entries come from the two identical
    // messages: the handler appends and doesn't look for a repeat.
    EXPECT_EQ(s.friend_requests.size(), 2u);

    s.blocked_user_ids = {1, 2};
    // The block list is replaced as a whole, so an empty one unblocks both users.
    feed(s, MessageType::UserBlockList, UserBlockList{});
    EXPECT_TRUE(s.blocked_user_ids.empty());
}

// Covers three rules of add_dm_message: a repeated server id is dropped, a conversation keeps at
// most 500 messages, and a new message in the open conversation either scrolls the view or is
// counted below it.
TEST(DmStore, DedupesCapsAndScrolls) {
    AppState s;
    s.own_user_id = kOwn;
    s.current_dm_id = 50;
    s.add_dm_message(dm(50, 0, kOwn, 1));
    s.add_dm_message(dm(50, 0, kOwn, 2));
    EXPECT_EQ(s.dm_messages[50].size(), 2u);  // unnumbered own messages are both kept
    s.add_dm_message(dm(50, 9, kPartner, 3));
    s.add_dm_message(dm(50, 9, kPartner, 3));
    EXPECT_EQ(s.dm_messages[50].size(), 3u);

    // With the view scrolled up, an own message (10) asks for a scroll to the end, while the
    // partner's (11) is counted. The count of 1 shows that the own message was left out of it.
    s.dm_at_bottom = false;
    s.dm_scroll_to_bottom = false;
    s.add_dm_message(dm(50, 10, kOwn, 4));
    EXPECT_TRUE(s.dm_scroll_to_bottom);
    s.add_dm_message(dm(50, 11, kPartner, 5));
    EXPECT_EQ(s.dm_new_below, 1u);

    // Ids 100 to 599 fill the store to exactly 500. Adding 600 pushes out 100, and the derived
    // data made for it on the next line must go with it, or it would outlive its message.
    for (uint64_t i = 100; i < 600; ++i) s.add_dm_message(dm(60, i, kPartner, int64_t(i)));
    s.dm_derived_for(s.dm_messages[60].front());
    s.add_dm_message(dm(60, 600, kPartner, 600));
    EXPECT_EQ(s.dm_messages[60].size(), 500u);
    EXPECT_FALSE(s.dm_derived.count(100));
}

// The composer shows an own message at once (id 0); the server's numbered copy comes back
// through the pump and must take its place, oldest pending copy of the same text first.
TEST(DmStore, NumberedOwnCopyReplacesTheOldestLocalCopyOfItsText) {
    AppState s;
    s.own_user_id = kOwn;
    auto with = [](AppState::DmDisplayMessage m, const char* text) {
        m.content = text;
        return m;
    };
    s.add_dm_message(with(dm(50, 0, kOwn, 1), "hi"));
    s.add_dm_message(with(dm(50, 0, kOwn, 2), "hi"));
    s.add_dm_message(with(dm(50, 0, kOwn, 3), "bye"));
    s.add_dm_message(with(dm(51, 0, kOwn, 4), "hi"));
    s.add_dm_message(with(dm(50, 20, kPartner, 5), "hi"));  // a peer's text replaces nothing
    s.add_dm_message(with(dm(50, 21, kOwn, 6), "hi"));
    s.add_dm_message(with(dm(50, 21, kOwn, 6), "hi"));  // delivered again
    std::vector<std::pair<uint64_t, int64_t>> rows;
    for (const auto& m : s.dm_messages[50]) rows.emplace_back(m.message_id, m.timestamp);
    // Message 21 takes the place of the "hi" sent at time 1 and brings its own time, 6, without
    // moving to the end. The second delivery of 21 is dropped as a known id, so it doesn't use up
    // the "hi" of time 2. "bye" differs in text, and the "hi" in 51 belongs to another
    // conversation.
    const std::vector<std::pair<uint64_t, int64_t>> want = {{21, 6}, {0, 2}, {0, 3}, {20, 5}};
    EXPECT_EQ(rows, want);
    EXPECT_EQ(s.dm_messages[51].front().message_id, 0u);
}

// An own message shows as sending until the server's copy comes, then as not sent after the
// time-out or a lost connection; a late copy still confirms it. A copy read back from the
// history, with no send running, was never confirmed.
TEST(DmStore, AnOwnMessageIsSendingUntilTheServersCopyAndNotSentAfterTheTimeOut) {
    AppState s;
    s.own_user_id = kOwn;
    int64_t now = 1'000'000;
    // The clock reads the local variable by reference, so changing now moves time for the state,
    // and now must live as long as the clock is called.
    s.clock = [&] { return now; };
    using St = AppState::DmSendState;
    // A started value of 0 means that no send is running, which is how a copy loaded from the
    // history looks.
    auto own = [&](int64_t t, const char* text, int64_t started) {
        AppState::DmDisplayMessage m = dm(50, 0, kOwn, t);
        m.content = text;
        m.send_started_ms = started;
        s.add_dm_message(m);
        return t;
    };
    own(1, "late", now);
    own(2, "lost", now);
    own(3, "from the history", 0);
    // Rows are found by timestamp. The confirmed copy arrives with time 9 in place of 1, so the
    // first row has to be found by its text as well.
    auto state_of = [&](int64_t t) {
        for (const auto& m : s.dm_messages[50])
            if (m.timestamp == t || (t == 1 && m.content == "late")) return s.dm_send_state(m);
        return St::Confirmed;
    };
    EXPECT_EQ(state_of(1), St::Sending);
    EXPECT_EQ(state_of(3), St::NotSent);
    // Tests both sides of the limit: one millisecond before kDmConfirmTimeoutMs the message is
    // still sending, and at exactly that age it counts as not sent.
    now += AppState::kDmConfirmTimeoutMs - 1;
    EXPECT_EQ(state_of(2), St::Sending);
    now += 1;
    EXPECT_EQ(state_of(1), St::NotSent);
    // The copy arrives after the time-out, when the row already shows as not sent, and still turns
    // it into a confirmed one.
    AppState::DmDisplayMessage copy = dm(50, 70, kOwn, 9);
    copy.content = "late";
    s.add_dm_message(copy);
    EXPECT_EQ(state_of(1), St::Confirmed);

    own(4, "cut off", now);
    EXPECT_EQ(state_of(4), St::Sending);
    // The clock has not moved since this message was sent, so the change to not sent comes from
    // this call and not from the time-out.
    s.fail_unconfirmed_dm_sends();
    EXPECT_EQ(state_of(4), St::NotSent);
    AppState::DmDisplayMessage peer = dm(50, 0, kPartner, 5);
    EXPECT_EQ(s.dm_send_state(peer), St::Confirmed) << "only own messages wait for a copy";
}

// Paging back trims at the other end from add_dm_message: the newest messages go, because the user
// is reading the old ones.
TEST(DmStore, OlderPagesKeepTheOldestAndMarkTheEnd) {
    AppState s;
    for (uint64_t i = 1000; i < 1480; ++i) s.add_dm_message(dm(60, i, kPartner, int64_t(i)));
    std::vector<AppState::DmDisplayMessage> older;
    for (uint64_t i = 900; i < 950; ++i) older.push_back(dm(60, i, kPartner, int64_t(i)));
    s.prepend_dm_history(60, older, 50);
    EXPECT_EQ(s.dm_messages[60].size(), 500u);
    EXPECT_EQ(s.dm_messages[60].front().message_id, 900u);
    // 480 loaded and 50 older make 530, which is 30 over the cap. Dropping the newest 30 leaves
    // 1449 as the last id, since 1479 - 30 = 1449.
    EXPECT_EQ(s.dm_messages[60].back().message_id, 1449u);
    // The page held 50 of the 50 asked for, so there may be more. A shorter page marks the start
    // of the history, as the next call shows.
    EXPECT_FALSE(s.dm_history_complete.count(60));
    EXPECT_EQ(s.dm_oldest_loaded[60], 900);

    // A stored message without an id is a duplicate of a loaded one with its time and sender.
    s.prepend_dm_history(60, {dm(60, 0, kPartner, 900)}, 50);
    // The one row matches message 900 by time and sender, so nothing is added. One row out of 50
    // asked for is a short page, which completes the history even though the row was a duplicate.
    EXPECT_EQ(s.dm_messages[60].size(), 500u);
    EXPECT_TRUE(s.dm_history_complete.count(60));
    // An empty page also completes a conversation that has no messages loaded.
    s.prepend_dm_history(61, {}, 50);
    EXPECT_TRUE(s.dm_history_complete.count(61));
}

TEST(DmHandlers, QueuesReceiptsReactionsAndThreads) {
    AppState s;
    s.own_user_id = kOwn;
    feed(s, MessageType::DmDeliver, deliver(50, 1));
    DmHistorySync sync;
    sync.messages = {deliver(50, 1), deliver(50, 2)};
    feed(s, MessageType::DmHistorySync, sync);
    // One delivery and two synced messages are queued as they come, message 1 twice. Repeats are
    // weeded out later by id, when messages enter the store.
    EXPECT_EQ(s.dm_inbox.size(), 3u);

    feed(s, MessageType::DmReadReceiptSync, DmReadReceiptSync{50, kPartner, 9});
    feed(s, MessageType::DmReadReceiptSync, DmReadReceiptSync{50, kPartner, 4});
    // A read position moves forward only: the late receipt for 4 doesn't pull it back from 9.
    EXPECT_EQ(s.dm_read_positions[50][kPartner], 9u);

    auto m = dm(50, 9, kPartner, 1);
    m.reactions.push_back(ReactionInfo{"heart", 4, {kPartner}});
    s.add_dm_message(m);
    feed(s, MessageType::DmReactionBroadcast, DmReactionBroadcast{50, 9, "heart", kThird, "", false});
    // The stored count of 4 disagrees with its list of one user on purpose. After the removal the
    // count is 1, the length of the list, and not 4 - 1 = 3.
    EXPECT_EQ(s.dm_messages[50][0].reactions[0].count, 1u);

    // Each member hears of a new thread and its parent counts it at once, once; the creator's
    // opens.
    DmThreadDescriptor t;
    t.thread_id = 80;
    t.conversation_id = 50;
    t.parent_message_id = 9;
    t.creator_id = kOwn;
    DmThreadDescriptor other = t;
    other.thread_id = 81;
    other.creator_id = kPartner;
    // Thread 81 was created by the partner, so it is counted under message 9 but not opened.
    feed(s, MessageType::DmThreadCreateResponse, DmThreadCreateResponse{true, "", other});
    EXPECT_EQ(s.open_dm_thread_id, 0u);
    EXPECT_EQ(s.dm_thread_counts[9], 1u);
    feed(s, MessageType::DmThreadCreateResponse, DmThreadCreateResponse{true, "", t});
    // The repeated answer for thread 80 must not count again, so the parent stays at 2.
    feed(s, MessageType::DmThreadCreateResponse, DmThreadCreateResponse{true, "", t});
    EXPECT_EQ(s.open_dm_thread_id, 80u);
    EXPECT_EQ(s.dm_thread_counts[9], 2u);
    EXPECT_EQ(s.dm_threads.size(), 2u);
    // Gives the open thread two messages, so that emptying them is visible when thread 80 is
    // deleted. Deleting 81 first shows that removing another thread leaves the open one alone.
    s.dm_thread_messages.resize(2);
    feed(s, MessageType::DmThreadDeleteBroadcast, DmThreadDeleteBroadcast{81, 50});
    EXPECT_EQ(s.open_dm_thread_id, 80u);
    EXPECT_EQ(s.dm_thread_counts[9], 1u);
    feed(s, MessageType::DmThreadDeleteBroadcast, DmThreadDeleteBroadcast{80, 50});
    EXPECT_EQ(s.open_dm_thread_id, 0u);
    EXPECT_TRUE(s.dm_thread_messages.empty());
    // When the last thread goes, the entry for the parent is erased and not left at 0.
    EXPECT_FALSE(s.dm_thread_counts.count(9));
    // A refused one says so.
    feed(s, MessageType::DmThreadCreateResponse, DmThreadCreateResponse{false, "title taken", t});
    ASSERT_FALSE(s.toasts.empty());
    EXPECT_NE(s.toasts.back().text.find("The thread was not created"), std::string::npos) << s.toasts.back().text;
}

TEST(DmHandlers, GroupKeyGoesOnlyToAGroupAndIsDroppedOnFailure) {
    AppState s;
    s.own_user_id = kOwn;
    s.open_created_dm = true;
    s.pending_dm_key.assign(32, 3);
    // Both this list and the next hold two ids. This one includes the own user, which leaves one
    // other member and makes it one-to-one; the next names two others and is a group.
    feed(s, MessageType::DmConversationCreated, DmConversationCreated{true, 70, {kOwn, kPartner}, ""});
    EXPECT_FALSE(s.dm_conversation_keys.count(70));  // one-to-one keys are derived, never drawn
    EXPECT_FALSE(s.pending_dm_key.empty());
    // The flag is used up by the first created conversation, so later ones don't pull the user
    // away.
    EXPECT_FALSE(s.open_created_dm);
    ASSERT_TRUE(s.nav_request);
    EXPECT_EQ(s.nav_request->conversation_id, 70u);

    feed(s, MessageType::DmConversationCreated, DmConversationCreated{true, 71, {kPartner, kThird}, ""});
    EXPECT_EQ(s.dm_conversation_keys[71], std::vector<uint8_t>(32, 3));
    // The pending key is spent once it is stored for group 71, so no other group can receive it.
    EXPECT_TRUE(s.pending_dm_key.empty());

    // A fresh key is pending when the creation fails. If it stayed, conversation 72 below would
    // pick up a key drawn for a different group.
    s.pending_dm_key.assign(32, 4);
    s.dm_list_stale = false;
    feed(s, MessageType::DmConversationCreated, DmConversationCreated{false, 0, {}, "Not available here"});
    EXPECT_TRUE(s.pending_dm_key.empty());
    EXPECT_FALSE(s.dm_list_stale);
    // The refusal is told, with the server's reason.
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts.back().text, "The conversation was not created: Not available here");
    feed(s, MessageType::DmConversationCreated, DmConversationCreated{true, 72, {kPartner, kThird}, ""});
    EXPECT_FALSE(s.dm_conversation_keys.count(72));
}

// The answer to a list request is the whole list; a list the server sends of its own accord (one
// new conversation, after a create) adds its rows and drops none.
TEST(DmHandlers, OnlyTheAnswerToARequestReplacesTheConversationList) {
    AppState s;
    s.own_user_id = kOwn;
    // Names are filled to the same length as the ids, and three or more members make a group.
    const auto conv = [](uint64_t id, std::vector<uint32_t> members) {
        DmConversationDescriptor c;
        c.conversation_id = id;
        c.participant_ids = std::move(members);
        c.participant_names.assign(c.participant_ids.size(), "x");
        c.is_group = c.participant_ids.size() > 2;
        return c;
    };
    const auto ids = [&] {
        std::vector<uint64_t> out;
        for (const auto& c : s.dm_conversations) out.push_back(c.conversation_id);
        return out;
    };
    // The count of requests still out decides how the next list is read. At 1 the list counts as
    // the answer and replaces everything.
    s.dm_list_requests_out = 1;
    feed(s, MessageType::DmConversationListResponse, DmConversationListResponse{{conv(60, {kOwn, kPartner}), conv(61, {kOwn, kThird})}});
    EXPECT_EQ(ids(), (std::vector<uint64_t>{60, 61}));
    EXPECT_FALSE(s.dm_list_stale);

    feed(s, MessageType::DmConversationCreated, DmConversationCreated{true, 62, {kOwn, kPartner, kThird}, ""});
    EXPECT_TRUE(s.dm_list_stale) << "asked for again";
    // No request is out now, so this list is merged: 62 is present afterwards, 60 and 61 stay, and
    // the stale flag is kept so that the full list is still fetched.
    feed(s, MessageType::DmConversationListResponse, DmConversationListResponse{{conv(62, {kOwn, kPartner, kThird})}});
    EXPECT_EQ(ids(), (std::vector<uint64_t>{60, 61, 62})) << "a part adds its row and keeps the others";
    EXPECT_TRUE(s.dm_list_stale) << "and leaves the list to be asked for";

    s.dm_list_requests_out = 1;
    feed(s, MessageType::DmConversationListResponse, DmConversationListResponse{{conv(61, {kOwn, kThird}), conv(62, {kOwn, kPartner, kThird})}});
    // Conversation 60 is missing from the answer and so disappears, which a merge could not
    // achieve. The request count falls back to 0, ready for unasked lists.
    EXPECT_EQ(ids(), (std::vector<uint64_t>{61, 62})) << "the answer to a request is the whole list";
    EXPECT_FALSE(s.dm_list_stale);
    EXPECT_EQ(s.dm_list_requests_out, 0);
}
