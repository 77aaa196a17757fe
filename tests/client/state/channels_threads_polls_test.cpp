// Channel, thread, poll and scheduled-message handlers.
#include <gtest/gtest.h>

#include "client/state/app_state.h"
#include "state_test_util.h"
#include "client/state/interface_codes.h"

using namespace quarn;
using quarn::client::AppState;
using statetest::feed;
namespace nav_kind = quarn::client::nav_kind;

namespace {

// An empty wrapped key describes an encrypted channel for which the server sent this user no key.
ChannelDescriptor encrypted(uint32_t id, std::vector<uint8_t> wrapped) {
    ChannelDescriptor c;
    c.channel_id = id;
    c.name = "c" + std::to_string(id);
    c.is_encrypted = true;
    c.wrapped_key = std::move(wrapped);
    return c;
}

// The time stamp equals the id, so order by id and order by time agree and a test can tell the
// oldest time from the lowest id. The channel is fixed at 5, which is where the tests keep their
// threads.
ThreadMessageBroadcast thread_message(uint64_t id, uint64_t thread, uint32_t sender, std::string content) {
    ThreadMessageBroadcast m;
    m.message_id = id;
    m.thread_id = thread;
    m.channel_id = 5;
    m.sender_id = sender;
    m.sender_name = "user" + std::to_string(sender);
    m.content = std::move(content);
    m.timestamp = int64_t(id);
    return m;
}

// Sender 1 in the helpers above counts as this user and any other sender as somebody else.
// Counting unread messages and reading off own votes depend on that.
AppState signed_in() {
    AppState s;
    s.own_user_id = 1;
    s.own_username = "me";
    return s;
}

}  // namespace

TEST(ChannelHandlers, ListReplacesWholeAndQueuesKeysWithoutDedupe) {
    AppState s = signed_in();
    s.channel_messages[3].resize(2);
    ChannelListResponse list;
    // Both channels are encrypted, but only 3 comes with a wrapped key. The list arrives twice, so
    // 3 is queued twice, while 4 is never queued.
    list.channels = {encrypted(3, {1, 2}), encrypted(4, {})};
    feed(s, MessageType::ChannelListResponse, list);
    feed(s, MessageType::ChannelListResponse, list);
    EXPECT_EQ(s.channel_key_queue, (std::vector<uint32_t>{3, 3}));
    // Channel 4 has no key, so its history counts as loaded although no page ever arrived.
    EXPECT_TRUE(s.history_loaded.count(4));
    list.channels.pop_back();
    feed(s, MessageType::ChannelListResponse, list);
    EXPECT_EQ(s.find_channel(4), nullptr);
    // A new list replaces the channels and leaves the messages already held for a remaining
    // channel untouched.
    EXPECT_EQ(s.channel_messages[3].size(), 2u);
}

TEST(ChannelHandlers, CreationStoresOrDropsThePendingKey) {
    AppState s = signed_in();
    s.pending_channel_key.assign(32, 7);
    // A default response reports failure, so no field needs to be set.
    ChannelCreateResponse fail;
    feed(s, MessageType::ChannelCreateResponse, fail);
    EXPECT_EQ(s.toasts.back().text, "Could not create the channel");
    // The key must go with the failed request, or the next channel created could be stored with a
    // key that was made for another.
    EXPECT_TRUE(s.pending_channel_key.empty());

    s.pending_channel_key.assign(32, 8);
    ChannelCreateResponse ok;
    ok.success = true;
    ok.channel = encrypted(9, {});
    // Cleared first, so that the check below can only pass if the handler sets it.
    s.channels_stale = false;
    feed(s, MessageType::ChannelCreateResponse, ok);
    // The channel's id is known only from the answer; until then the key waits in
    // pending_channel_key and is now filed under 9.
    EXPECT_EQ(s.channel_keys[9], std::vector<uint8_t>(32, 8));
    EXPECT_TRUE(s.pending_channel_key.empty());
    EXPECT_TRUE(s.channels_stale);
    // Still the one toast of the failure above: a successful creation adds none.
    EXPECT_EQ(s.toasts.size(), 1u);
}

TEST(ChannelHandlers, ResultToasts) {
    AppState s = signed_in();
    ChannelPurgeResponse purge{true, 1, ""};
    feed(s, MessageType::ChannelPurgeResponse, purge);
    EXPECT_EQ(s.toasts.back().text, "Purged 1 messages");
    ChannelRemoveUserResponse removal{false, "not allowed"};
    feed(s, MessageType::ChannelRemoveUserResponse, removal);
    EXPECT_EQ(s.toasts.back().text, "Remove from channel failed: not allowed");
    s.channels_stale = false;
    ResultRecord update{false, "x"};
    feed(s, MessageType::ChannelUpdateResponse, update);
    // Nothing changed on the server, so the list is not marked for fetching again.
    EXPECT_FALSE(s.channels_stale);
    // A refused change says so, as the new list would show an accepted one.
    ASSERT_EQ(s.toasts.size(), 3u);
    EXPECT_EQ(s.toasts.back().text, "The channel was not changed: x");
}

TEST(Threads, MessageCountsNotifiesAndCaps) {
    AppState s = signed_in();
    ThreadDescriptor t;
    t.thread_id = 40;
    t.channel_id = 5;
    t.name = "Plans";
    s.threads[5] = {t};
    ChannelDescriptor room;
    room.channel_id = 5;
    room.name = "planning";
    s.channels = {room};
    s.channel_index_dirty = true;
    // User 2 is shown as typing. The message from the same user ends that, and the list is removed
    // rather than left empty.
    s.thread_typing[40].push_back({2, "user2", 0});
    feed(s, MessageType::ThreadMessageBroadcast, thread_message(1, 40, 2, "hi @everyone"));
    // "@everyone" reaches this user too, so the one message raises both the unread and the mention
    // count.
    EXPECT_EQ(s.thread_unread[40], 1u);
    EXPECT_EQ(s.thread_mentions[40], 1u);
    ASSERT_TRUE(s.desktop_notify);
    EXPECT_TRUE(s.desktop_notify->mention);
    EXPECT_EQ(s.desktop_notify->text, "Thread: Plans");
    EXPECT_EQ(s.desktop_notify->channel, "planning") << "the balloon names the thread's own channel";
    EXPECT_EQ(s.notifications.back().thread_name, "Plans");
    EXPECT_EQ(s.threads[5][0].message_count, 1u);
    EXPECT_FALSE(s.thread_typing.count(40));
    // Seen again once the thread's messages were let go: still one entry and one count.
    const size_t entries = s.notifications.size();
    // Without the held messages, the id can no longer be recognised from the thread's own list.
    // The notification and the unread count must still not double.
    s.thread_messages.erase(40);
    feed(s, MessageType::ThreadMessageBroadcast, thread_message(1, 40, 2, "hi @everyone"));
    EXPECT_EQ(s.notifications.size(), entries);
    EXPECT_EQ(s.thread_unread[40], 1u);
    s.thread_messages.erase(40);
    // The count is set back together with the held messages, so that the ids 1, 2 and 3 fed next
    // bring it to exactly 3.
    s.threads[5][0].message_count = 0;

    // Repeated: nothing counted again; own and muted messages raise only the count.
    feed(s, MessageType::ThreadMessageBroadcast, thread_message(1, 40, 2, "hi @everyone"));
    feed(s, MessageType::ThreadMessageBroadcast, thread_message(2, 40, 1, "mine"));
    // Muting comes before message 3, which therefore raises the message count but leaves the
    // unread count at 1.
    s.muted_threads.insert(40);
    feed(s, MessageType::ThreadMessageBroadcast, thread_message(3, 40, 2, "muted"));
    EXPECT_EQ(s.thread_unread[40], 1u);
    EXPECT_EQ(s.threads[5][0].message_count, 3u);

    // These 298 messages join the three already held, which makes 301. The limit of 300 drops the
    // oldest, so id 2 is now at the front.
    for (uint64_t i = 4; i <= 301; ++i) feed(s, MessageType::ThreadMessageBroadcast, thread_message(i, 40, 1, "x"));
    EXPECT_EQ(s.thread_messages[40].size(), 300u);
    EXPECT_EQ(s.thread_messages[40].front().message_id, 2u);

    // Entering the thread counts as reading it: its unread count is erased and its notifications
    // are removed from the list.
    s.enter_thread(40, 5);
    EXPECT_FALSE(s.thread_unread.count(40));
    EXPECT_TRUE(std::none_of(s.notifications.begin(), s.notifications.end(),
                             [](const auto& n) { return n.thread_id == 40; }));
}

TEST(Threads, HistoryDeleteArchiveAndCreate) {
    AppState s = signed_in();
    ThreadMessageHistoryResponse page;
    page.thread_id = 40;
    // A page of 49 messages is short enough to be taken as the last one, so the history is marked
    // complete and nothing older is asked for.
    for (uint64_t i = 1; i <= 49; ++i) page.messages.push_back(thread_message(i, 40, 2, "m"));
    s.thread_history_in_flight.insert(40);
    feed(s, MessageType::ThreadMessageHistoryResponse, page);
    EXPECT_TRUE(s.thread_history_complete.count(40));
    EXPECT_FALSE(s.thread_history_in_flight.count(40));
    // The lowest time stamp on the page is that of message 1, as the helper uses the id for the
    // time.
    EXPECT_EQ(s.thread_oldest_loaded_at[40], 1);

    ThreadDescriptor t;
    t.thread_id = 40;
    t.channel_id = 5;
    ThreadCreateResponse created{true, "", t};
    feed(s, MessageType::ThreadCreateResponse, created);
    feed(s, MessageType::ThreadCreateResponse, created);
    // The answer to a creation is appended without looking for the same id, so feeding it twice
    // gives two entries. It also opens the thread, which is why no toast is needed.
    EXPECT_EQ(s.threads[5].size(), 2u);
    ASSERT_TRUE(s.nav_request);
    EXPECT_EQ(s.nav_request->kind, nav_kind::kThread);
    EXPECT_TRUE(s.toasts.empty());

    s.enter_thread(40, 5);
    ThreadArchiveBroadcast archived{40, 5, true};
    feed(s, MessageType::ThreadArchiveBroadcast, archived);
    // Archiving only marks the entry and leaves the thread open, whereas deletion closes the open
    // view.
    EXPECT_EQ(s.open_thread_id, 40u);
    EXPECT_TRUE(s.threads[5][0].is_archived);
    ThreadDeleteBroadcast deleted{40, 5};
    feed(s, MessageType::ThreadDeleteBroadcast, deleted);
    EXPECT_EQ(s.open_thread_id, 0u);
    // Deletion removes every entry with the id, so both copies from above are gone.
    EXPECT_TRUE(s.threads[5].empty());
}

TEST(Polls, QuestionFillsOnceTheAnnouncementIsLoaded) {
    AppState s = signed_in();
    PollVoteBroadcast vote;
    vote.poll_id = 70;
    vote.message_id = 700;
    vote.channel_id = 5;
    // Own votes are read from the voter ids: user 1 is listed under option 1, so that is the own
    // vote, while the vote for option 2 belongs to user 9.
    vote.options = {PollOption{1, "yes", 1, {1}}, PollOption{2, "no", 1, {9}}};
    // Indexing creates an empty message list for the channel. The announcement is not in it, so
    // the vote has no text to take the question from.
    s.channel_messages[5];
    feed(s, MessageType::PollVoteBroadcast, vote);
    EXPECT_TRUE(s.polls[70].question.empty());
    EXPECT_EQ(s.polls[70].my_votes, std::set<uint8_t>{1});
    // The link from message to poll is kept even while the question is unknown.
    EXPECT_EQ(s.poll_ids_by_message[700], 70u);

    s.add_message(statetest::message(700, 5, 9, "[Poll] Lunch?"), true);
    // The option's count stays at 1 and only the voter ids are emptied. The own vote disappears
    // all the same, so it follows the ids and not the count.
    vote.options[0].voter_ids.clear();
    feed(s, MessageType::PollVoteBroadcast, vote);
    // The question is the announcement's text without its "[Poll]" mark, and the creator is its
    // sender. Both are filled in by the vote that arrives after the announcement.
    EXPECT_EQ(s.polls[70].question, "Lunch?");
    EXPECT_EQ(s.polls[70].creator_id, 9u);
    EXPECT_TRUE(s.polls[70].my_votes.empty());

    PollCloseBroadcast close{70, 700, 5, vote.options};
    // The options in the closing message list no voter with id 1. Had closing recomputed the own
    // votes from them, the set would be empty; it keeps option 2 instead.
    s.polls[70].my_votes.insert(2);
    feed(s, MessageType::PollCloseBroadcast, close);
    EXPECT_TRUE(s.polls[70].closed);
    EXPECT_EQ(s.polls[70].my_votes, std::set<uint8_t>{2});
}

TEST(ScheduledMessages, CreatedListedDeletedFired) {
    AppState s = signed_in();
    ScheduledMessageCreated fail{false, 0, "too soon"};
    feed(s, MessageType::ScheduledMessageCreated, fail);
    EXPECT_EQ(s.toasts.back().text, "Could not schedule the message: too soon");
    ScheduledMessageCreated ok{true, 5, ""};
    feed(s, MessageType::ScheduledMessageCreated, ok);
    EXPECT_EQ(s.toasts.back().text, "Message scheduled");
    EXPECT_TRUE(s.scheduled_list_stale);

    ScheduledMessageListResponse list;
    list.messages.resize(3);
    list.messages[0].scheduled_id = 5;
    list.messages[1].scheduled_id = 6;
    list.messages[2].scheduled_id = 7;
    feed(s, MessageType::ScheduledMessageListResponse, list);
    feed(s, MessageType::ScheduledMessageDeleted, ScheduledMessageDeleted{false, 5, ""});
    // A refused deletion names an existing entry but must leave the list as it is.
    EXPECT_EQ(s.scheduled_messages.size(), 3u);
    feed(s, MessageType::ScheduledMessageDeleted, ScheduledMessageDeleted{true, 5, ""});
    // An entry also goes when its message has been sent. Deleting 5 and firing 6 leaves 7, and the
    // unknown id 99 changes nothing.
    feed(s, MessageType::ScheduledMessageFired, ScheduledMessageFired{6, 1, 2});
    feed(s, MessageType::ScheduledMessageFired, ScheduledMessageFired{99, 1, 2});
    ASSERT_EQ(s.scheduled_messages.size(), 1u);
    EXPECT_EQ(s.scheduled_messages[0].scheduled_id, 7u);
}
