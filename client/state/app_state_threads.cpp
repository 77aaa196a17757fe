// Threads: the lists per channel, loaded messages per thread, the open thread, its counters and
// notices, and the thread handlers.
#include <algorithm>
#include <unordered_set>

#include "client/chat/chat_effect.h"
#include "client/state/app_state.h"

namespace quarn::client {

namespace {

// Applied when a live message is added, not when a history page is loaded.
constexpr size_t kThreadMessageCap = 300;
// Counted in bytes, not characters.
constexpr size_t kPreviewBytes = 100;
// A history page with fewer messages than this is taken as the last one, so the value has to match
// the size of a full page from the server.
constexpr size_t kThreadPage = 50;
// Marks a thread's message id among the ids in live_messages: message 5 becomes 2^63 + 5. This
// needs real ids to stay below 2^63.
constexpr uint64_t kThreadIdBit = uint64_t(1) << 63;

}  // namespace

// Opening a thread counts as reading it: its unread and mention counters and its notifications go
// together, so no badge outlives the visit.
void AppState::enter_thread(uint64_t thread_id, uint32_t channel_id) {
    open_thread_id = thread_id;
    open_thread_channel_id = channel_id;
    thread_unread.erase(thread_id);
    thread_mentions.erase(thread_id);
    erase_if(notifications, [&](const Notification& n) { return n.thread_id == thread_id; });
    thread_scroll_target = 0;
}

// 0 stands for "no thread open"; from here on, new messages of the thread count as unread again.
// The loaded messages are kept for the next visit.
void AppState::leave_thread() {
    open_thread_id = 0;
    open_thread_channel_id = 0;
    thread_load_older_requested = false;
}

// Stores a live message once, updates the thread lists, and then raises counters and notices
// unless the user is looking at the thread, wrote the message or muted the thread.
void AppState::on_thread_message_broadcast(BinaryReader& r) {
    ThreadMessageBroadcast m;
    if (!deserialize(r, m)) return;
    // Comes before the duplicate check, so the wait ends even if the message is already stored.
    // Only own messages count: one from somebody else carries the same thread id and would end the
    // wait too early. With two sends pending in one thread, the older is settled first.
    if (m.sender_id == own_user_id) settle_request(MessageType::ThreadMessageBroadcast, m.thread_id);
    auto& store = thread_messages[m.thread_id];
    const bool known = std::any_of(store.rbegin(), store.rend(),
                                   [&](const ThreadMessageBroadcast& x) { return x.message_id == m.message_id; });
    // A message ends its sender's typing notice at once instead of after the lifetime, also when
    // the message is a repeat.
    if (auto typing = thread_typing.find(m.thread_id); typing != thread_typing.end()) {
        std::erase_if(typing->second, [&](const TypingUser& t) { return t.user_id == m.sender_id; });
        if (typing->second.empty()) thread_typing.erase(typing);
    }
    if (known) return;
    const bool open = open_thread_id == m.thread_id;
    if (open) live_messages.push_back({m.message_id | kThreadIdBit, m.content});
    store.push_back(m);
    // A loop, because history pages can have grown the store past the cap: with 350 loaded, the
    // next message drops the 51 oldest. Each one's derived entry goes with it.
    while (store.size() > kThreadMessageCap) {
        thread_derived.erase(store.front().message_id);
        store.pop_front();
    }
    std::string title;
    bool titled = false;
    // Also runs for an open or muted thread, since the count and last activity in the list do not
    // depend on notices. If no list holds the thread, the title stays empty.
    for (auto& [channel, list] : threads)
        for (ThreadDescriptor& t : list) {
            if (t.thread_id != m.thread_id) continue;
            ++t.message_count;
            t.last_message_at = m.timestamp;
            if (!titled) {
                title = t.name;
                titled = true;
            }
        }
    if (open || m.sender_id == own_user_id || muted_threads.count(m.thread_id)) return;
    // Checked before the counters, so a message that already has its notification does not raise
    // them again.
    if (has_notification_for(m.channel_id, 0, m.message_id)) return;

    ++thread_unread[m.thread_id];
    const bool mention = !m.content.empty() && (m.content.find("@" + own_username) != std::string::npos ||
                                                m.content.find("@everyone") != std::string::npos);
    if (mention) ++thread_mentions[m.thread_id];
    Notification n;
    n.id = next_notification_id++;
    n.channel_id = m.channel_id;
    n.thread_id = m.thread_id;
    n.thread_message_id = m.message_id;
    n.sender_id = m.sender_id;
    n.sender_name = m.sender_name;
    n.preview = ui::parse_chat_effect(m.content).text.substr(0, kPreviewBytes);
    n.thread_name = title;
    n.timestamp = m.timestamp;
    n.mention = mention;
    notifications.push_back(std::move(n));
    while (notifications.size() > kNotificationCap) notifications.pop_front();
    // One notice gathers everything until it is taken. Sender, text and channel come from the
    // latest message, but a mention sticks: a mention followed by a plain message still shows as a
    // mention.
    DesktopNotice& notice = desktop_notify ? *desktop_notify : desktop_notify.emplace();
    if (mention) notice.mention = true;
    notice.sender = m.sender_name;
    notice.text = "Thread: " + title;
    const ChannelDescriptor* ch = find_channel(m.channel_id);
    notice.channel = ch ? ch->name : std::string();
}

// Merges a page of older messages in front of the loaded ones and ends the wait for it.
void AppState::on_thread_message_history_res(BinaryReader& r) {
    ThreadMessageHistoryResponse m;
    if (!deserialize(r, m)) {
        // As a channel's page: the thread comes first.
        if (thread_history_in_flight.count(m.thread_id)) {
            // Settling removes the awaited entry, so the same failure is not reported again by
            // expire_requests at its due time. The in-flight check above keeps an id from an
            // unreadable record from touching other threads.
            settle_request(MessageType::ThreadMessageHistoryResponse, m.thread_id, false);
            thread_page_failed(m.thread_id);
        }
        return;
    }
    settle_request(MessageType::ThreadMessageHistoryResponse, m.thread_id);
    thread_history_failed.erase(m.thread_id);
    thread_history_in_flight.erase(m.thread_id);
    auto& store = thread_messages[m.thread_id];
    std::unordered_set<uint64_t> ids;
    ids.reserve(store.size() + m.messages.size());
    for (const auto& x : store) ids.insert(x.message_id);
    // The page runs from oldest to newest, so it is walked backwards while pushing to the front.
    // With 5, 6 loaded and a page of 3, 4, 5, the 5 is skipped, then 4 and 3 go in, giving 3, 4,
    // 5, 6.
    for (auto it = m.messages.rbegin(); it != m.messages.rend(); ++it)
        if (ids.insert(it->message_id).second) store.push_front(std::move(*it));
    // A page of 49 ends the history; one of exactly 50 does not, so a further request may bring an
    // empty page, which then ends it.
    if (m.messages.size() < kThreadPage) thread_history_complete.insert(m.thread_id);
    if (!store.empty()) thread_oldest_loaded_at[m.thread_id] = store.front().timestamp;
}

void AppState::on_thread_message_edit_broadcast(BinaryReader& r) {
    ThreadMessageEditBroadcast m;
    if (!deserialize(r, m)) return;
    // Settled before the look-up, as the edited message may belong to a thread that is not loaded
    // here. The key is the message id, unlike for a send, which waits on the thread id.
    settle_request(MessageType::ThreadMessageEditBroadcast, m.message_id);
    auto it = thread_messages.find(m.thread_id);
    if (it == thread_messages.end()) return;
    for (ThreadMessageBroadcast& x : it->second) {
        if (x.message_id != m.message_id) continue;
        x.content = std::move(m.content);
        x.edited = true;
        // The derived data was made from the old text and must be built again.
        thread_derived.erase(m.message_id);
        return;
    }
}

void AppState::on_thread_message_delete_broadcast(BinaryReader& r) {
    ThreadMessageDeleteBroadcast m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::ThreadMessageDeleteBroadcast, m.message_id);
    if (auto it = thread_messages.find(m.thread_id); it != thread_messages.end())
        std::erase_if(it->second, [&](const ThreadMessageBroadcast& x) { return x.message_id == m.message_id; });
    thread_derived.erase(m.message_id);
}

void AppState::on_thread_create_response(BinaryReader& r) {
    ThreadCreateResponse m;
    if (!deserialize(r, m)) return;
    // The key is 0 because the new thread had no id when it was asked for; that matches the oldest
    // creation still waiting. On a refusal, typed text goes to ended_requests together with the
    // reason.
    settle_request(MessageType::ThreadCreateResponse, 0, m.success, m.error);
    if (m.success) {
        threads[m.thread.channel_id].push_back(m.thread);
        navigate_thread(m.thread.thread_id, m.thread.channel_id, 0);
    }
    toast_result(m.success, "", "Could not create the thread", m.error);
}

void AppState::on_thread_list_response(BinaryReader& r) {
    ThreadListResponse m;
    if (!deserialize(r, m)) return;
    // Replaces the list whole, so the counts raised locally by broadcasts give way to the
    // server's.
    threads[m.channel_id] = std::move(m.threads);
}

void AppState::on_thread_delete_broadcast(BinaryReader& r) {
    ThreadDeleteBroadcast m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::ThreadDeleteBroadcast, m.thread_id);
    std::erase_if(threads[m.channel_id], [&](const ThreadDescriptor& t) { return t.thread_id == m.thread_id; });
    thread_messages.erase(m.thread_id);
    // Without this the view would stay on a thread whose messages are gone.
    if (open_thread_id == m.thread_id) leave_thread();
}

void AppState::on_thread_archive_broadcast(BinaryReader& r) {
    ThreadArchiveBroadcast m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::ThreadArchiveBroadcast, m.thread_id);
    auto it = threads.find(m.channel_id);
    if (it == threads.end()) return;
    // Serves both directions: m.archived is false when a thread is reopened.
    for (ThreadDescriptor& t : it->second)
        if (t.thread_id == m.thread_id) t.is_archived = m.archived;
}

void AppState::on_thread_typing_broadcast(BinaryReader& r) {
    ThreadTypingBroadcast m;
    if (!deserialize(r, m)) return;
    // Checked before thread_typing is indexed, so an own notice creates no list. note_typing may
    // still ignore a blocked user and leave an empty list, which cleanup_typing_indicators
    // removes.
    if (m.user_id == own_user_id) return;
    note_typing(thread_typing[m.thread_id], m.user_id, m.username);
}

}  // namespace quarn::client
