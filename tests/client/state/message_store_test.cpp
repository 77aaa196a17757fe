// The channel message store, derived data, heights, previews, jumps and the message handlers.
#include <gtest/gtest.h>

#include "client/state/app_state.h"
#include "state_test_util.h"

using namespace quarn;
using quarn::client::AppState;
using quarn::client::MessageStore;
using statetest::FakeClock;
using statetest::feed;
using statetest::message;
namespace post_peek = quarn::client::post_peek;

namespace {

// Puts messages into AppState, either by direct calls or as encoded server messages through feed,
// and reads back the stores, unread counts, inbox, read marks and caches. The tests share a model
// signed in as user 1 with channel 10 open, so messages for other channels count as unread, while
// channel 10 shows what the open channel does. add_message with true as its second argument fills
// a store without counting; with false the message is live and may raise counts and inbox entries.
// Entries of a full cache are cleared in cleanup_typing_indicators, so references into the caches
// hold until that call.
AppState signed_in() {
    AppState s;
    s.own_user_id = 1;
    s.own_username = "me";
    s.own_mention = "@me";
    s.current_channel_id = 10;
    return s;
}

// Builds n messages with rising, gapless ids, all from user 2: page(1000, 450, 20) holds ids 1000
// to 1449 of channel 20.
std::vector<TextMessageBroadcast> page(uint64_t first, size_t n, uint32_t channel) {
    std::vector<TextMessageBroadcast> out;
    for (size_t i = 0; i < n; ++i) out.push_back(message(first + i, channel, 2, "m"));
    return out;
}

}  // namespace

// Channel 20 is not the open one, so the first copy counts as unread and makes an inbox entry; the
// second must be recognised by its id before any counter moves.
TEST(MessageStore, DuplicateLiveMessageIsStoredAndCountedOnce) {
    AppState s = signed_in();
    s.add_message(message(5, 20, 2, "hi"), false);
    s.add_message(message(5, 20, 2, "hi"), false);
    EXPECT_EQ(s.channel_messages[20].size(), 1u);
    EXPECT_EQ(s.channel_unread[20], 1u);
    EXPECT_EQ(s.notifications.size(), 1u);
}

// A message that comes again after its store was emptied (a reconnect, a refetch) is one inbox
// entry and one unread count, whatever way it returns; a thread message likewise.
TEST(MessageStore, AMessageSeenAgainAfterItsStoreWasEmptiedIsOneInboxEntry) {
    AppState s = signed_in();
    s.add_message(message(5, 20, 2, "hi @me"), false);
    s.add_message(message(6, 20, 2, "plain"), false);
    // Only the store is emptied; the inbox and the counters stay. The repeat check can then no
    // longer rest on the stored messages, and the next three calls show that 5 and 6 are still
    // known and 7 is new.
    s.channel_messages.clear();
    s.add_message(message(5, 20, 2, "hi @me"), false);
    s.add_message(message(6, 20, 2, "plain"), false);
    s.add_message(message(7, 20, 2, "new"), false);
    EXPECT_EQ(s.notifications.size(), 3u);
    EXPECT_EQ(s.channel_unread[20], 3u);
    EXPECT_EQ(s.channel_mentions[20], 1u);
    // Message 5 again, but in channel 21: a repeat is recognised by channel and id together, so
    // this one gets its own inbox entry.
    s.add_message(message(5, 21, 2, "same id, other channel"), false);
    EXPECT_EQ(s.notifications.size(), 4u);
}

// An inbox entry knows a reply to one's own message from a mention and from a plain message.
TEST(MessageStore, InboxEntriesTellARepliesFromMentionsAndPlainMessages) {
    AppState s = signed_in();
    // The own message has to be in the store first, so that ">>5" in the next one can be traced
    // back to user 1. It makes no inbox entry itself, which is why three entries follow from four
    // messages.
    s.add_message(message(5, 20, 1, "mine"), true);
    s.add_message(message(6, 20, 2, ">>5 agreed"), false);
    s.add_message(message(7, 20, 2, "hi @me"), false);
    s.add_message(message(8, 20, 2, "plain"), false);
    ASSERT_EQ(s.notifications.size(), 3u);
    const auto& reply = s.notifications[0];
    const auto& mention = s.notifications[1];
    const auto& plain = s.notifications[2];
    // A reply to one's own message sets both flags, so code that tells the kinds apart has to test
    // reply before mention.
    EXPECT_TRUE(reply.reply && reply.mention);
    EXPECT_TRUE(!mention.reply && mention.mention);
    EXPECT_TRUE(!plain.reply && !plain.mention);
}

// Message 501 pushes message 1 out. The derived entry for id 1, made by derived_for just before,
// must go with it, or entries for messages no longer held would pile up.
TEST(MessageStore, FiveHundredFirstDropsOldestAndItsDerivedEntry) {
    AppState s = signed_in();
    for (uint64_t i = 1; i <= 500; ++i) s.add_message(message(i, 20, 2, "m"), true);
    s.derived_for(s.channel_messages[20].front());
    s.add_message(message(501, 20, 2, "m"), true);
    EXPECT_EQ(s.channel_messages[20].size(), 500u);
    EXPECT_EQ(s.channel_messages[20].front().message_id, 2u);
    EXPECT_EQ(s.message_derived.count(1), 0u);
}

// A full store and a full inbox turn over in place: the newest entry carries nothing of the one
// whose slot it took (a longer text, a thread's fields, a read mark).
TEST(MessageStore, TurningOverAtTheCapLeavesNothingBehind) {
    AppState s = signed_in();
    const std::string long_text(300, 'x');
    // Fed as live messages, so the inbox fills as well: it holds 200, which leaves ids 301 to 500
    // there while the store keeps all 500.
    for (uint64_t i = 1; i <= 500; ++i) feed(s, MessageType::TextMessageBroadcast, message(i, 20, 2, long_text));
    ASSERT_EQ(s.notifications.size(), 200u);
    // The entry for message 301, whose slot the next arrival takes over. The values planted below
    // are ones a plain channel message does not set, so any that survive must come from the old
    // entry. The reference is not used again after the next feed.
    AppState::Notification& oldest = s.notifications.front();
    oldest.thread_id = 7;
    oldest.thread_name = "Plans";
    oldest.conversation_id = 9;
    oldest.read = true;
    TextMessageBroadcast last = message(501, 20, 3, "short");
    // Set on message 501 alone. Message 502 comes right after it without a reply, so its zero
    // below shows that nothing is carried from one message to the next.
    last.reply_to_id = 4;
    feed(s, MessageType::TextMessageBroadcast, last);
    feed(s, MessageType::TextMessageBroadcast, message(502, 20, 2, "tiny"));
    const auto& store = s.channel_messages[20];
    ASSERT_EQ(store.size(), 500u);
    // Messages 1 and 2 were pushed out, so the store runs from 3 to 502: index 498 is message 501
    // and index 499 is 502.
    EXPECT_EQ(store.front().message_id, 3u);
    EXPECT_EQ(store[498].content, "short");
    EXPECT_EQ(store[498].reply_to_id, 4u);
    EXPECT_EQ(store.back().content, "tiny");
    EXPECT_EQ(store.back().reply_to_id, 0u);
    ASSERT_EQ(s.notifications.size(), 200u);
    // The inbox moved on by two as well and now runs from 303 to 502, which puts message 501 at
    // index 198.
    const AppState::Notification& n = s.notifications[198];
    EXPECT_EQ(n.message_id, 501u);
    EXPECT_EQ(n.preview, "short");
    EXPECT_EQ(n.thread_id, 0u);
    EXPECT_TRUE(n.thread_name.empty());
    EXPECT_EQ(n.conversation_id, 0u);
    EXPECT_FALSE(n.read);
    EXPECT_EQ(s.notifications.back().preview, "tiny");
    EXPECT_EQ(s.notifications.front().message_id, 303u);
}

// The last argument is the size of page that was asked for. Fifty of fifty may have more behind
// them, so the channel stays open for older pages; 49 of 50 means the beginning has been reached.
TEST(MessageStore, ShortHistoryPageMarksChannelComplete) {
    AppState s = signed_in();
    s.prepend_history(20, page(1, 50, 20), 50);
    EXPECT_EQ(s.history_complete.count(20), 0u);
    s.prepend_history(21, page(1, 49, 21), 50);
    EXPECT_EQ(s.history_complete.count(21), 1u);
}

TEST(MessageStore, PrependingPastTheCapDropsTheNewest) {
    AppState s = signed_in();
    s.prepend_history(20, page(1000, 450, 20), 50);
    // 450 held and 100 older ones make 550. The cap of 500 is applied at the new end, because
    // cutting at the front would throw away the very page just loaded.
    s.prepend_history(20, page(100, 100, 20), 50);
    const auto& d = s.channel_messages[20];
    ASSERT_EQ(d.size(), 500u);
    EXPECT_EQ(d.front().message_id, 100u);
    EXPECT_EQ(d.back().message_id, 1399u);  // the 50 newest (1400..1449) fell out
    // The time of the oldest loaded message has to follow the new front, or the next older page
    // would be asked for from the wrong place.
    EXPECT_EQ(s.oldest_loaded_at[20], d.front().timestamp);
}

// Ids already held or repeated within the page are taken once, the page's last copy winning;
// the store's order is kept even when it is not in id order.
TEST(MessageStore, PrependSkipsHeldAndRepeatedIds) {
    const auto ids = [](const MessageStore& d) {
        std::vector<uint64_t> out;
        for (const auto& m : d) out.push_back(m.message_id);
        return out;
    };
    // Each page meets a store that holds 10 and 12. In the second row the held 10 is skipped, the
    // second 5 adds no entry, and 5, 7 and 11 are new, which gives 5, 7, 10, 11, 12.
    struct Case {
        std::vector<uint64_t> page, want;
    } cases[] = {
        {{8, 9, 10, 11, 13}, {8, 9, 10, 11, 12, 13}},  // rising, overlapping the store
        {{5, 10, 7, 5, 11}, {5, 7, 10, 11, 12}},       // out of order, 5 twice
        {{12, 10}, {10, 12}},
    };
    for (const Case& c : cases) {
        AppState s = signed_in();
        s.add_message(message(12, 20, 2, "m"), true);
        // Added after 12 although its id is lower, so the store has already taken messages out of
        // order before the page arrives.
        s.add_message(message(10, 20, 2, "m"), true);
        std::vector<TextMessageBroadcast> page;
        for (size_t i = 0; i < c.page.size(); ++i) page.push_back(message(c.page[i], 20, 2, std::to_string(i)));
        s.prepend_history(20, page, 50);
        EXPECT_EQ(ids(s.channel_messages[20]), c.want);
        // A later live copy of a prepended id is a repeat; a new id is stored.
        const size_t held = s.channel_messages[20].size();
        // Prepending has to make its ids known to the repeat check too. The first wanted id comes
        // again and is dropped, 99 is new, so the size grows by exactly one.
        s.add_message(message(c.want.front(), 20, 2, "again"), false);
        s.add_message(message(99, 20, 2, "new"), false);
        EXPECT_EQ(s.channel_messages[20].size(), held + 1);
    }
    AppState s = signed_in();
    // The message sits at the place of its id, before 6, but carries the text of the last copy in
    // the page.
    s.prepend_history(20, {message(5, 20, 2, "first"), message(6, 20, 2, "x"), message(5, 20, 2, "last")}, 50);
    EXPECT_EQ(s.channel_messages[20].front().content, "last");
    EXPECT_EQ(s.channel_messages[20].back().content, "x");
}

// A live message kept while the channel was not open, then its history (which holds it too), a
// backlog or an older page: the store reads by time, then id, however the pieces came.
TEST(MessageStore, MessagesKeepTheirOrderByTimeAndIdHoweverTheyArrived) {
    const auto ids = [](const MessageStore& d) {
        std::vector<uint64_t> out;
        for (const auto& m : d) out.push_back(m.message_id);
        return out;
    };
    const auto history = [](std::vector<uint64_t> page_ids) {
        TextMessageHistoryResponse h;
        h.channel_id = 20;
        for (uint64_t id : page_ids) h.messages.push_back(message(id, 20, 2, "h" + std::to_string(id)));
        return h;
    };
    // One arrival: Live sends its ids as separate messages, while History and Backlog send them
    // together as one page.
    struct Step {
        enum Kind { Live, History, Backlog } kind;
        std::vector<uint64_t> ids;
    };
    // In the last row the older page 6, 7, 10, 11 cannot simply go to the front: 10 and 11 belong
    // between the stored 9 and 12. In the second row the gap between 6 and 10 stays, as the store
    // does not need unbroken ids.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<uint64_t> want;
    } cases[] = {
        {"live, then the first history page holding it",
         {{Step::Live, {9}}, {Step::Live, {10}}, {Step::History, {5, 6, 7, 8, 9, 10}}},
         {5, 6, 7, 8, 9, 10}},
        {"live, then a first page that ends before it", {{Step::Live, {10}}, {Step::History, {5, 6}}}, {5, 6, 10}},
        {"live, then a backlog", {{Step::Live, {12}}, {Step::Backlog, {11, 12, 13}}}, {11, 12, 13}},
        {"history, live, then an older page reaching past the live one",
         {{Step::History, {8, 9}}, {Step::Live, {12}}, {Step::History, {6, 7, 10, 11}}},
         {6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s = signed_in();
        for (const Step& step : c.steps) {
            if (step.kind == Step::Live) {
                for (uint64_t id : step.ids) feed(s, MessageType::TextMessageBroadcast, message(id, 20, 2, "live"));
            } else if (step.kind == Step::History) {
                feed(s, MessageType::TextMessageHistoryResponse, history(step.ids));
            } else {
                ChannelBacklogSinceResponse b;
                b.channel_id = 20;
                for (uint64_t id : step.ids) b.messages.push_back(message(id, 20, 2, "b"));
                feed(s, MessageType::ChannelBacklogSinceResponse, b);
            }
        }
        EXPECT_EQ(ids(s.channel_messages[20]), c.want);
        // A live message after all that still goes to the end, once.
        feed(s, MessageType::TextMessageBroadcast, message(50, 20, 2, "next"));
        // The same live message twice: the second copy must not add an entry, so the size is the
        // wanted one plus one.
        feed(s, MessageType::TextMessageBroadcast, message(50, 20, 2, "next"));
        EXPECT_EQ(s.channel_messages[20].back().message_id, 50u);
        EXPECT_EQ(s.channel_messages[20].size(), c.want.size() + 1);
    }
    // In the same millisecond the id decides.
    AppState s = signed_in();
    s.add_message(message(31, 20, 2, "b", 5000), false);
    // Message 30 arrives after 31 with the same time of 5000 and still has to be placed in front
    // of it.
    s.add_message(message(30, 20, 2, "a", 5000), false);
    s.add_message(message(29, 20, 2, "earlier", 4000), false);
    EXPECT_EQ(ids(s.channel_messages[20]), (std::vector<uint64_t>{29, 30, 31}));
}

TEST(MessageStore, ScrolledUpCountsBelowAndFriendsPageCountsUnread) {
    AppState s = signed_in();
    // Channel 10 is open but scrolled up. A message there counts as unseen below and not as
    // unread, because the channel itself is on screen.
    s.message_list_at_bottom = false;
    s.add_message(message(1, 10, 2, "hi"), false);
    EXPECT_EQ(s.unseen_below, 1u);
    // Checked with count, as the subscript would create a zero entry and hide whether one was
    // there.
    EXPECT_EQ(s.channel_unread.count(10), 0u);
    // With the friends page in front, channel 10 is still the current channel but not visible, so
    // the message now counts as unread and goes to the inbox. The single inbox entry shows that
    // the first message made none.
    s.friends_view_open = true;
    s.add_message(message(2, 10, 2, "hi"), false);
    EXPECT_EQ(s.channel_unread[10], 1u);
    EXPECT_EQ(s.notifications.size(), 1u);
    EXPECT_TRUE(s.desktop_notify);
    // An own message never counts and always asks for the scroll in its channel.
    s.scroll_to_bottom = false;
    s.add_message(message(3, 10, 1, "mine"), false);
    EXPECT_EQ(s.channel_unread[10], 1u);
    EXPECT_TRUE(s.scroll_to_bottom);
}

// The own mention text is "@me" and it is compared exactly, so "@Me" does not match while
// "@meadow" does. Silence takes away only the mention that comes from a reply: a silent message
// with "@me" in its text still counts.
TEST(MessageStore, MentionRules) {
    struct Case {
        const char* content;
        bool silent;
        bool reply_to_own;
        bool mention;
    } cases[] = {
        {"hey @everyone look", false, false, true},
        {"hi @Me", false, false, false},
        {"hi @meadow", false, false, true},  // a plain substring test
        {"plain", true, true, false},       // a silent reply is no mention
        {"@me silently", true, false, true},
        {"plain", false, true, true},
        {"a@ b @@me", false, false, true},  // not the first "@" that matches
        {"@everyon and me@", false, false, false},
        {"@everyone", false, false, true},
        {"mail@m", false, false, false},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        // A new model for each row, so the count can be read as a plain 1 or 0.
        AppState s = signed_in();
        auto m = message(++id, 30, 2, c.content);
        m.silent = c.silent;
        // No own post is stored here, so the reference to one is attached ready-made and the text
        // alone does not decide.
        if (c.reply_to_own) m.post_refs.push_back(PostRef{1, 1, "me", "x"});
        s.add_message(m, false);
        EXPECT_EQ(s.channel_mentions[30], c.mention ? 1u : 0u) << c.content;
    }
}

// Such a channel still adds to the unread count and the inbox; just the desktop notice is held
// back for a message without a mention.
TEST(MessageStore, MentionOnlyChannelCountsButDoesNotNotify) {
    AppState s = signed_in();
    s.mention_only_channels.insert(30);
    s.add_message(message(1, 30, 2, "plain"), false);
    EXPECT_EQ(s.channel_unread[30], 1u);
    EXPECT_EQ(s.notifications.size(), 1u);
    EXPECT_FALSE(s.desktop_notify);
}

TEST(MessageStore, ClearUnreadQueuesMarkOnlyWhenMarkerIsBehind) {
    AppState s = signed_in();
    s.add_message(message(7, 30, 2, "a"), false);
    s.clear_channel_unread(30);
    EXPECT_EQ(s.read_marks_to_send[30], 7u);
    EXPECT_TRUE(s.notifications.front().read);
    // Stands for the mark having been sent. The second clear queues nothing, so the model must
    // remember the marker at 7 apart from this queue; otherwise each visit to the channel would
    // send the same mark again.
    s.read_marks_to_send.clear();
    s.clear_channel_unread(30);
    EXPECT_TRUE(s.read_marks_to_send.empty());
}

// What the user sees in the open channel moves the server's marker along, so that a later
// sign-in or another device does not count it again: a first page that comes after the channel
// was opened, a live message while the list sits at its foot, a backlog that lands there, and the
// list coming back down to what arrived while it was scrolled up. Nothing moves it for a message
// the user did not see.
TEST(MessageStore, WhatTheOpenChannelShowsMovesTheServersMarker) {
    AppState s = signed_in();
    s.message_list_at_bottom = true;
    // Opening a channel with an empty store has no newest id to mark, so nothing may be queued,
    // not even a zero.
    s.clear_channel_unread(10);
    EXPECT_TRUE(s.read_marks_to_send.empty()) << "nothing stored yet";
    // The page holds 100 to 102, and the mark goes to the newest of them although the channel was
    // opened before the page came.
    feed(s, MessageType::TextMessageHistoryResponse, TextMessageHistoryResponse{10, page(100, 3, 10)});
    EXPECT_EQ(s.read_marks_to_send[10], 102u) << "the first page, opened before it came";

    s.add_message(message(103, 10, 2, "live"), false);
    EXPECT_EQ(s.read_marks_to_send[10], 103u) << "a live message at the list's foot";

    s.read_marks_to_send.clear();
    s.message_list_at_bottom = false;
    s.add_message(message(104, 10, 2, "above the fold"), false);
    EXPECT_TRUE(s.read_marks_to_send.empty()) << "scrolled up: not seen";
    EXPECT_EQ(s.unseen_below, 1u);
    s.mark_channel_seen(10);
    EXPECT_EQ(s.read_marks_to_send[10], 104u) << "back at the foot";

    s.read_marks_to_send.clear();
    s.add_message(message(200, 30, 2, "elsewhere"), false);
    // The channel is still the current one but covered by the direct messages, so message 105 was
    // not seen and moves no marker. The message in channel 30 is not on screen either.
    s.dm_area_open = true;
    s.add_message(message(105, 10, 2, "behind a DM"), false);
    EXPECT_TRUE(s.read_marks_to_send.empty()) << "another channel, or the channel behind a DM";

    s.dm_area_open = false;
    s.message_list_at_bottom = true;
    // A planted count: the backlog that lands in view has to remove the whole entry, which is
    // checked with count and not by comparing with zero.
    s.channel_unread[10] = 2;
    ChannelBacklogSinceResponse backlog;
    backlog.channel_id = 10;
    backlog.messages = page(106, 2, 10);
    feed(s, MessageType::ChannelBacklogSinceResponse, backlog);
    EXPECT_EQ(s.read_marks_to_send[10], 107u) << "a backlog that lands at the foot";
    EXPECT_FALSE(s.channel_unread.count(10));
}

TEST(DerivedData, LinksAreTrimmedCappedAndHiddenInSpoilers) {
    AppState s = signed_in();
    struct Case {
        const char* content;
        std::vector<std::string> links;
    } cases[] = {
        {"see (https://a.example/x).", {"https://a.example/x"}},
        {"http://ab http://a.b", {"http://a.b"}},  // 9 bytes dropped, 10 kept
        {"||https://hidden.example|| https://shown.example", {"https://shown.example"}},
        {"https://1.ex https://2.ex https://3.ex https://4.ex", {"https://1.ex", "https://2.ex", "https://3.ex"}},
    };
    uint64_t id = 0;
    // Each row needs its own id, because derived data is kept by message id: a repeated id could
    // return the links of an earlier row.
    for (const Case& c : cases) EXPECT_EQ(s.derived_for(message(++id, 1, 2, c.content)).links, c.links) << c.content;
}

TEST(DerivedData, HeightsFitWithinWidthAndScaleTolerance) {
    AppState s = signed_in();
    const auto m = message(1, 1, 2, "x");
    s.set_message_ui_height(m, 800.0f, 1.0f, 42.0f);
    // A width off by 0.9 still uses the stored height and one off by 1.5 does not. Zero means that
    // no fitting height is held, which also happens when the scale differs.
    EXPECT_EQ(s.message_ui_height(1, 800.9f, 1.0f), 42.0f);
    EXPECT_EQ(s.message_ui_height(1, 801.5f, 1.0f), 0.0f);
    EXPECT_EQ(s.message_ui_height(1, 800.0f, 1.25f), 0.0f);
    // Storing a measured height does not create an estimate; the two are asked for separately.
    EXPECT_EQ(s.message_est_height(1, 800.0f, 1.0f), 0.0f);
}

TEST(DerivedData, FullCacheIsEmptiedOnlyAtTheNextSafePoint) {
    AppState s = signed_in();
    // The subscript creates empty entries, one more than the 20000 the cache may hold, without
    // working through that many messages.
    for (uint64_t i = 1; i <= 20001; ++i) s.message_derived[i];
    const auto& held = s.derived_for(message(1, 1, 2, "held"));
    // This new id arrives while the cache is over its limit, the moment at which clearing at once
    // would leave the reference taken on the line before pointing at nothing.
    const auto& fresh = s.derived_for(message(900000, 1, 2, "https://still.example ok"));
    // Both entries stay readable for the rest of the frame.
    EXPECT_EQ(held.signature_state, -1);
    EXPECT_EQ(fresh.links.size(), 1u);
    EXPECT_GT(s.message_derived.size(), 20000u);
    s.cleanup_typing_indicators();  // the frame's safe point
    EXPECT_TRUE(s.message_derived.empty());
}

TEST(PostPreview, PeeksAreQueuedOnceAndRetriedAfter3s) {
    FakeClock clock;
    AppState s = signed_in();
    clock.attach(s);
    bool unavailable = true;
    // Null together with unavailable false means that the answer is not known yet. The flag starts
    // as true here to show that the call writes it.
    EXPECT_EQ(s.post_preview(5, 77, unavailable), nullptr);
    EXPECT_FALSE(unavailable);
    EXPECT_EQ(s.post_peek_queue.size(), 1u);
    // At 2999 ms the first request still counts as under way and is not queued again; one more
    // millisecond reaches 3000 and a second one goes out. Nothing drains the queue in this test,
    // so its size counts the requests.
    clock.advance(2999);
    s.post_preview(5, 77, unavailable);
    EXPECT_EQ(s.post_peek_queue.size(), 1u);
    clock.advance(1);
    s.post_preview(5, 77, unavailable);
    EXPECT_EQ(s.post_peek_queue.size(), 2u);

    MessagePeekResponse other;
    other.channel_id = 5;
    other.message_id = 77;
    other.status = kPeekFound;
    // The post exists but lies in channel 6, while the preview asks for it in channel 5, so it is
    // reported as unavailable and its content is not handed out.
    other.message = message(77, 6, 2, "elsewhere");
    feed(s, MessageType::MessagePeekResponse, other);
    EXPECT_EQ(s.post_preview(5, 77, unavailable), nullptr);
    EXPECT_TRUE(unavailable);

    MessagePeekResponse later;
    later.message_id = 78;
    later.status = kPeekRetryLater;
    feed(s, MessageType::MessagePeekResponse, later);
    EXPECT_EQ(s.post_peeks[78].state, post_peek::kPending);
    // Being told to try later restarts the wait from the present time, so the next request is due
    // three seconds after this answer.
    EXPECT_EQ(s.post_peeks[78].requested_at, clock.now());
}

TEST(PostPreview, FullPeekCacheKeepsHeldPreviewsUntilTheSafePoint) {
    FakeClock clock;
    AppState s = signed_in();
    clock.attach(s);
    MessagePeekResponse found;
    found.channel_id = 5;
    found.message_id = 1;
    found.status = kPeekFound;
    found.message = message(1, 5, 2, "kept");
    feed(s, MessageType::MessagePeekResponse, found);
    // Together with message 1 this makes 501 entries, which takes the cache over its limit.
    for (uint64_t i = 2; i <= 501; ++i) s.post_peeks[i];
    bool unavailable = false;
    const TextMessageBroadcast* held = s.post_preview(5, 1, unavailable);
    ASSERT_NE(held, nullptr);
    // The pointer from the call above is still in use, so this call may only note that a clear is
    // due. After the cleanup below, the pointer must not be read any more.
    s.post_preview(5, 9999, unavailable);  // over the cap: the clear waits
    EXPECT_EQ(held->content, "kept");
    s.cleanup_typing_indicators();
    EXPECT_TRUE(s.post_peeks.empty());
}

TEST(JumpToPost, StoredMessageSetsTargetOtherwiseJumpWaits) {
    AppState s = signed_in();
    s.add_message(message(5, 10, 2, "x"), true);
    // Set beforehand to show that a jump takes it back; a pending scroll to the foot would
    // otherwise compete with the jump to the message.
    s.scroll_to_bottom = true;
    EXPECT_NE(s.jump_to_post(10, 5), nullptr);
    EXPECT_EQ(s.scroll_target_message_id, 5u);
    EXPECT_FALSE(s.scroll_to_bottom);
    // Message 2 is not stored, so there is nothing to return yet. Both its id and its channel are
    // kept, as the id alone does not say where the message belongs.
    EXPECT_EQ(s.jump_to_post(10, 2), nullptr);
    EXPECT_EQ(s.pending_jump_message_id, 2u);
    EXPECT_EQ(s.pending_jump_channel_id, 10u);
}

TEST(MessageHandlers, HistoryBacklogAndReadMarkers) {
    AppState s = signed_in();
    // An empty history is still an answer: the channel must count as loaded, or it would look as
    // if the request were still open.
    TextMessageHistoryResponse empty;
    empty.channel_id = 10;
    feed(s, MessageType::TextMessageHistoryResponse, empty);
    EXPECT_TRUE(s.history_loaded.count(10));
    EXPECT_TRUE(s.scroll_to_bottom);

    ChannelBacklogSinceResponse backlog;
    backlog.channel_id = 11;
    // An empty page that claims there is more gives no last id to continue from, so the wait must
    // end here rather than go on asking.
    backlog.has_more = true;
    feed(s, MessageType::ChannelBacklogSinceResponse, backlog);
    EXPECT_FALSE(s.backlog_pending.count(11));

    for (uint64_t i = 1; i <= 5; ++i) s.add_message(message(i, 12, 2, "m"), true);
    s.channel_mentions[12] = 2;
    ChannelReadMarkerUpdated marker{12, 2};
    feed(s, MessageType::ChannelReadMarkerUpdated, marker);
    // The count is worked out from the store: of messages 1 to 5, the three after marker 2 are
    // unread. The mentions stay at 2, and both entries disappear once the marker passes the newest
    // message.
    EXPECT_EQ(s.channel_unread[12], 3u);
    EXPECT_EQ(s.channel_mentions[12], 2u);
    marker.message_id = 9;
    feed(s, MessageType::ChannelReadMarkerUpdated, marker);
    EXPECT_FALSE(s.channel_unread.count(12));
    EXPECT_FALSE(s.channel_mentions.count(12));
}

TEST(MessageHandlers, ReactionsAddOnceAndRecountOnRemoval) {
    AppState s = signed_in();
    auto m = message(1, 10, 2, "x");
    // The count says 5 although one user is listed, so the total can be larger than the list.
    // Adding user 7 again changes nothing, and adding user 8 gives 6.
    m.reactions.push_back(ReactionInfo{"thumbs_up", 5, {7}});
    s.add_message(m, true);
    ReactionBroadcast r{1, 10, "thumbs_up", 7, "u7", true};
    feed(s, MessageType::ReactionBroadcast, r);
    EXPECT_EQ(s.channel_messages[10][0].reactions[0].count, 5u);
    r.user_id = 8;
    feed(s, MessageType::ReactionBroadcast, r);
    EXPECT_EQ(s.channel_messages[10][0].reactions[0].count, 6u);
    // A removal counts the list afresh instead of subtracting: user 7 is left, so 6 becomes 1 and
    // not 5. When the list runs empty, the reaction is removed altogether.
    r.added = false;
    feed(s, MessageType::ReactionBroadcast, r);
    EXPECT_EQ(s.channel_messages[10][0].reactions[0].count, 1u);  // recounted from the list
    r.user_id = 7;
    feed(s, MessageType::ReactionBroadcast, r);
    EXPECT_TRUE(s.channel_messages[10][0].reactions.empty());
}

TEST(MessageHandlers, EditDropsDerivedAndPinDropsCachedList) {
    AppState s = signed_in();
    s.add_message(message(1, 10, 2, "old"), true);
    // Creates the derived entry from the old text; the edit has to drop it, or links and heights
    // of the old text would stay in use.
    s.derived_for(s.channel_messages[10][0]);
    MessageEditBroadcast e;
    e.channel_id = 10;
    e.message_id = 1;
    e.content = "new";
    feed(s, MessageType::MessageEditBroadcast, e);
    EXPECT_EQ(s.channel_messages[10][0].content, "new");
    EXPECT_TRUE(s.channel_messages[10][0].edited);
    EXPECT_EQ(s.message_derived.count(1), 0u);

    s.pinned_messages[10].resize(1);
    // Message 99 is not in the store, so the list cannot be extended from here. The whole cached
    // list is removed, not just emptied, since an empty one would read as a channel without pins.
    MessagePinBroadcast pin{10, 99, true, ""};
    feed(s, MessageType::MessagePinBroadcast, pin);
    EXPECT_EQ(s.pinned_messages.count(10), 0u);
}
