// The rendezvous road through the chat server: frames go out through a callback that wraps each
// in a RendezvousFrame message, and the frames the server sends back are handed in. No thread,
// no lock: everything runs on the main thread.
#pragma once

#include <functional>

#include "client/direct/rendezvous_link.h"

namespace quarn::client {

class ServerRendezvousLink : public RendezvousLink {
public:
    using Send = std::function<bool(const std::vector<uint8_t>&)>;
    static constexpr size_t kIdsPerFrame = 512;

    ServerRendezvousLink(std::string name, Send send);

    void set_mailboxes(const std::set<rendezvous::MailboxId>& boxes) override;
    bool post(const rendezvous::MailboxId& box, const std::vector<uint8_t>& blob) override;
    void pump() override;
    bool connected() const override { return welcomed_; }
    std::vector<Event> take_events() override;
    const std::string& name() const override { return name_; }

    void send_subs(const std::set<rendezvous::MailboxId>& ids, bool unsub);
    void on_frame(const std::vector<uint8_t>& frame);
    bool stopped() const { return stopped_; }

private:
    std::string name_;
    Send send_;
    std::set<rendezvous::MailboxId> mailboxes_;
    bool hello_sent_ = false;
    bool welcomed_ = false;
    bool stopped_ = false;
    std::vector<Event> events_;
};

}  // namespace quarn::client
