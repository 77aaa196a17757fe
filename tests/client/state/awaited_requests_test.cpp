// Requests the user waits on: each ends on its own answer only, on a server notice that refuses
// it, or once on its time-out, and the typed text comes back to the view that holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "client/state/app_state.h"
#include "core/records_auth.h"
#include "core/records_polls.h"
#include "core/records_text.h"
#include "core/records_threads.h"
#include "state_test_util.h"

using namespace quarn;
using quarn::client::AppState;
using statetest::feed;

namespace {

// The clock is attached before the model is returned, and each caller declares its clock ahead of
// the model, so the clock outlives it. Own id 1 decides which broadcasts count as answers to own
// requests; sender 2 in the tests is somebody else.
AppState signed_in(const statetest::FakeClock& clock) {
    AppState s;
    s.own_user_id = 1;
    s.own_username = "me";
    clock.attach(s);
    return s;
}

// Looks through all toasts for the exact text, so a check does not depend on which toast came
// last.
bool toasted(const AppState& s, const std::string& text) {
    return std::any_of(s.toasts.begin(), s.toasts.end(), [&](const client::Toast& t) { return t.text == text; });
}

}  // namespace

TEST(AwaitedRequests, EachAnswerEndsOnlyTheWaitItNames) {
    // Each row sends both answers through the normal message handler, first one that must leave
    // the wait alone and then the one that must end it.
    struct Case {
        const char* what;
        MessageType sent;
        // What the key names depends on the request: channel 3 for a message, message 10 for a
        // reaction, poll 7 for a vote, message 20 for a pin, thread 9001 for a reply and scheduled
        // message 5 for a cancellation.
        uint64_t key;
        std::function<void(AppState&)> other;  // an answer of the same kind for someone or something else
        std::function<void(AppState&)> own;
    };
    const Case cases[] = {
        {"a message", MessageType::TextMessageSend, 3,
         [](AppState& s) {
             // Channel and sender must both match. The first message is in the awaited channel but
             // from user 2, the second is from the user but in channel 4, and neither may end the
             // wait for channel 3.
             feed(s, MessageType::TextMessageBroadcast, statetest::message(50, 3, 2, "theirs"));
             feed(s, MessageType::TextMessageBroadcast, statetest::message(51, 4, 1, "mine elsewhere"));
         },
         [](AppState& s) { feed(s, MessageType::TextMessageBroadcast, statetest::message(52, 3, 1, "mine")); }},
        {"a reaction", MessageType::ReactionAdd, 10,
         [](AppState& s) { feed(s, MessageType::ReactionBroadcast, ReactionBroadcast{10, 3, "heart", 2, "bob", true}); },
         [](AppState& s) { feed(s, MessageType::ReactionBroadcast, ReactionBroadcast{10, 3, "heart", 1, "me", true}); }},
        {"a vote", MessageType::PollVote, 7,
         [](AppState& s) { feed(s, MessageType::PollVoteBroadcast, PollVoteBroadcast{8, 80, 3, {}, false}); },
         [](AppState& s) { feed(s, MessageType::PollVoteBroadcast, PollVoteBroadcast{7, 70, 3, {}, false}); }},
        {"a pin", MessageType::MessagePinRequest, 20,
         [](AppState& s) { feed(s, MessageType::MessagePinBroadcast, MessagePinBroadcast{3, 21, true, "bob"}); },
         [](AppState& s) { feed(s, MessageType::MessagePinBroadcast, MessagePinBroadcast{3, 20, true, "me"}); }},
        {"a thread reply", MessageType::ThreadMessageSend, 9001,
         [](AppState& s) {
             // The thread is the awaited one and only the sender differs, so matching on the
             // thread id alone would end the wait too early.
             ThreadMessageBroadcast m;
             m.message_id = 5;
             m.thread_id = 9001;
             m.sender_id = 2;
             feed(s, MessageType::ThreadMessageBroadcast, m);
         },
         [](AppState& s) {
             ThreadMessageBroadcast m;
             m.message_id = 6;
             m.thread_id = 9001;
             m.sender_id = 1;
             feed(s, MessageType::ThreadMessageBroadcast, m);
         }},
        {"a cancelled scheduled message", MessageType::ScheduledMessageDelete, 5,
         [](AppState& s) { feed(s, MessageType::ScheduledMessageDeleted, ScheduledMessageDeleted{true, 6, ""}); },
         [](AppState& s) { feed(s, MessageType::ScheduledMessageDeleted, ScheduledMessageDeleted{true, 5, ""}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        statetest::FakeClock clock;
        AppState s = signed_in(clock);
        s.await_answer(c.sent, c.key);
        ASSERT_EQ(s.awaited_requests.size(), 1u);
        c.other(s);
        EXPECT_EQ(s.awaited_requests.size(), 1u) << "another's answer ended the wait";
        c.own(s);
        EXPECT_TRUE(s.awaited_requests.empty());
        // The whole answer time passes after the wait has ended. A wait that was answered but left
        // behind somewhere would time out now.
        clock.advance(AppState::kRequestAnswerMs);
        s.expire_requests();
        // The search is for a part of the text, as the answers themselves may have caused other
        // toasts, which are allowed.
        for (const client::Toast& t : s.toasts) EXPECT_EQ(t.text.find("timed out"), std::string::npos) << t.text;
    }
}

// One model goes through the moment before the limit, the limit itself, a second check and a late
// answer, so the order of the steps matters.
TEST(AwaitedRequests, ATimeOutIsToldOnceAndGivesTheTypedTextBack) {
    statetest::FakeClock clock;
    AppState s = signed_in(clock);
    s.await_answer(MessageType::ScheduledMessageCreate, 3, "see you later");
    s.await_answer(MessageType::TypingIndicator, 3);  // no answer is awaited for it
    EXPECT_EQ(s.awaited_requests.size(), 1u);
    clock.advance(AppState::kRequestAnswerMs - 1);
    s.expire_requests();
    EXPECT_TRUE(s.toasts.empty());
    // With 1 ms left, the check sets the next frame to that very moment. Without it an interface
    // that draws only when needed could show the time-out late.
    EXPECT_EQ(s.frame_due_ms, clock.now() + 1) << "a frame is asked for when it is due";
    // The wait ends when its age reaches the limit exactly. The second check then finds nothing
    // left to end, so there is still one toast and one ended request.
    clock.advance(1);
    s.expire_requests();
    s.expire_requests();
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, "Scheduling the message timed out");
    // The ended request carries the typed text back along with the failure and the same reason as
    // the toast, so the view that sent it can restore the text.
    ASSERT_EQ(s.ended_requests.size(), 1u);
    EXPECT_EQ(s.ended_requests[0].sent, MessageType::ScheduledMessageCreate);
    EXPECT_EQ(s.ended_requests[0].text, "see you later");
    EXPECT_FALSE(s.ended_requests[0].ok);
    EXPECT_EQ(s.ended_requests[0].reason, "Scheduling the message timed out");
    // A late answer finds no wait and changes nothing.
    feed(s, MessageType::ScheduledMessageCreated, ScheduledMessageCreated{true, 4, ""});
    EXPECT_EQ(s.ended_requests.size(), 1u);
}

// A server notice does not say which request it refuses, so it is taken for the wait that has been
// open longest. Here that is the text message, as it was registered first.
TEST(AwaitedRequests, ARefusalEndsTheOldestWaitWithTheServersWords) {
    statetest::FakeClock clock;
    AppState s = signed_in(clock);
    s.await_answer(MessageType::TextMessageSend, 3, "hello");
    s.await_answer(MessageType::ScheduledMessageCreate, 3, "later");
    feed(s, MessageType::ServerNotice, ServerNotice{"Slow mode: wait 5 s"});
    ASSERT_EQ(s.ended_requests.size(), 1u);
    EXPECT_EQ(s.ended_requests[0].text, "hello");
    EXPECT_FALSE(s.ended_requests[0].ok);
    EXPECT_EQ(s.ended_requests[0].reason, "Slow mode: wait 5 s");
    // The notice ends one wait only; the scheduled message goes on waiting for its own answer.
    ASSERT_EQ(s.awaited_requests.size(), 1u);
    // An answer of the right kind that reports failure ends the wait as well, but as not ok. The
    // server's reason is added to the toast.
    feed(s, MessageType::ScheduledMessageCreated, ScheduledMessageCreated{false, 0, "Pick a time within 30 days"});
    ASSERT_EQ(s.ended_requests.size(), 2u);
    EXPECT_FALSE(s.ended_requests[1].ok);
    EXPECT_TRUE(toasted(s, "Could not schedule the message: Pick a time within 30 days"));
    EXPECT_TRUE(s.awaited_requests.empty());
    s.await_answer(MessageType::ScheduledMessageCreate, 3, "again");
    feed(s, MessageType::ScheduledMessageCreated, ScheduledMessageCreated{true, 9, ""});
    ASSERT_EQ(s.ended_requests.size(), 3u);
    EXPECT_TRUE(s.ended_requests[2].ok) << "taken: the composer may let the text go";
}

// A page of history ends its channel's or thread's loading state: on its own answer, broken or
// whole, or on its time-out, which marks it failed without a toast (the list says so); a page
// for another ends nothing, and one that comes after the time-out is taken and clears the mark.
TEST(AwaitedRequests, AHistoryPageEndsItsLoadingOnItsAnswerBrokenOrWholeOrOnItsTimeOut) {
    // The id is written before the false count, 8 bytes wide for a thread and 4 for a channel. The
    // handler can thus still read whose page it was when the messages turn out to be absent, and
    // end that loading.
    const auto broken = [](AppState& s, MessageType type, uint64_t id, bool thread) {
        BinaryWriter w;
        if (thread) w.write_u64(id);
        else w.write_u32(static_cast<uint32_t>(id));
        w.write_u32(5);  // five messages claimed, none there
        s.handle_message(type, w.data(), w.size());
    };
    for (const bool thread : {false, true}) {
        SCOPED_TRACE(thread ? "a thread" : "a channel");
        const MessageType asked = thread ? MessageType::ThreadMessageHistoryRequest : MessageType::TextMessageHistoryRequest;
        const MessageType answer = thread ? MessageType::ThreadMessageHistoryResponse : MessageType::TextMessageHistoryResponse;
        statetest::FakeClock clock;
        AppState s = signed_in(clock);
        // Asking leaves two traces, the in-flight mark and the awaited request. Each must go when
        // the loading ends, so the checks below look at both.
        const auto ask = [&](uint64_t id) {
            if (thread) s.thread_history_in_flight.insert(id);
            else s.history_requested.insert(static_cast<uint32_t>(id));
            s.await_answer(asked, id);
        };
        const auto in_flight = [&](uint64_t id) {
            return thread ? s.thread_history_in_flight.count(id) != 0 : s.history_requested.count(static_cast<uint32_t>(id)) != 0;
        };
        const auto failed = [&](uint64_t id) {
            return thread ? s.thread_history_failed.count(id) != 0 : s.history_failed.count(static_cast<uint32_t>(id)) != 0;
        };
        // The smallest valid page, with a single message that belongs to the thread or channel
        // asked for.
        const auto whole = [&](uint64_t id) {
            if (thread) {
                ThreadMessageHistoryResponse page;
                page.thread_id = id;
                page.messages.resize(1);
                page.messages[0].thread_id = id;
                page.messages[0].message_id = 1;
                feed(s, answer, page);
            } else {
                TextMessageHistoryResponse page;
                page.channel_id = static_cast<uint32_t>(id);
                page.messages = {statetest::message(1, static_cast<uint32_t>(id), 2, "hello")};
                feed(s, answer, page);
            }
        };

        // Two loadings run at once, so that a broken page for 4 can show that it ends 4 and leaves
        // 3 waiting.
        ask(3);
        ask(4);
        broken(s, answer, 4, thread);
        EXPECT_TRUE(in_flight(3)) << "another's broken page ended the wait";
        EXPECT_FALSE(in_flight(4));
        EXPECT_TRUE(failed(4));
        ASSERT_EQ(s.awaited_requests.size(), 1u);

        // Only 3 is still waiting by now; 4 failed through its broken page and cannot time out as
        // well.
        clock.advance(AppState::kRequestAnswerMs);
        s.expire_requests();
        EXPECT_FALSE(in_flight(3));
        EXPECT_TRUE(failed(3));
        // The text after the check is evaluated only when the check fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(s.toasts.empty()) << "the list says it: " << s.toasts.front().text;
        // No wait is left for 3, yet its page is accepted: a late page is matched by its id and
        // not by an open request.
        whole(3);
        EXPECT_FALSE(failed(3)) << "the page that came late is taken";

        ask(5);
        whole(5);
        EXPECT_TRUE(s.awaited_requests.empty());
        EXPECT_FALSE(failed(5));

        // A new login asks afresh: what was on its way or failed on the old connection goes.
        ask(6);
        // This has to clear three things: the awaited requests, the in-flight marks and the
        // failure marks. 6 was just asked for, and 4 has been marked as failed since its broken
        // page.
        s.forget_history_waits();
        EXPECT_TRUE(s.awaited_requests.empty());
        EXPECT_FALSE(in_flight(6) || failed(4));
    }
}
