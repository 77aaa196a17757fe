// Scheduled messages and polls.
#include <algorithm>

#include "client/state/app_state.h"

namespace quarn::client {

namespace {

constexpr std::string_view kPollPrefix = "[Poll] ";

// Creates the entry on first sight of a poll and otherwise refreshes it. Only the ids and options
// are overwritten, so question, creator_id, my_votes and closed keep their earlier values until
// the caller changes them. The message index is updated here too, which keeps both maps in step.
AppState::PollDisplayData& poll_entry(AppState& s, uint64_t poll_id, uint64_t message_id, uint32_t channel_id,
                                      std::vector<PollOption>&& options) {
    AppState::PollDisplayData& p = s.polls[poll_id];
    p.poll_id = poll_id;
    p.message_id = message_id;
    p.channel_id = channel_id;
    p.options = std::move(options);
    s.poll_ids_by_message[message_id] = poll_id;
    return p;
}

}  // namespace

void AppState::on_scheduled_msg_created(BinaryReader& r) {
    ScheduledMessageCreated m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::ScheduledMessageCreated, 0, m.success, m.error);
    toast_result(m.success, "Message scheduled", "Could not schedule the message", m.error);
    // The reply is not turned into a list row here; the flag records that scheduled_messages no
    // longer matches the server.
    if (m.success) scheduled_list_stale = true;
}

void AppState::on_scheduled_msg_list_res(BinaryReader& r) {
    ScheduledMessageListResponse m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::ScheduledMessageListResponse, 0);
    scheduled_messages = std::move(m.messages);
}

void AppState::on_scheduled_msg_deleted(BinaryReader& r) {
    ScheduledMessageDeleted m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::ScheduledMessageDeleted, m.scheduled_id, m.success, m.error);
    toast_result(m.success, "", "Could not cancel the scheduled message", m.error);
    if (!m.success) return;
    // Erasing by id does nothing when no row matches, so a delete reply and a fired notice for the
    // same message may arrive in either order.
    std::erase_if(scheduled_messages, [&](const ScheduledMessageDescriptor& d) { return d.scheduled_id == m.scheduled_id; });
}

void AppState::on_scheduled_msg_fired(BinaryReader& r) {
    ScheduledMessageFired m;
    if (!deserialize(r, m)) return;
    std::erase_if(scheduled_messages, [&](const ScheduledMessageDescriptor& d) { return d.scheduled_id == m.scheduled_id; });
}

void AppState::on_poll_create_response(BinaryReader& r) {
    PollCreateResponse m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::PollCreateResponse, 0, m.success, m.error);
    toast_result(m.success, "", "Could not create the poll", m.error);
    // Only the message-to-poll link is stored; the entry in polls is created by the first vote or
    // close broadcast.
    if (m.success) poll_ids_by_message[m.message_id] = m.poll_id;
}

void AppState::on_poll_vote_broadcast(BinaryReader& r) {
    PollVoteBroadcast m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::PollVoteBroadcast, m.poll_id);
    PollDisplayData& p = poll_entry(*this, m.poll_id, m.message_id, m.channel_id, std::move(m.options));
    p.closed = m.closed;
    // The question is taken from the cached poll message. The count check stops operator[] from
    // adding an empty channel. If no message matches, the question stays empty and the next vote
    // broadcast searches again.
    if (p.question.empty() && channel_messages.count(m.channel_id)) {
        for (const TextMessageBroadcast& msg : channel_messages[m.channel_id]) {
            if (msg.message_id != m.message_id || msg.content.size() <= 6 ||
                msg.content.compare(0, kPollPrefix.size(), kPollPrefix) != 0)
                continue;
            // "[Poll] Lunch?" gives "Lunch?", as the prefix is 7 bytes long.
            p.question = msg.content.substr(kPollPrefix.size());
            p.creator_id = msg.sender_id;
            break;
        }
    }
    // Rebuilt from the voter lists each time, so a withdrawn vote disappears. It reads p.options
    // because m.options has been moved from.
    p.my_votes.clear();
    for (const PollOption& o : p.options)
        if (std::find(o.voter_ids.begin(), o.voter_ids.end(), own_user_id) != o.voter_ids.end())
            p.my_votes.insert(o.option_id);
}

void AppState::on_poll_close_broadcast(BinaryReader& r) {
    PollCloseBroadcast m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::PollCloseBroadcast, m.poll_id);
    poll_entry(*this, m.poll_id, m.message_id, m.channel_id, std::move(m.options)).closed = true;
}

}  // namespace quarn::client
