// One WebSocket relay (ws:// or wss://), reached again with a growing delay whenever the
// connection fails or ends. The owner's calls come from the main thread; the connection runs on
// a thread of its own and reports back under the client's lock.
#pragma once

#include <memory>

#include "client/direct/rendezvous_link.h"

namespace quarn::client {

class RendezvousClient : public RendezvousLink {
public:
    // The largest message accepted: a frame header and a full payload.
    static constexpr size_t kMaxMessage = 65553;
    // Untaken events kept; later deliveries are dropped, so a flooding relay cannot grow memory
    // while the main thread is held up.
    static constexpr size_t kMaxEvents = 1024;

    explicit RendezvousClient(std::string url);
    ~RendezvousClient() override;
    RendezvousClient(const RendezvousClient&) = delete;
    RendezvousClient& operator=(const RendezvousClient&) = delete;

    static bool available() { return true; }

    void set_mailboxes(const std::set<rendezvous::MailboxId>& boxes) override;
    bool post(const rendezvous::MailboxId& box, const std::vector<uint8_t>& blob) override;
    void pump() override;
    bool connected() const override;
    std::vector<Event> take_events() override;
    const std::string& name() const override { return url_; }

    struct Impl;

private:
    std::string url_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace quarn::client
