// The serverless core of Direct mode: the user's Direct identity and contacts, a peer-link set
// of its own, and the rendezvous links through which two contacts find each other. Every
// message between two contacts (presence, goodbye, WebRTC signalling) is sealed under their
// pair key and posted to one of their three daily mailboxes. Main thread only; it starts no
// thread of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/direct/contact_book.h"
#include "client/direct/direct_identity.h"
#include "client/direct/rendezvous_link.h"
#include "client/direct/sealed_message.h"
#include "client/p2p/p2p_links.h"

namespace quarn::client {

class DirectMode {
public:
    struct Config {
        std::string dir;
        std::vector<uint8_t> secret;
        std::vector<std::string> rendezvous;
        std::vector<std::string> stun;
        std::string name;
    };
    struct Line {
        std::unique_ptr<RendezvousLink> link;
        std::string status = "Connecting...";
        bool was_connected = false;
    };
    struct Peer {
        int64_t last_seen = 0;
        int64_t here_sent = 0;
        std::string seen_name;
        std::vector<uint8_t> key;
    };
    struct LinkInfo {
        std::string name;
        bool connected = false;
        std::string status;
    };
    using Kind = DirectMessageKind;

    static constexpr int64_t kOnlineMs = 150000;
    static constexpr int64_t kHereEveryMs = 60000;
    static constexpr size_t kMaxSeenName = 64;

    explicit DirectMode(Config config);
    ~DirectMode();
    DirectMode(const DirectMode&) = delete;
    DirectMode& operator=(const DirectMode&) = delete;

    void pump(int64_t now_ms);

    static uint32_t id_of(const std::string& fingerprint);
    static uint32_t peer_id(const std::string& fingerprint) { return id_of(fingerprint); }
    DirectContact* contact_of(uint32_t id);
    Peer& peer_state(const std::string& fingerprint);
    bool online(const std::string& fingerprint) const;
    std::string seen_name(const std::string& fingerprint) const;
    void connect(const std::string& fingerprint);
    std::vector<P2pLinks::Event> take_link_events();

    // Empty when the contact was stored; otherwise the text of the error toast to show. A
    // contact whose peer id is the user's own or another contact's is refused: it would take
    // over that side's peer link and mailboxes.
    std::string add_contact(const DirectContact& contact);
    // False when the contact was not in the book. A failed save leaves the change in memory and
    // puts the toast text in `save_error`.
    bool remove_contact(const std::string& fingerprint, std::string* save_error = nullptr);
    bool set_nickname(const std::string& fingerprint, const std::string& text);
    bool set_verified(const std::string& fingerprint, bool flag);
    void say_here(const std::string& fingerprint);

    void set_rendezvous(const std::vector<std::string>& urls);
    void add_link(std::unique_ptr<RendezvousLink> link);
    void remove_link(const std::string& name);
    std::vector<LinkInfo> rendezvous_links() const;
    std::string rendezvous_status() const;
    bool rendezvous_connected() const;
    void refresh_boxes(int64_t now_ms, bool force);

    void post(const std::string& fingerprint, Kind kind, const std::vector<uint8_t>& payload);
    void on_blob(const rendezvous::MailboxId& mailbox, const std::vector<uint8_t>& blob);

    // The link whose name is `name`, or null; the App hands the server's frames to its own.
    RendezvousLink* find_link(const std::string& name);

    Config config;
    bool ready = false;
    std::string error;
    DirectIdentity identity;
    ContactBook contacts;
    uint32_t self_id = 0;
    std::unique_ptr<P2pLinks> links;
    std::vector<Line> lines;
    std::unordered_map<std::string, Peer> peers;
    std::map<rendezvous::MailboxId, std::string> mailbox_owners;
    std::set<rendezvous::MailboxId> mailboxes;
    uint32_t day = 0;
    int64_t now = 0;
    SeenBlobs seen;

private:
    // Closes the link this side ends itself; its users hear of it as Closed, since the links
    // report no event for a close of their own.
    void close_link(uint32_t id);

    std::string own_fingerprint_;
    std::vector<P2pLinks::Event> closed_;
};

}  // namespace quarn::client
