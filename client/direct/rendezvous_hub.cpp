/*
 * Keeps the relay's connections and subscriptions in memory and decides who receives what, without
 * any network access of its own. open() and message() return the frames to send, each with its
 * target connection, and whether to close the caller's connection. A connection is opened first,
 * then its messages are handled, and close() removes its traces. Each subscription is recorded
 * twice, in the connection's set and in the mailbox map, and both must change together.
 */
#include "client/direct/rendezvous_hub.h"

#include <algorithm>

namespace quarn::rendezvous {

std::vector<uint8_t> Hub::notice(NoticeCode code, const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(2 + text.size());
    out.push_back(kNotice);
    out.push_back(static_cast<uint8_t>(code));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// A refused connection is not stored, so later calls with its number do nothing.
Hub::Result Hub::open(uint64_t conn) {
    Result r;
    if (conns.size() >= limits.max_connections) {
        r.out.push_back({conn, notice(NoticeCode::Full, "the rendezvous is full; try again later")});
        r.close = true;
        return r;
    }
    // Starts with a full allowance, so a new connection can post a burst at once.
    conns[conn].tokens = limits.burst;
    // The welcome frame has two bytes for this number, hence the cap; a limit of 1000 is sent as
    // 0x03 0xE8.
    const uint16_t subs = static_cast<uint16_t>(std::min<uint64_t>(limits.max_subscriptions, 65535));
    const uint32_t payload = static_cast<uint32_t>(limits.max_payload);
    r.out.push_back({conn,
                     {kWelcome, 0x01, static_cast<uint8_t>(subs >> 8), static_cast<uint8_t>(subs),
                      static_cast<uint8_t>(payload >> 24), static_cast<uint8_t>(payload >> 16),
                      static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload)}});
    return r;
}

// Updates the mailbox map only; the callers take care of the connection's own set. Mailboxes
// without subscribers are erased so that old ids do not pile up.
void Hub::unsubscribe(uint64_t conn, const MailboxId& id) {
    auto it = mailboxes.find(id);
    if (it == mailboxes.end()) return;
    it->second.erase(conn);
    if (it->second.empty()) mailboxes.erase(it);
}

Hub::Result Hub::message(uint64_t conn, const uint8_t* data, size_t len, int64_t now_ms) {
    Result r;
    auto found = conns.find(conn);
    if (found == conns.end()) return r;
    Conn& c = found->second;

    Frame f;
    // Types from 0x80 up go from relay to client, so receiving one is treated like an unreadable
    // frame and ends the connection.
    if (!parse_frame(data, len, &f) || f.type >= 0x80) {
        r.out.push_back({conn, notice(NoticeCode::NotAFrame, "not a rendezvous frame")});
        r.close = true;
        return r;
    }

    switch (f.type) {
        case kHello:
            break;
        case kSub: {
            uint64_t refused = 0;
            for (const MailboxId& id : f.ids) {
                // A repeated id takes no extra place and is not counted as refused.
                if (c.subs.count(id)) continue;
                if (c.subs.size() >= limits.max_subscriptions) {
                    ++refused;
                    // Goes on through the list so that the count is complete: with limit 3, two
                    // held and three new ids, one is added and the notice says 2.
                    continue;
                }
                c.subs.insert(id);
                mailboxes[id].insert(conn);
            }
            if (refused)
                r.out.push_back({conn, notice(NoticeCode::TooManySubscriptions,
                                              std::to_string(refused) + " not added (limit " +
                                                  std::to_string(limits.max_subscriptions) + ")")});
            break;
        }
        case kUnsub:
            for (const MailboxId& id : f.ids)
                if (c.subs.erase(id)) unsubscribe(conn, id);
            break;
        case kPost: {
            // Checked before the rate limit, so an oversized post costs no token.
            if (f.payload.size() > limits.max_payload) {
                r.out.push_back(
                    {conn, notice(NoticeCode::TooLarge, "dropped: larger than " + std::to_string(limits.max_payload))});
                break;
            }
            // Tokens grow with the time since the last post, up to the burst: at 2 posts per
            // second, 500 ms add 1. A last_ms of 0 means no earlier time to count from.
            if (c.last_ms != 0 && c.last_ms < now_ms)
                c.tokens = std::min(limits.burst,
                                    c.tokens + static_cast<double>(now_ms - c.last_ms) * limits.posts_per_second / 1000.0);
            c.last_ms = now_ms;
            // A fraction such as 0.6 is not enough, but it is kept and goes on growing.
            if (c.tokens < 1) {
                r.out.push_back({conn, notice(NoticeCode::TooFast, "dropped: posting too fast")});
                break;
            }
            c.tokens -= 1;
            auto subs = mailboxes.find(f.mailbox);
            // Nothing is stored: without a subscriber the post is gone, its token is spent and the
            // sender is not told.
            if (subs == mailboxes.end()) break;
            std::vector<uint8_t> deliver;
            deliver.reserve(17 + f.payload.size());
            deliver.push_back(kDeliver);
            deliver.insert(deliver.end(), f.mailbox.begin(), f.mailbox.end());
            deliver.insert(deliver.end(), f.payload.begin(), f.payload.end());
            for (uint64_t to : subs->second) {
                // A sender subscribed to the same mailbox does not get its own post back.
                if (to == conn) continue;
                r.out.push_back({to, deliver});
                ++delivered_count;
            }
            break;
        }
    }
    return r;
}

void Hub::close(uint64_t conn) {
    auto it = conns.find(conn);
    if (it == conns.end()) return;
    // unsubscribe() leaves the set being looped over unchanged; the connection is erased last
    // because it owns that set.
    for (const MailboxId& id : it->second.subs) unsubscribe(conn, id);
    conns.erase(it);
}

}  // namespace quarn::rendezvous
