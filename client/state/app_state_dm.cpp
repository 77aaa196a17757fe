// The DM store: conversations, decrypted messages per conversation, read positions, reactions,
// DM threads, and the queues the decryption pump empties.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "client/state/app_state.h"

namespace quarn::client {

namespace {

// Keeps the direct messages held in memory in step with what the server sends and what the user
// sends. Incoming messages wait in dm_inbox and dm_thread_inbox for decryption; displayable rows
// enter through add_dm_message(), prepend_dm_history() and add_dm_thread_message(), which filter
// out duplicates. A message_id of 0 marks a local row that has no server number yet, and much of
// the matching rests on that. Changes meant for storage are signalled through dm_list_to_store,
// dm_read_positions_to_store and dm_reactions_to_store.
constexpr size_t kDmMessageCap = 500;

// More than one member besides the own user: a group, whether or not the list names us.
bool names_a_group(const std::vector<uint32_t>& participant_ids, uint32_t own_user_id) {
    size_t others = 0;
    for (uint32_t id : participant_ids)
        if (id != own_user_id) ++others;
    // With own id 7, {7, 8} has one other member and is no group, while {7, 8, 9} and {8, 9} both
    // have two and are.
    return others >= 2;
}

}  // namespace

// Works in a fixed order: drop a known id, let a numbered copy replace its local row, and only
// then append. Appending first would show an own message twice. The two early exits skip the cap,
// the new-message counter and the typing list.
void AppState::add_dm_message(const DmDisplayMessage& message) {
    auto& store = dm_messages[message.conversation_id];
    // Rows without a number cannot be compared by id and skip this test. The search starts at the
    // newest row, where a repeated delivery is most likely to be found.
    if (message.message_id != 0)
        for (auto it = store.rbegin(); it != store.rend(); ++it)
            if (it->message_id == message.message_id) return;
    // The server's numbered copy of an own message takes the place of the oldest local copy of
    // the same text, so a sent message shows once.
    if (message.message_id != 0 && message.sender_id == own_user_id) {
        // Searching from the front pairs equal texts in sending order: if "ok" was sent twice, the
        // first numbered copy replaces the first local row and the second copy the other.
        auto local = std::find_if(store.begin(), store.end(), [&](const DmDisplayMessage& x) {
            return x.message_id == 0 && x.sender_id == message.sender_id && x.content == message.content;
        });
        if (local != store.end()) {
            DmDisplayMessage numbered = message;
            // A server copy that comes without attachments keeps those of the local row, which
            // would otherwise vanish from the message.
            if (numbered.attachments.empty()) numbered.attachments = local->attachments;
            *local = std::move(numbered);
            if (message.conversation_id == current_dm_id) dm_scroll_to_bottom = true;
            return;
        }
    }
    store.push_back(message);
    while (store.size() > kDmMessageCap) {
        // dm_derived is keyed by message id, so the entry goes together with its row. Local rows
        // have no id to look up.
        if (store.front().message_id != 0) dm_derived.erase(store.front().message_id);
        store.pop_front();
    }
    if (message.conversation_id == current_dm_id) {
        // An own message always scrolls down. Another member's does so only if the view is already
        // at the bottom; otherwise it is counted, so a user reading older lines is not moved.
        if (dm_at_bottom || message.sender_id == own_user_id) dm_scroll_to_bottom = true;
        else ++dm_new_below;
    }
    // A message from someone ends that person's typing mark. A conversation whose list becomes
    // empty leaves the map.
    if (auto typing = dm_typing.find(message.conversation_id); typing != dm_typing.end()) {
        std::erase_if(typing->second, [&](const TypingUser& t) { return t.user_id == message.sender_id; });
        if (typing->second.empty()) dm_typing.erase(typing);
    }
}

// The state is worked out anew on each call and never stored. An own row without a number counts
// as not sent if it was marked failed, has no start time, or has waited at least
// kDmConfirmTimeoutMs; before that it is still sending.
AppState::DmSendState AppState::dm_send_state(const DmDisplayMessage& m) const {
    if (m.message_id != 0 || m.sender_id != own_user_id) return DmSendState::Confirmed;
    if (m.send_failed || m.send_started_ms == 0 || now() - m.send_started_ms >= kDmConfirmTimeoutMs)
        return DmSendState::NotSent;
    return DmSendState::Sending;
}

// Only marks the rows and keeps them in the store, so a numbered copy that arrives late can still
// replace one in add_dm_message(). Rows without a start time already count as not sent.
void AppState::fail_unconfirmed_dm_sends() {
    for (auto& [conversation, rows] : dm_messages)
        for (DmDisplayMessage& m : rows)
            if (m.message_id == 0 && m.send_started_ms != 0) m.send_failed = true;
}

// Follows the same order as add_dm_message(), but compares thread_id as well, since rows are told
// apart by thread within a single list. No cap applies here.
void AppState::add_dm_thread_message(DmThreadDisplayMessage&& message) {
    auto& store = dm_thread_messages;
    if (message.message_id != 0 && std::any_of(store.begin(), store.end(), [&](const DmThreadDisplayMessage& x) {
            return x.thread_id == message.thread_id && x.message_id == message.message_id;
        }))
        return;
    // The server's copy of an own post takes the place of the copy shown when it was sent.
    if (message.message_id != 0 && message.sender_id == own_user_id) {
        auto local = std::find_if(store.begin(), store.end(), [&](const DmThreadDisplayMessage& x) {
            return x.message_id == 0 && x.thread_id == message.thread_id && x.sender_id == message.sender_id &&
                   x.content == message.content;
        });
        if (local != store.end()) {
            *local = std::move(message);
            return;
        }
    }
    store.push_back(std::move(message));
}

// Expects the page oldest first. It is walked backwards and each row is pushed to the front, so a
// page {1, 2, 3} before a store {4, 5} gives 1 to 5 in order. If the result exceeds the cap, the
// newest rows are dropped, which keeps the page just loaded.
void AppState::prepend_dm_history(uint64_t conversation_id, const std::vector<DmDisplayMessage>& messages,
                                  uint16_t page_size) {
    if (messages.empty()) {
        dm_history_complete.insert(conversation_id);
        return;
    }
    // A short page means the server has nothing older: 30 rows for a page size of 50 complete the
    // history. A full page of 50 leaves it open, and the empty page after it settles the matter.
    if (messages.size() < page_size) dm_history_complete.insert(conversation_id);
    auto& store = dm_messages[conversation_id];
    std::unordered_set<uint64_t> ids;
    ids.reserve(store.size() + messages.size());
    for (const auto& m : store)
        if (m.message_id != 0) ids.insert(m.message_id);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        bool duplicate;
        if (it->message_id != 0) {
            // The insert also records the id, so a message repeated within the same page is caught
            // too.
            duplicate = !ids.insert(it->message_id).second;
        } else {
            // Without an id, the same timestamp and sender count as the same message.
            duplicate = std::any_of(store.begin(), store.end(), [&](const DmDisplayMessage& x) {
                return x.timestamp == it->timestamp && x.sender_id == it->sender_id;
            });
        }
        if (!duplicate) store.push_front(*it);
    }
    while (store.size() > kDmMessageCap) store.pop_back();
    // Read after merging, so it names the oldest row now held, even if the whole page was already
    // known.
    if (!store.empty()) dm_oldest_loaded[conversation_id] = store.front().timestamp;
}

// Notifications of the conversation are marked as read, not removed.
void AppState::clear_dm_unread(uint64_t conversation_id) {
    dm_unread.erase(conversation_id);
    for (auto& n : notifications)
        if (n.conversation_id == conversation_id) n.read = true;
}

void AppState::on_dm_conversation_list_res(BinaryReader& r) {
    DmConversationListResponse m;
    if (!deserialize(r, m)) return;
    // The counter tells a requested answer from an unasked one. A requested list replaces
    // everything, so conversations missing from it disappear; treating an unasked single row that
    // way would wipe the rest.
    if (dm_list_requests_out > 0) {
        --dm_list_requests_out;
        dm_conversations = std::move(m.conversations);
        dm_list_stale = false;
    } else {
        // Not the answer to a request (a server's word on one new conversation): its rows are
        // added or updated, and none the client has is dropped.
        for (DmConversationDescriptor& c : m.conversations) {
            const auto same = [&c](const DmConversationDescriptor& d) { return d.conversation_id == c.conversation_id; };
            const auto had = std::find_if(dm_conversations.begin(), dm_conversations.end(), same);
            if (had != dm_conversations.end()) *had = std::move(c);
            else dm_conversations.push_back(std::move(c));
        }
    }
    dm_list_to_store = true;
}

void AppState::on_dm_conversation_created(BinaryReader& r) {
    DmConversationCreated m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        // The key drawn for a refused group must not ride on the next conversation that succeeds.
        pending_dm_key.clear();
        // The user asked for it: a refusal is told, with the server's reason.
        toast_result(false, "", "The conversation was not created", m.error);
        return;
    }
    // The answer does not add a row itself; it marks the list as outdated so that a full one is
    // fetched.
    dm_list_stale = true;
    if (open_created_dm) {
        if (m.conversation_id != 0) navigate_dm(m.conversation_id, 0);
        // Cleared even if the id was 0, so the wish to open a conversation cannot carry over to a
        // later one.
        open_created_dm = false;
    }
    // A one-to-one conversation derives its key; only a group takes the drawn one.
    if (!pending_dm_key.empty() && names_a_group(m.participant_ids, own_user_id)) {
        dm_conversation_keys[m.conversation_id] = pending_dm_key;
        pending_dm_key.clear();
    }
}

// Live deliveries and history syncs share this limit, so a long sync may be taken only in part.
// The flag keeps a run of refused deliveries to one log line; the next delivery that fits resets
// it, and a later overflow is logged again.
void AppState::queue_dm_delivery(DmDeliver&& delivery) {
    if (dm_inbox.size() >= kMaxWaitingDmDeliveries) {
        if (!dm_inbox_overflow_logged)
            std::fprintf(stderr, "[State] More than %zu DMs wait for decryption; later ones are left to the server\n",
                         kMaxWaitingDmDeliveries);
        dm_inbox_overflow_logged = true;
        return;
    }
    dm_inbox_overflow_logged = false;
    dm_inbox.push_back(std::move(delivery));
}

void AppState::on_dm_deliver(BinaryReader& r) {
    DmDeliver m;
    if (!deserialize(r, m)) return;
    queue_dm_delivery(std::move(m));
}

void AppState::on_dm_history_sync(BinaryReader& r) {
    DmHistorySync m;
    if (!deserialize(r, m)) return;
    for (DmDeliver& d : m.messages) queue_dm_delivery(std::move(d));
}

void AppState::on_dm_read_receipt_sync(BinaryReader& r) {
    DmReadReceiptSync m;
    if (!deserialize(r, m)) return;
    // The first receipt of a member creates the position as 0. Positions only move forward: at 40,
    // a receipt for 38 is ignored, and one for 45 is kept and queued for storage.
    uint64_t& position = dm_read_positions[m.conversation_id][m.user_id];
    if (m.message_id <= position) return;
    position = m.message_id;
    dm_read_positions_to_store.push_back({m.conversation_id, m.user_id, m.message_id});
}

void AppState::on_dm_reaction_broadcast(BinaryReader& r) {
    DmReactionBroadcast m;
    if (!deserialize(r, m)) return;
    auto& store = dm_messages[m.conversation_id];
    auto msg = std::find_if(store.begin(), store.end(), [&](const DmDisplayMessage& x) { return x.message_id == m.message_id; });
    if (msg == store.end()) return;
    auto& reactions = msg->reactions;
    auto it = std::find_if(reactions.begin(), reactions.end(), [&](const ReactionInfo& x) { return x.emoji == m.emoji; });
    if (m.added) {
        if (it == reactions.end()) {
            reactions.push_back(ReactionInfo{m.emoji, 1, {m.user_id}});
        } else if (std::find(it->user_ids.begin(), it->user_ids.end(), m.user_id) == it->user_ids.end()) {
            it->user_ids.push_back(m.user_id);
            it->count = uint16_t(it->count + 1);
        } else {
            // A repeated add changes nothing, so it must not reach the storage queue below.
            return;
        }
    } else {
        if (it == reactions.end()) return;
        std::erase(it->user_ids, m.user_id);
        // Taken from the list instead of counted down, so a removal for a user who is not listed
        // cannot make the number too small. With {7, 9}, removing 9 gives 1; removing 7 as well
        // gives 0, and the reaction goes.
        it->count = uint16_t(it->user_ids.size());
        if (it->count == 0) reactions.erase(it);
    }
    dm_reactions_to_store.emplace_back(m.conversation_id, m.message_id);
}

void AppState::on_dm_thread_list_response(BinaryReader& r) {
    DmThreadListResponse m;
    if (!deserialize(r, m)) return;
    dm_threads = std::move(m.threads);
    // The counts are rebuilt from nothing, as the new list replaces the old. Threads with the
    // parents 10, 10 and 12 give 2 for message 10 and 1 for message 12.
    dm_thread_counts.clear();
    for (const DmThreadDescriptor& t : dm_threads) ++dm_thread_counts[t.parent_message_id];
}

void AppState::on_dm_thread_create_response(BinaryReader& r) {
    DmThreadCreateResponse m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        toast_result(false, "", "The thread was not created", m.error);
        return;
    }
    // Every member hears of a new thread; its parent shows the thread button from now on.
    const bool known = std::any_of(dm_threads.begin(), dm_threads.end(),
                                   [&](const DmThreadDescriptor& t) { return t.thread_id == m.thread.thread_id; });
    // A thread that a list already brought must not be counted again, or its parent's count would
    // stay too high after the thread is deleted.
    if (!known) {
        dm_threads.push_back(m.thread);
        ++dm_thread_counts[m.thread.parent_message_id];
    }
    if (m.thread.creator_id != own_user_id) return;
    open_dm_thread_id = m.thread.thread_id;
    open_dm_thread_conversation_id = m.thread.conversation_id;
    // The shown rows belong to the thread open before and would mix with those of the new one.
    dm_thread_messages.clear();
}

void AppState::on_dm_thread_delete_broadcast(BinaryReader& r) {
    DmThreadDeleteBroadcast m;
    if (!deserialize(r, m)) return;
    std::erase_if(dm_threads, [&](const DmThreadDescriptor& t) {
        if (t.thread_id != m.thread_id) return false;
        // The count is lowered while the thread is being erased, because its parent id is known
        // only from that entry. An entry that reaches 0 is removed, so a parent in the map has at
        // least one thread.
        if (auto count = dm_thread_counts.find(t.parent_message_id); count != dm_thread_counts.end() && --count->second == 0)
            dm_thread_counts.erase(count);
        return true;
    });
    // Only the thread on screen needs closing; deleting another one leaves the open view and its
    // rows alone.
    if (open_dm_thread_id != m.thread_id) return;
    open_dm_thread_id = 0;
    dm_thread_messages.clear();
}

void AppState::on_dm_thread_message_broadcast(BinaryReader& r) {
    DmThreadMessageBroadcast m;
    if (!deserialize(r, m)) return;
    dm_thread_inbox.push_back(std::move(m));
}

void AppState::on_dm_thread_message_history_res(BinaryReader& r) {
    DmThreadMessageHistoryResponse m;
    if (!deserialize(r, m)) return;
    // History posts join the live ones in the same queue, in the order the server listed them.
    for (DmThreadMessageBroadcast& x : m.messages) dm_thread_inbox.push_back(std::move(x));
}

// DM-thread typing is not shown; the payload is not read.
void AppState::on_dm_thread_typing_broadcast(BinaryReader&) {}

}  // namespace quarn::client
