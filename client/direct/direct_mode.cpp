/*
 * Runs the presence and signalling between contacts, with pump, called with the current time,
 * driving the regular work. It refreshes the mailboxes, lets the rendezvous lines deliver blobs to
 * on_blob, announces presence and posts the signals that the peer links produce. Outgoing messages
 * go through post, which seals them under the pair key kept in the peer's state; on_blob reverses
 * that and updates the same state. The constructor must succeed before pump does anything, which
 * `ready` records. Adding or removing a contact has to be followed by a forced mailbox refresh.
 */
#include "client/direct/direct_mode.h"

#include <cstdio>

#include "client/direct/contact_codes.h"
#include "client/direct/rendezvous_client.h"
#include "core/crypto.h"
#include "core/log.h"

namespace quarn::client {

namespace {

// Outside text in a log line: escaped and short, so a relay or contact cannot flood or forge lines.
std::string log_text(const std::string& text) {
    constexpr size_t kMax = 200;
    return log::printable(text.size() > kMax ? text.substr(0, kMax) + "..." : text);
}

uint32_t random_link_id() {
    uint32_t id = 0;
    while (id == 0) crypto::random_bytes(&id, sizeof id);
    return id;
}

}  // namespace

DirectMode::DirectMode(Config c) : config(std::move(c)) {
    // Each early return leaves `ready` false, `links` null and the reason in `error`. A wrong
    // secret or damaged file stops here, so the code below makes a new identity only when no file
    // was found and an existing one is not overwritten.
    int loaded = DirectIdentity::load(config.dir, config.secret, &identity);
    if (loaded == DirectIdentity::kWrongSecret) {
        error = "The Direct identity is locked with a different secret";
        return;
    }
    if (loaded == DirectIdentity::kDamaged) {
        error = "The Direct identity file is damaged";
        return;
    }
    if (loaded != DirectIdentity::kLoaded) {
        identity = DirectIdentity::generate();
        if (identity.sign_pub.size() != 32 || identity.dh_pub.size() != 32 ||
            !identity.save(config.dir, config.secret)) {
            error = "Could not make or save a Direct identity";
            return;
        }
    }
    if (!contacts.load(config.dir, config.secret)) {
        error = "The Direct contacts file can't be opened";
        return;
    }
    own_fingerprint_ = identity.fingerprint();
    self_id = id_of(own_fingerprint_);
    links = std::make_unique<P2pLinks>(self_id);
    for (const auto& contact : contacts.contacts)
        peer_state(DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub));
    ready = true;
    // Lines added here get an empty mailbox set. The first pump fills it, since `day` is still 0
    // and differs from the current day.
    set_rendezvous(config.rendezvous);
}

DirectMode::~DirectMode() {
    // Goodbyes go out first, while the lines still exist; after lines.clear() post would have
    // nothing to send through.
    if (ready && rendezvous_connected()) {
        for (const auto& contact : contacts.contacts)
            post(DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub), Kind::Bye, {});
    }
    lines.clear();
    links.reset();
}

uint32_t DirectMode::id_of(const std::string& fingerprint) { return direct_peer_id(fingerprint); }

DirectContact* DirectMode::contact_of(uint32_t id) {
    for (auto& contact : contacts.contacts)
        if (id_of(DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub)) == id) return &contact;
    return nullptr;
}

DirectMode::Peer& DirectMode::peer_state(const std::string& fingerprint) {
    // Creates the entry when absent, and tries the key again on later calls while it is empty, as
    // for a fingerprint not in the contacts. Inserting into an unordered_map keeps references to
    // other entries valid, so on_blob can hold one while say_here calls this; erasing the entry
    // ends it.
    Peer& peer = peers[fingerprint];
    if (peer.key.empty()) {
        if (const DirectContact* contact = contacts.find(fingerprint)) peer.key = direct_pair_secret(identity, *contact);
    }
    return peer;
}

bool DirectMode::online(const std::string& fingerprint) const {
    auto it = peers.find(fingerprint);
    // 0 means not heard from, or gone after a Bye. With a Here about each 60000 ms, two may be
    // lost before the contact turns offline: 149999 ms of silence is online, 150000 is not.
    return it != peers.end() && it->second.last_seen != 0 && now - it->second.last_seen < kOnlineMs;
}

std::string DirectMode::seen_name(const std::string& fingerprint) const {
    auto it = peers.find(fingerprint);
    return it == peers.end() ? std::string() : it->second.seen_name;
}

void DirectMode::connect(const std::string& fingerprint) {
    if (!ready || !links || !contacts.find(fingerprint)) return;
    links->connect(id_of(fingerprint), 0, random_link_id(), config.stun);
}

std::vector<P2pLinks::Event> DirectMode::take_link_events() {
    if (!links) return {};
    std::vector<P2pLinks::Event> out = links->take_events();
    for (P2pLinks::Event& e : closed_) out.push_back(std::move(e));
    closed_.clear();
    return out;
}

void DirectMode::close_link(uint32_t id) {
    if (!links || links->state(id) == P2pLinks::NoLink) return;
    links->close(id);
    P2pLinks::Event e;
    e.kind = P2pLinks::Event::Closed;
    e.user = id;
    closed_.push_back(std::move(e));
}

std::string DirectMode::add_contact(const DirectContact& contact) {
    if (!ready) return "Direct mode is not running";
    const std::string fp = DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub);
    if (fp == own_fingerprint_) return "That is your own contact code";
    const uint32_t id = id_of(fp);
    // The fingerprints differ here, since equal ones returned above; only the peer ids taken from
    // their first 8 digits match.
    if (id == self_id) return "This contact's code clashes with your own; it was not added";
    for (const auto& other : contacts.contacts) {
        const std::string other_fp = DirectIdentity::fingerprint_of(other.sign_pub, other.dh_pub);
        if (other_fp != fp && id_of(other_fp) == id)
            return "This contact's code clashes with another contact's; it was not added";
    }
    DirectContact copy = contact;
    if (copy.added_ms == 0) copy.added_ms = static_cast<uint64_t>(now);
    contacts.add(copy);
    const bool saved = contacts.save();
    // Drops a key derived earlier so peer_state derives it from the contact as now stored. The
    // refresh is forced because the day may not have changed: without it the new contact's
    // mailboxes would stay unwatched until the next UTC day.
    peers[fp].key.clear();
    peer_state(fp);
    refresh_boxes(now, true);
    if (rendezvous_connected()) say_here(fp);
    return saved ? std::string() : "The contact was added but the contacts file could not be saved";
}

bool DirectMode::remove_contact(const std::string& fingerprint, std::string* save_error) {
    // The book goes first: refresh_boxes walks it and calls peer_state, which would otherwise
    // bring back the erased peer and its mailboxes.
    if (!contacts.remove(fingerprint)) return false;
    if (!contacts.save() && save_error) *save_error = "The contact was removed but the contacts file could not be saved";
    close_link(id_of(fingerprint));
    peers.erase(fingerprint);
    refresh_boxes(now, true);
    return true;
}

bool DirectMode::set_nickname(const std::string& fingerprint, const std::string& text) {
    DirectContact* contact = contacts.find(fingerprint);
    if (!contact) return false;
    contact->nickname = text;
    return contacts.save();
}

bool DirectMode::set_verified(const std::string& fingerprint, bool flag) {
    DirectContact* contact = contacts.find(fingerprint);
    if (!contact) return false;
    contact->verified = flag;
    return contacts.save();
}

void DirectMode::say_here(const std::string& fingerprint) {
    post(fingerprint, Kind::Here, here_payload(config.name));
    peer_state(fingerprint).here_sent = now;
}

void DirectMode::set_rendezvous(const std::vector<std::string>& urls) {
    // Walks backwards, so an erase shifts only lines already checked. Lines of another link type
    // are kept whatever the list says, and a client still wanted keeps its connection and status.
    for (size_t i = lines.size(); i-- > 0;) {
        if (!dynamic_cast<RendezvousClient*>(lines[i].link.get())) continue;
        bool wanted = false;
        for (const auto& url : urls) wanted = wanted || url == lines[i].link->name();
        if (!wanted) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const auto& url : urls) {
        if (url.empty() || find_link(url)) continue;
        add_link(std::make_unique<RendezvousClient>(url));
    }
}

void DirectMode::add_link(std::unique_ptr<RendezvousLink> link) {
    if (!link || find_link(link->name())) return;
    // Mailboxes are set before the line joins, as refresh_boxes hands them out only on a new day
    // or when forced.
    link->set_mailboxes(mailboxes);
    Line line;
    line.link = std::move(link);
    lines.push_back(std::move(line));
}

void DirectMode::remove_link(const std::string& name) {
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it->link->name() == name) {
            lines.erase(it);
            return;
        }
    }
}

RendezvousLink* DirectMode::find_link(const std::string& name) {
    for (auto& line : lines)
        if (line.link->name() == name) return line.link.get();
    return nullptr;
}

std::vector<DirectMode::LinkInfo> DirectMode::rendezvous_links() const {
    std::vector<LinkInfo> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back({line.link->name(), line.link->connected(), line.status});
    return out;
}

std::string DirectMode::rendezvous_status() const {
    if (lines.empty()) return "No rendezvous set";
    if (lines.size() == 1) return lines.front().status;
    // With three lines and two up this gives "Connected (2 of 3)".
    size_t up = 0;
    for (const auto& line : lines) up += line.link->connected() ? 1 : 0;
    const std::string n = std::to_string(lines.size());
    if (up == lines.size()) return "Connected";
    if (up > 0) return "Connected (" + std::to_string(up) + " of " + n + ")";
    return "Can't reach any of " + n + " rendezvous";
}

bool DirectMode::rendezvous_connected() const {
    for (const auto& line : lines)
        if (line.link->connected()) return true;
    return false;
}

void DirectMode::refresh_boxes(int64_t now_ms, bool force) {
    const uint32_t d = rendezvous::utc_day(now_ms);
    if (!force && d == day) return;
    day = d;
    mailbox_owners.clear();
    std::set<rendezvous::MailboxId> next;
    for (const auto& contact : contacts.contacts) {
        const std::string fp = DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub);
        const Peer& peer = peer_state(fp);
        if (peer.key.empty()) continue;
        // A sender uses the box of its own current day. Watching three, such as 19999, 20000 and
        // 20001 on day 20000, catches a message posted just before midnight and a contact whose
        // clock is one day number off.
        for (uint32_t n : {d - 1, d, d + 1}) {
            const rendezvous::MailboxId m = rendezvous::mailbox_id(peer.key, n);
            mailbox_owners[m] = fp;
            next.insert(m);
        }
    }
    mailboxes = std::move(next);
    for (auto& line : lines) line.link->set_mailboxes(mailboxes);
}

void DirectMode::pump(int64_t now_ms) {
    if (!ready) return;
    // Set before other work, because online, post and say_here read `now` instead of taking a
    // time.
    now = now_ms;
    refresh_boxes(now, false);

    bool became_connected = false;
    // An event handler may post, which reads the lines; index, not iterators, in case one is added.
    for (size_t i = 0; i < lines.size(); ++i) {
        // Refers to the link object, owned by a unique_ptr, so it stays valid if `lines` grows and
        // moves its elements.
        RendezvousLink& link = *lines[i].link;
        link.pump();
        for (auto& event : link.take_events()) {
            switch (event.kind) {
            case RendezvousLink::Event::Blob: on_blob(event.mailbox, event.data); break;
            case RendezvousLink::Event::Connected: lines[i].status = "Connected"; break;
            case RendezvousLink::Event::Error:
                lines[i].status = event.text.empty() ? "Reconnecting..." : "Can't reach it: " + event.text;
                break;
            case RendezvousLink::Event::Notice:
                std::fprintf(stderr, "[Direct] %s: %s\n", log_text(link.name()).c_str(), log_text(event.text).c_str());
                break;
            default: break;
            }
        }
        const bool c = link.connected();
        // The WebSocket road reports no Connected event, so a line that comes up says so itself.
        if (c && !lines[i].was_connected) {
            became_connected = true;
            lines[i].status = "Connected";
        }
        lines[i].was_connected = c;
    }

    if (rendezvous_connected()) {
        for (size_t i = 0; i < contacts.contacts.size(); ++i) {
            const auto& contact = contacts.contacts[i];
            const std::string fp = DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub);
            // One line coming up announces to all contacts at once. Otherwise a contact is due
            // from 60000 ms after the last Here: 59999 fails the test, 60000 passes.
            if (became_connected || now - peer_state(fp).here_sent > kHereEveryMs - 1) say_here(fp);
        }
    }

    for (auto& signal : links->take_signals()) {
        const DirectContact* contact = contact_of(signal.user);
        if (!contact) continue;
        post(DirectIdentity::fingerprint_of(contact->sign_pub, contact->dh_pub), Kind::Signal,
             signal_payload(signal.link_id, signal.payload));
    }
}

void DirectMode::post(const std::string& fingerprint, Kind kind, const std::vector<uint8_t>& payload) {
    const Peer& peer = peer_state(fingerprint);
    if (peer.key.empty()) return;
    // The box for today, of the three the other side watches. The same blob goes to each connected
    // line, so a contact on two of them may get it twice; on_blob drops the second. With no line
    // connected the message is not queued.
    const rendezvous::MailboxId mailbox = rendezvous::mailbox_id(peer.key, rendezvous::utc_day(now));
    const std::vector<uint8_t> blob = seal_direct_message(peer.key, mailbox, own_fingerprint_, kind, payload);
    if (blob.empty()) return;
    for (auto& line : lines)
        if (line.link->connected()) line.link->post(mailbox, blob);
}

void DirectMode::on_blob(const rendezvous::MailboxId& mailbox, const std::vector<uint8_t>& blob) {
    if (!ready) return;
    auto owner_it = mailbox_owners.find(mailbox);
    if (owner_it == mailbox_owners.end()) return;
    if (!seen.first_sight(mailbox, blob)) return;
    const std::string owner = owner_it->second;
    Peer& peer = peer_state(owner);
    auto plain = open_direct_message(peer.key, mailbox, owner, blob);
    if (!plain) return;
    DirectMessage message;
    if (!parse_direct_message(*plain, &message)) return;
    switch (message.kind) {
    case static_cast<uint8_t>(Kind::Bye):
        // Makes online false at once, without the 150000 ms wait.
        peer.last_seen = 0;
        close_link(id_of(owner));
        break;
    case static_cast<uint8_t>(Kind::Signal):
        peer.last_seen = now;
        links->on_signal(id_of(owner), 0, message.link_id, message.signal, config.stun);
        break;
    case static_cast<uint8_t>(Kind::Here): {
        // Read before last_seen changes, or the test below would find the contact online each
        // time. Answering only a contact that was offline ends the exchange: A's Here makes B
        // answer, A answers once if B was offline to it, and B, now seeing A online, stays silent.
        const bool was_online = online(owner);
        peer.seen_name = message.name;
        peer.last_seen = now;
        if (!was_online) say_here(owner);
        break;
    }
    default: break;
    }
}

}  // namespace quarn::client
