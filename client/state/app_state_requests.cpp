// The requests of the channel composer, the message menus, threads and the forum, each awaited
// until its answer, its refusal or its time-out.
#include <algorithm>

#include "client/state/app_state.h"
#include "core/log.h"

namespace quarn::client {

namespace {

// What each request is answered with and what the user is told when it is not. (The channel
// composer's edit waits for its new text itself: InputBar::check_awaited_edit.) A refusal that
// has no result record of its own comes as a server notice, which then ends the wait too.
struct Awaited {
    MessageType sent;
    MessageType answer;
    bool or_notice;
    const char* timed_out;  // null where the view that asked shows the end itself
};
constexpr bool kOwn = false, kOrNotice = true;
constexpr Awaited kAwaited[] = {
    {MessageType::TextMessageSend, MessageType::TextMessageBroadcast, kOrNotice, "Sending the message timed out"},
    {MessageType::MessageDeleteRequest, MessageType::MessageDeleteBroadcast, kOrNotice,
     "Deleting the message timed out"},
    {MessageType::MessagePinRequest, MessageType::MessagePinBroadcast, kOrNotice, "Pinning the message timed out"},
    {MessageType::MessageUnpinRequest, MessageType::MessagePinBroadcast, kOrNotice, "Unpinning the message timed out"},
    {MessageType::ReactionAdd, MessageType::ReactionBroadcast, kOrNotice, "The reaction timed out"},
    {MessageType::ReactionRemove, MessageType::ReactionBroadcast, kOrNotice, "Removing the reaction timed out"},
    {MessageType::PollCreate, MessageType::PollCreateResponse, kOrNotice, "Posting the poll timed out"},
    {MessageType::PollVote, MessageType::PollVoteBroadcast, kOrNotice, "The vote timed out"},
    {MessageType::PollClose, MessageType::PollCloseBroadcast, kOrNotice, "Closing the poll timed out"},
    {MessageType::ScheduledMessageCreate, MessageType::ScheduledMessageCreated, kOrNotice,
     "Scheduling the message timed out"},
    {MessageType::ScheduledMessageListRequest, MessageType::ScheduledMessageListResponse, kOrNotice,
     "Loading the scheduled messages timed out"},
    {MessageType::ScheduledMessageDelete, MessageType::ScheduledMessageDeleted, kOrNotice,
     "Cancelling the scheduled message timed out"},
    {MessageType::ThreadCreateRequest, MessageType::ThreadCreateResponse, kOrNotice, "Creating the thread timed out"},
    {MessageType::ThreadMessageSend, MessageType::ThreadMessageBroadcast, kOrNotice,
     "Sending the thread message timed out"},
    {MessageType::ThreadMessageEditRequest, MessageType::ThreadMessageEditBroadcast, kOrNotice,
     "Editing the thread message timed out"},
    {MessageType::ThreadMessageDeleteRequest, MessageType::ThreadMessageDeleteBroadcast, kOrNotice,
     "Deleting the thread message timed out"},
    {MessageType::ThreadArchiveRequest, MessageType::ThreadArchiveBroadcast, kOrNotice,
     "Archiving the thread timed out"},
    {MessageType::ThreadDeleteRequest, MessageType::ThreadDeleteBroadcast, kOrNotice, "Deleting the thread timed out"},
    {MessageType::FriendRequestSend, MessageType::FriendRequestResult, kOrNotice,
     "Sending the friend request timed out"},
    // A server that refuses a call answers with the call's end (see on_dm_call_state).
    {MessageType::DmCallStart, MessageType::DmCallOffer, kOwn, "The call did not start: the server did not answer"},
    // A page of history: the message list or the thread shows that it did not come.
    {MessageType::TextMessageHistoryRequest, MessageType::TextMessageHistoryResponse, kOwn, nullptr},
    {MessageType::ThreadMessageHistoryRequest, MessageType::ThreadMessageHistoryResponse, kOwn, nullptr},
};

constexpr size_t kMaxEndedRequests = 16;

const Awaited* awaited(MessageType sent) {
    for (const Awaited& a : kAwaited)
        if (a.sent == sent) return &a;
    return nullptr;
}

// The view that holds the typed text takes these each frame; the oldest go if none does.
void note_ended(AppState& s, AppState::AwaitedRequest&& r, bool ok, const std::string& reason) {
    if (s.ended_requests.size() >= kMaxEndedRequests) s.ended_requests.erase(s.ended_requests.begin());
    s.ended_requests.push_back(AppState::EndedRequest{r.sent, r.key, std::move(r.text), ok, reason});
}

}  // namespace

void AppState::await_answer(MessageType sent, uint64_t key, std::string text, std::string done) {
    if (!awaited(sent)) return;
    const int64_t due = now() + kRequestAnswerMs;
    awaited_requests.push_back(AwaitedRequest{sent, key, std::move(text), std::move(done), due});
    want_frame_at(due);
}

void AppState::settle_request(MessageType answer, uint64_t key, bool ok, const std::string& reason) {
    const bool notice = answer == MessageType::ServerNotice;
    for (auto it = awaited_requests.begin(); it != awaited_requests.end(); ++it) {
        const Awaited* a = awaited(it->sent);
        if (!a) continue;
        const bool answers = notice ? a->or_notice : a->answer == answer && (key == 0 || it->key == 0 || it->key == key);
        if (!answers) continue;
        if (ok && !notice && !it->done.empty()) toast_ok(it->done);
        // A refused request's reason is already on screen: its record's handler or the notice shows it.
        if (!it->text.empty()) note_ended(*this, std::move(*it), ok && !notice, reason);
        awaited_requests.erase(it);
        return;
    }
}

void AppState::expire_requests() {
    if (awaited_requests.empty()) return;
    const int64_t t = now();
    for (auto it = awaited_requests.begin(); it != awaited_requests.end();) {
        if (t < it->due) {
            want_frame_at(it->due);
            ++it;
            continue;
        }
        const Awaited* a = awaited(it->sent);
        if (a && a->timed_out) toast_error(a->timed_out);
        if (it->sent == MessageType::TextMessageHistoryRequest) history_page_failed(static_cast<uint32_t>(it->key));
        if (it->sent == MessageType::ThreadMessageHistoryRequest) thread_page_failed(it->key);
        if (!it->text.empty()) note_ended(*this, std::move(*it), false, a && a->timed_out ? a->timed_out : "");
        it = awaited_requests.erase(it);
    }
}

void AppState::history_page_failed(uint32_t channel_id) {
    if (!history_requested.erase(channel_id)) return;
    history_failed.insert(channel_id);
    log::write(log::Level::Warn, "State", "A history page of channel %u did not come or could not be read", channel_id);
}

void AppState::forget_history_waits() {
    std::erase_if(awaited_requests, [](const AwaitedRequest& r) {
        return r.sent == MessageType::TextMessageHistoryRequest || r.sent == MessageType::ThreadMessageHistoryRequest;
    });
    history_requested.clear();
    history_failed.clear();
    // A thread whose first page was on its way is asked for again.
    for (uint64_t thread : thread_history_in_flight) {
        auto it = thread_messages.find(thread);
        if (it == thread_messages.end() || it->second.empty()) thread_history_loaded.erase(thread);
    }
    thread_history_in_flight.clear();
    thread_history_failed.clear();
}

void AppState::thread_page_failed(uint64_t thread_id) {
    if (!thread_history_in_flight.erase(thread_id)) return;
    thread_history_failed.insert(thread_id);
    log::write(log::Level::Warn, "State", "A history page of thread %llu did not come or could not be read",
               static_cast<unsigned long long>(thread_id));
}

}  // namespace quarn::client
