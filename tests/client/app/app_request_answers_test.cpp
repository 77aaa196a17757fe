// Every request that the client awaits is answered by the demo server: carried out and broadcast,
// or refused with a notice that says why (no right, no such target). None is left to time out.
// What the requests changed in the threads is kept in the store across a restart.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <set>

#include "client/ui/send_record.h"
#include "core/records_polls.h"
#include "core/records_text.h"
#include "core/records_threads.h"
#include "core/records_users.h"
#include "tests/client/app/window_test.h"
#include "client/state/connection_codes.h"

using quarn::MessageType;
namespace conn = quarn::client::conn;
namespace ui = quarn::client::ui;

namespace {

// Also the key under which requests that create something in the channel are awaited, as a new
// message, poll, schedule or thread has no id yet when it is sent.
constexpr uint32_t kGeneral = 1;
// A seeded thread of #general started by a demo member, and one of its replies (thread id times
// a thousand plus its place).
constexpr uint64_t kSeededThread = 9001, kSeededReply = 9001 * 1000 + 3;
// Id 1,000,320. It serves twice: as the message alice may not delete until she is the owner, and
// as the one her own thread is started from.
constexpr uint64_t kSeededMessage = 1'000'000 + 320;  // the newest seeded message of #general, a member's

class RequestAnswers : public jevtest::LoggedWindowTest {
protected:
    RequestAnswers() : LoggedWindowTest("app_request_answers") {}

    // The store lies in the harness folder, so a server started again with these arguments finds
    // what the one before it wrote. The two variants differ only in who owns the server.
    std::vector<std::string> args(bool owner) {
        std::vector<std::string> a = {"--demo", "--quiet", "--user", "bob:pass-b", "--store", h->dir + "/store"};
        if (owner) a.insert(a.end(), {"--owner", "alice"});
        return a;
    }
    void restart_server(bool owner) {
        server.kill();
        // The client must notice the lost connection first. Otherwise the last wait of this
        // function could be met by the old session's logged-in state.
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state != conn::kLoggedIn; }, 10000));
        std::vector<std::string> a = {"--user", "alice:secret"};
        for (const auto& x : args(owner)) a.push_back(x);
        // This start does not go through sign_in, so alice's account is added to the arguments
        // here. The port is read from the server again afterwards, which lets it differ from the
        // previous one.
        ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, a));
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000));
    }
    // Every toast raised since `since`, as it is drawn: one may be gone before a later look.
    void watch_toasts(std::set<std::pair<std::string, int64_t>>& seen, int64_t since, bool& notice) {
        for (const auto& t : state().toasts) {
            // A toast is known by its text and time together, so one that stays up over many
            // frames is handled once, while the same text raised again later counts as new. The
            // insert runs only for toasts that are recent enough.
            if (t.created_at < since || !seen.insert({t.text, t.created_at}).second) continue;
            // The server's notices are drawn in their own orange.
            if (t.color[1] == 0.65f && t.color[0] == 1.0f) notice = true;
        }
    }
    // Sent as the views send it, then waited on until it has ended. `refusal` is the toast the
    // refusal must raise; empty when the request must be carried out (no notice, no failure).
    template <typename Record>
    void expect_answer(const char* what, MessageType type, const Record& r, uint64_t key, const std::string& refusal) {
        // The type and the key identify the awaited request. The key is the id of what the request
        // acts on: a message, a poll, a thread, or the channel when something is created.
        expect_answered(what, refusal, [&] { ui::send_awaited(state(), *h->app->net, type, r, key); });
    }
    // Sends one request and gathers the toasts raised until no request is awaited any more, then
    // judges them. It waits for the whole set to empty, so requests have to go one at a time.
    void expect_answered(const char* what, const std::string& refusal, const std::function<void()>& send) {
        SCOPED_TRACE(what);
        std::set<std::pair<std::string, int64_t>> seen;
        // Toasts still up from earlier requests are marked as seen, so that watch_toasts does not
        // take their notices for an answer to this one.
        for (const auto& t : state().toasts) seen.insert({t.text, t.created_at});
        const int64_t since = state().now();
        bool notice = false;
        send();
        // Without this check a request that was never registered would pass, as the wait below
        // ends at once on an empty set.
        ASSERT_FALSE(state().awaited_requests.empty());
        // The client gives up after 10 s; an answer comes well before.
        ASSERT_TRUE(h->pump_until([&] {
            watch_toasts(seen, since, notice);
            return state().awaited_requests.empty();
        }, 8000)) << "no answer";
        // Two more frames and another look catch a toast that appears only after the last look
        // inside the wait.
        frames(2);
        watch_toasts(seen, since, notice);
        std::string raised;
        bool failed = false;
        for (const auto& [text, at] : seen) {
            if (at < since) continue;
            raised += "[" + text + "] ";
            // Checked for expected refusals too: a request that ran out of time has not been
            // refused by the server.
            EXPECT_EQ(text.find("timed out"), std::string::npos) << text;
            // The refusal must be the whole toast, including any words the client puts in front of
            // the server's reason.
            if (text == refusal) failed = true;
            // Some failures are recognised by their wording rather than by the orange colour. This
            // matters only when the request should have succeeded; for an expected refusal the
            // exact text decides.
            if (text.find("failed") != std::string::npos || text.find("Could not") != std::string::npos) notice = true;
        }
        if (refusal.empty())
            EXPECT_FALSE(notice) << "refused: " << raised;
        else
            EXPECT_TRUE(failed) << "toasts: " << raised;
    }
    // The pointer leads into the client's own list, which a later message may change, so it is
    // looked up again after each request and not kept. The lookup also creates an empty list for
    // the channel if there was none.
    const quarn::ThreadDescriptor* thread(uint64_t id) {
        for (const auto& t : state().threads[kGeneral])
            if (t.thread_id == id) return &t;
        return nullptr;
    }
    // Null means that the reply is not in the client's copy, which is how the test checks a
    // deletion.
    const quarn::ThreadMessageBroadcast* reply(uint64_t thread_id, uint64_t id) {
        for (const auto& m : state().thread_messages[thread_id])
            if (m.message_id == id) return &m;
        return nullptr;
    }
    // Finds a reply whose id the test cannot know beforehand. It gives the first match, so the
    // test keeps its reply texts distinct.
    const quarn::ThreadMessageBroadcast* reply_with(uint64_t thread_id, const std::string& text) {
        for (const auto& m : state().thread_messages[thread_id])
            if (m.content == text) return &m;
        return nullptr;
    }
    // The thread list and the thread's page asked for again, as the server now has them.
    void reload_thread(uint64_t id) {
        // The client's copies are erased so that their return proves an answer. thread(), reply()
        // and reply_with() must not be called before the wait ends: their lookups would create the
        // empty entries and satisfy it early.
        state().threads.erase(kGeneral);
        state().thread_messages.erase(id);
        quarn::BinaryWriter list, page;
        quarn::serialize(list, quarn::ThreadListRequest{kGeneral, true});
        h->app->net->send(MessageType::ThreadListRequest, list);
        quarn::serialize(page, quarn::ThreadMessageHistoryRequest{id, 0, 50});
        h->app->net->send(MessageType::ThreadMessageHistoryRequest, page);
        ASSERT_TRUE(h->pump_until([&] { return state().threads.count(kGeneral) && state().thread_messages.count(id); },
                                  10000));
    }
    void open_thread(uint64_t id) {
        state().navigate_thread(id, kGeneral, 0);
        ASSERT_TRUE(h->pump_until(
            [&] {
                // The page must have arrived with no request for it still under way, and the
                // descriptor must be known, because the steps that follow read both.
                return state().thread_history_loaded.count(id) && !state().thread_history_in_flight.count(id) && thread(id);
            },
            10000));
    }
};

}  // namespace

TEST_F(RequestAnswers, EachAwaitedRequestIsCarriedOutOrRefusedWithTheReasonAndThreadChangesAreKept) {
    // Ids expected to match nothing: 1,099,999 lies far above the newest seeded message,
    // 1,000,320, and 424242 is far from the seeded thread 9001.
    constexpr uint64_t kNoMessage = 1'000'000 + 99'999, kNoThread = 424242;
    // Alice first as a plain member, without the rights of a moderator.
    ASSERT_NO_FATAL_FAILURE(sign_in(args(false)));
    state().navigate_channel(kGeneral, 0);
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(kGeneral) > 0; }, 15000));

    // Channel messages: sent, reacted to, pinned; a member's is not hers to delete.
    quarn::TextMessageSend text;
    text.channel_id = kGeneral;
    text.content = "answers: hello";
    expect_answer("send", MessageType::TextMessageSend, text, kGeneral, "");
    const quarn::TextMessageBroadcast* sent_message = nullptr;
    for (const auto& m : state().channel_messages[kGeneral])
        if (m.content == text.content) sent_message = &m;
    ASSERT_NE(sent_message, nullptr);
    // Only the id is kept. The pointer could go stale as soon as the next request changes the
    // message list.
    const uint64_t mine = sent_message->message_id;
    expect_answer("react", MessageType::ReactionAdd, quarn::ReactionAdd{mine, "thumbs_up"}, mine, "");
    expect_answer("unreact", MessageType::ReactionRemove, quarn::ReactionRemove{mine, "thumbs_up"}, mine, "");
    expect_answer("react to nothing", MessageType::ReactionAdd, quarn::ReactionAdd{kNoMessage, "thumbs_up"}, kNoMessage,
                  "No such message");
    expect_answer("pin", MessageType::MessagePinRequest, quarn::MessagePinRequest{kGeneral, mine}, mine, "");
    // Unpinning has no record of its own: it sends the pin record under another message type.
    expect_answer("unpin", MessageType::MessageUnpinRequest, quarn::MessagePinRequest{kGeneral, mine}, mine, "");
    expect_answer("pin nothing", MessageType::MessagePinRequest, quarn::MessagePinRequest{kGeneral, kNoMessage},
                  kNoMessage, "No such message");
    expect_answer("delete a member's message", MessageType::MessageDeleteRequest,
                  quarn::MessageDeleteRequest{kGeneral, kSeededMessage}, kSeededMessage, "You cannot delete this message");
    expect_answer("delete nothing", MessageType::MessageDeleteRequest, quarn::MessageDeleteRequest{kGeneral, kNoMessage},
                  kNoMessage, "No such message");

    // A poll: posted, voted on, closed by its creator; then no vote is taken.
    expect_answer("poll", MessageType::PollCreate, quarn::PollCreate{kGeneral, "Lunch?", {"soup", "salad"}, false, false, 0},
                  kGeneral, "");
    // Exactly one poll may be known here, otherwise begin() could pick one that is not alice's.
    // The map leads from message id to poll id.
    ASSERT_EQ(state().poll_ids_by_message.size(), 1u);
    const uint64_t poll = state().poll_ids_by_message.begin()->second;
    expect_answer("vote", MessageType::PollVote, quarn::PollVote{poll, 0, false}, poll, "");
    // Options are numbered from 0, so the two offered are 0 and 1, and 9 is out of range.
    expect_answer("vote for no option", MessageType::PollVote, quarn::PollVote{poll, 9, false}, poll, "No such option");
    expect_answer("close", MessageType::PollClose, quarn::PollClose{poll}, poll, "");
    EXPECT_TRUE(state().polls[poll].closed);
    // Option 1 exists, so only the closing can be the reason for this refusal.
    expect_answer("vote when closed", MessageType::PollVote, quarn::PollVote{poll, 1, false}, poll, "The poll is closed");
    expect_answer("close no poll", MessageType::PollClose, quarn::PollClose{poll + 77}, poll + 77, "No such poll");

    // A scheduled message: made, listed, cancelled once.
    quarn::ScheduledMessageCreate later;
    later.channel_id = kGeneral;
    later.content = "answers: later";
    // 30 minutes ahead, 1,800,000 ms, so the message does not fall due while the test is still
    // listing and cancelling it.
    later.send_at = static_cast<uint64_t>(state().now() + 30 * 60'000);
    expect_answer("schedule", MessageType::ScheduledMessageCreate, later, kGeneral, "");
    expect_answered("list scheduled", "", [&] {
        // The body is empty, so there is no record for expect_answer to send. The request is sent
        // and registered by hand, and without await_answer the check for an awaited request would
        // fail.
        h->app->net->send(MessageType::ScheduledMessageListRequest, quarn::BinaryWriter{});
        state().await_answer(MessageType::ScheduledMessageListRequest, 0);
    });
    ASSERT_EQ(state().scheduled_messages.size(), 1u);
    // Read before the cancelling, which may take the entry out of the list.
    const uint64_t scheduled = state().scheduled_messages[0].scheduled_id;
    expect_answer("cancel", MessageType::ScheduledMessageDelete, quarn::ScheduledMessageDelete{scheduled}, scheduled, "");
    // The same id as in the call before: the first cancel must really have removed it for the
    // server to find nothing now.
    expect_answer("cancel again", MessageType::ScheduledMessageDelete, quarn::ScheduledMessageDelete{scheduled}, scheduled,
                  "Could not cancel the scheduled message: No such scheduled message");

    // The other user is given by name, so there is no id to wait on and the key is 0.
    expect_answer("friend request", MessageType::FriendRequestSend, quarn::FriendRequestSend{"bob", ""}, 0, "");
    expect_answer("friend request to nobody", MessageType::FriendRequestSend, quarn::FriendRequestSend{"nobody here", ""}, 0,
                  "Friend request failed: No such user");

    // A thread of her own: replies sent, edited and deleted, archived (then no reply is taken) and
    // reopened. A member's thread and reply are not hers to change; deleting threads needs the right.
    expect_answer("thread", MessageType::ThreadCreateRequest,
                  quarn::ThreadCreateRequest{kGeneral, kSeededMessage, "Answers", false, ""}, kGeneral, "");
    // The server chooses the thread's id, so it is found by name; 0 stands for not found.
    uint64_t own_thread = 0;
    for (const auto& t : state().threads[kGeneral])
        if (t.name == "Answers") own_thread = t.thread_id;
    ASSERT_NE(own_thread, 0u);
    ASSERT_NO_FATAL_FAILURE(open_thread(own_thread));
    expect_answer("reply", MessageType::ThreadMessageSend, quarn::ThreadMessageSend{own_thread, "first reply", 0},
                  own_thread, "");
    expect_answer("second reply", MessageType::ThreadMessageSend, quarn::ThreadMessageSend{own_thread, "second reply", 0},
                  own_thread, "");
    ASSERT_NE(reply_with(own_thread, "first reply"), nullptr);
    ASSERT_NE(reply_with(own_thread, "second reply"), nullptr);
    // Both ids are taken now because the edit below changes the text, after which reply_with would
    // no longer find "first reply".
    const uint64_t first = reply_with(own_thread, "first reply")->message_id;
    const uint64_t second = reply_with(own_thread, "second reply")->message_id;
    expect_answer("edit reply", MessageType::ThreadMessageEditRequest,
                  quarn::ThreadMessageEditRequest{own_thread, first, "first reply, edited"}, first, "");
    ASSERT_NE(reply(own_thread, first), nullptr);
    EXPECT_EQ(reply(own_thread, first)->content, "first reply, edited");
    EXPECT_TRUE(reply(own_thread, first)->edited);
    expect_answer("delete reply", MessageType::ThreadMessageDeleteRequest,
                  quarn::ThreadMessageDeleteRequest{own_thread, second}, second, "");
    EXPECT_EQ(reply(own_thread, second), nullptr);
    expect_answer("reply after a deleted one", MessageType::ThreadMessageSend,
                  quarn::ThreadMessageSend{own_thread, "third reply", 0}, own_thread, "");
    ASSERT_NE(reply_with(own_thread, "third reply"), nullptr);
    // The second reply is gone by now, so the first is the only earlier reply of this thread whose
    // id the new one could clash with.
    EXPECT_NE(reply_with(own_thread, "third reply")->message_id, first) << "a new id, not one in use";

    expect_answer("archive", MessageType::ThreadArchiveRequest, quarn::ThreadArchiveRequest{own_thread, true}, own_thread, "");
    ASSERT_NE(thread(own_thread), nullptr);
    EXPECT_TRUE(thread(own_thread)->is_archived);
    expect_answer("reply when archived", MessageType::ThreadMessageSend, quarn::ThreadMessageSend{own_thread, "late", 0},
                  own_thread, "The thread is archived");
    expect_answer("reopen", MessageType::ThreadArchiveRequest, quarn::ThreadArchiveRequest{own_thread, false}, own_thread, "");
    ASSERT_NE(thread(own_thread), nullptr);
    EXPECT_FALSE(thread(own_thread)->is_archived);

    ASSERT_NO_FATAL_FAILURE(open_thread(kSeededThread));
    // The seeded reply has to be on the client before the refusals are tried, which shows that
    // they concern a reply that exists and is someone else's.
    ASSERT_TRUE(h->pump_until([&] { return reply(kSeededThread, kSeededReply) != nullptr; }, 10000));
    expect_answer("edit a member's reply", MessageType::ThreadMessageEditRequest,
                  quarn::ThreadMessageEditRequest{kSeededThread, kSeededReply, "mine now"}, kSeededReply,
                  "You can only edit your own messages");
    expect_answer("delete a member's reply", MessageType::ThreadMessageDeleteRequest,
                  quarn::ThreadMessageDeleteRequest{kSeededThread, kSeededReply}, kSeededReply,
                  "You cannot delete this message");
    expect_answer("archive a member's thread", MessageType::ThreadArchiveRequest,
                  quarn::ThreadArchiveRequest{kSeededThread, true}, kSeededThread, "You cannot archive this thread");
    // This is the thread alice started herself: being its creator lets her archive it but not
    // delete it.
    expect_answer("delete a thread", MessageType::ThreadDeleteRequest, quarn::ThreadDeleteRequest{own_thread}, own_thread,
                  "You cannot delete threads");
    expect_answer("archive no thread", MessageType::ThreadArchiveRequest, quarn::ThreadArchiveRequest{kNoThread, true},
                  kNoThread, "No such thread");
    expect_answer("reply to no thread", MessageType::ThreadMessageSend, quarn::ThreadMessageSend{kNoThread, "hi", 0},
                  kNoThread, "No such thread");
    // The key is the reply's id, 1, not the thread's, and the refusal names the message although
    // the thread is missing as well.
    expect_answer("edit in no thread", MessageType::ThreadMessageEditRequest,
                  quarn::ThreadMessageEditRequest{kNoThread, 1, "hi"}, 1, "No such message");
    // Archived once more, since it was reopened above and the check after the restart needs a
    // changed flag to find.
    expect_answer("archive own again", MessageType::ThreadArchiveRequest, quarn::ThreadArchiveRequest{own_thread, true},
                  own_thread, "");
    keep("request_answers_member.png");

    // The server started again on its folder, now with alice as its owner: the archive and the
    // replies' edit and delete are kept; as an Administrator she deletes a member's reply and
    // message and her thread.
    ASSERT_NO_FATAL_FAILURE(restart_server(true));
    // The client's own copies are dropped first, so the checks below read what the restarted
    // server has kept and not what the client remembers.
    ASSERT_NO_FATAL_FAILURE(reload_thread(own_thread));
    ASSERT_NE(thread(own_thread), nullptr);
    EXPECT_TRUE(thread(own_thread)->is_archived);
    ASSERT_NE(reply(own_thread, first), nullptr);
    EXPECT_EQ(reply(own_thread, first)->content, "first reply, edited");
    EXPECT_TRUE(reply(own_thread, first)->edited);
    EXPECT_EQ(reply(own_thread, second), nullptr);
    // Bit 31 of her permissions must have reached the client before the requests that rely on the
    // owner's rights are sent.
    ASSERT_TRUE(h->pump_until([&] { return (state().my_permissions >> 31) & 1; }, 10000));

    // The very request that was refused while she was a plain member, now expected to be carried
    // out.
    expect_answer("delete a member's reply as admin", MessageType::ThreadMessageDeleteRequest,
                  quarn::ThreadMessageDeleteRequest{kSeededThread, kSeededReply}, kSeededReply, "");
    expect_answer("delete a member's message as admin", MessageType::MessageDeleteRequest,
                  quarn::MessageDeleteRequest{kGeneral, kSeededMessage}, kSeededMessage, "");
    // The message this thread was started from has just been deleted, so this also needs the
    // thread to have outlived it.
    expect_answer("delete thread as admin", MessageType::ThreadDeleteRequest, quarn::ThreadDeleteRequest{own_thread},
                  own_thread, "");
    EXPECT_EQ(thread(own_thread), nullptr);
    expect_answer("delete it again", MessageType::ThreadDeleteRequest, quarn::ThreadDeleteRequest{own_thread}, own_thread,
                  "No such thread");
    keep("request_answers_owner.png");

    // A second restart, because the deletions were made after the first one and have to be read
    // back from the store too.
    ASSERT_NO_FATAL_FAILURE(restart_server(true));
    ASSERT_NO_FATAL_FAILURE(reload_thread(kSeededThread));
    EXPECT_EQ(thread(own_thread), nullptr) << "the deleted thread stays deleted";
    EXPECT_EQ(reply(kSeededThread, kSeededReply), nullptr) << "the deleted reply stays deleted";
    // The next reply, 9,001,004, must still be there. It shows that the page did arrive with
    // content, so the missing reply above is not merely the result of an empty list.
    EXPECT_NE(reply(kSeededThread, kSeededReply + 1), nullptr);
}
