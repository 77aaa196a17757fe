/*
 * Speaks the rendezvous protocol over a channel that the owner supplies as a callback. The first
 * successful pump sends the hello and the wanted mailboxes; posting works only after the welcome
 * arrives through on_frame. Incoming frames become events that wait until the owner takes them. A
 * fatal notice stops the link for good, as nothing here clears that state.
 */
#include "client/direct/server_rendezvous_link.h"

#include <algorithm>

namespace quarn::client {

ServerRendezvousLink::ServerRendezvousLink(std::string name, Send send) : name_(std::move(name)), send_(std::move(send)) {}

// Splits the ids into frames of at most kIdsPerFrame: 1100 ids go out as 512, 512 and 76. An exact
// multiple leaves the last group empty, and no frame is sent for it.
void ServerRendezvousLink::send_subs(const std::set<rendezvous::MailboxId>& ids, bool unsub) {
    std::vector<rendezvous::MailboxId> group;
    group.reserve(std::min(ids.size(), kIdsPerFrame));
    for (const auto& id : ids) {
        group.push_back(id);
        if (group.size() == kIdsPerFrame) {
            send_(rendezvous::sub_frame(group, unsub));
            group.clear();
        }
    }
    if (!group.empty()) send_(rendezvous::sub_frame(group, unsub));
}

void ServerRendezvousLink::set_mailboxes(const std::set<rendezvous::MailboxId>& boxes) {
    // Before the hello the set is only stored, and pump later subscribes to all of it. Afterwards
    // just the differences are sent, drops first, so the count never rises above the larger of the
    // two sets.
    if (hello_sent_ && !stopped_) {
        std::set<rendezvous::MailboxId> removed, added;
        std::set_difference(mailboxes_.begin(), mailboxes_.end(), boxes.begin(), boxes.end(),
                            std::inserter(removed, removed.end()));
        std::set_difference(boxes.begin(), boxes.end(), mailboxes_.begin(), mailboxes_.end(),
                            std::inserter(added, added.end()));
        if (!removed.empty()) send_subs(removed, true);
        if (!added.empty()) send_subs(added, false);
    }
    mailboxes_ = boxes;
}

bool ServerRendezvousLink::post(const rendezvous::MailboxId& box, const std::vector<uint8_t>& blob) {
    if (!welcomed_) return false;
    return send_(rendezvous::post_frame(box, blob.data(), blob.size()));
}

void ServerRendezvousLink::pump() {
    if (hello_sent_ || stopped_) return;
    // When the callback refuses the hello nothing is marked as sent, so the next pump tries again.
    if (!send_(rendezvous::hello_frame())) return;
    hello_sent_ = true;
    if (!mailboxes_.empty()) send_subs(mailboxes_, false);
}

std::vector<RendezvousLink::Event> ServerRendezvousLink::take_events() {
    std::vector<Event> out;
    out.swap(events_);
    return out;
}

void ServerRendezvousLink::on_frame(const std::vector<uint8_t>& bytes) {
    rendezvous::Frame f;
    if (!rendezvous::parse_frame(bytes.data(), bytes.size(), &f)) return;
    Event e;
    switch (f.type) {
    case rendezvous::kWelcome:
        // A repeated welcome, or one after a fatal notice, must not report a second connection.
        if (welcomed_ || stopped_) return;
        welcomed_ = true;
        e.kind = Event::Connected;
        events_.push_back(std::move(e));
        return;
    case rendezvous::kDeliver:
        e.kind = Event::Blob;
        e.mailbox = f.mailbox;
        e.data = std::move(f.payload);
        events_.push_back(std::move(e));
        return;
    case rendezvous::kNotice: {
        const bool fatal = f.code == static_cast<uint8_t>(rendezvous::NoticeCode::Full) ||
                           f.code == static_cast<uint8_t>(rendezvous::NoticeCode::NotAFrame);
        e.kind = Event::Notice;
        e.code = f.code;
        e.text = f.text;
        events_.push_back(e);
        // A fatal notice yields two events in order, the Notice and then an Error. The text is
        // copied into the first, since the second moves it away.
        if (fatal) {
            welcomed_ = false;
            stopped_ = true;
            Event err;
            err.kind = Event::Error;
            err.text = std::move(f.text);
            events_.push_back(std::move(err));
        }
        return;
    }
    default:
        return;
    }
}

}  // namespace quarn::client
