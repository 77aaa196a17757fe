// A road to rendezvous mailboxes: a WebSocket relay or the chat server. The Direct-mode core
// owns its links and drives them from the main thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "client/direct/rendezvous_frames.h"

namespace quarn::client {

class RendezvousLink {
public:
    struct Event {
        enum Kind : int32_t { Connected = 0, Error = 1, Blob = 2, Notice = 3 };
        int32_t kind = Connected;
        rendezvous::MailboxId mailbox{};
        std::vector<uint8_t> data;
        std::string text;
        uint8_t code = 0;
    };

    virtual ~RendezvousLink() = default;
    virtual void set_mailboxes(const std::set<rendezvous::MailboxId>& boxes) = 0;
    virtual bool post(const rendezvous::MailboxId& box, const std::vector<uint8_t>& blob) = 0;
    virtual void pump() = 0;
    virtual bool connected() const = 0;
    virtual std::vector<Event> take_events() = 0;
    virtual const std::string& name() const = 0;
};

}  // namespace quarn::client
