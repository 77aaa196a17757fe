/*
 * Keeps at most one peer connection per user and hides the rtc library behind polled queues. The
 * owner calls connect, on_signal, send and close, and regularly collects take_signals, to pass on
 * to peers, and take_events. Library callbacks reach the same state through weak pointers, under
 * one mutex, and act only while the user's link still has the link id they were created for.
 * Ending a link therefore means first taking it out of the map under the mutex and then closing it
 * unlocked. Packets for a label with a sink skip the event queue and go straight to the sink.
 */
#include "client/p2p/p2p_links.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/binary_io.h"
#include "rtc/rtc.h"

namespace quarn::client {

namespace {

P2pTestSettings g_test_settings;
// Settings are written only inside this call_once, so readers that come through p2p_test_settings
// need no lock, and changing the environment afterwards has no effect.
std::once_flag g_setup_once;

void setup_once() {
    std::call_once(g_setup_once, [] {
        rtc::InitLogger(rtc::log_level_from_text(std::getenv("JEV_P2P_LOG")));
        // An unset variable leaves the default in place. Relay-only turns on for exactly "1"; any
        // other text, "true" included, turns it off.
        if (const char* bind = std::getenv("JEV_P2P_BIND_ADDRESS")) g_test_settings.bind_address = bind;
        if (const char* relay = std::getenv("JEV_P2P_RELAY_ONLY"))
            g_test_settings.relay_only = std::strcmp(relay, "1") == 0;
    });
}

using ChannelPtr = std::shared_ptr<rtc::DataChannel>;
using PcPtr = std::shared_ptr<rtc::PeerConnection>;

// A channel's identity across its callbacks, which must not hold the channel itself.
uintptr_t identity(const ChannelPtr& ch) { return reinterpret_cast<uintptr_t>(ch->state().get()); }

// Whether the connection's chosen pair goes through a relay at either end.
bool pair_relayed(const rtc::PeerConnection& pc) {
    rtc::Candidate local("", ""), remote("", "");
    // With no pair chosen yet the answer is false, so false can also mean "not known yet".
    if (!pc.getSelectedCandidatePair(&local, &remote)) return false;
    return local.type() == rtc::Candidate::Type::Relayed || remote.type() == rtc::Candidate::Type::Relayed;
}

// A steady clock keeps the offer gate working when the system time is changed.
int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

P2pLinks::Event make_event(int32_t kind, uint32_t user, std::string label = {}) {
    P2pLinks::Event e;
    e.kind = kind;
    e.user = user;
    e.label = std::move(label);
    return e;
}

}  // namespace

// The state that callbacks may reach. It sits apart from P2pLinks so that callbacks can hold it
// weakly: once the owner is gone, lock() returns null and a late callback does nothing. A strong
// pointer would form a cycle, since the links in here own the connections that own the callbacks.
struct P2pLinks::Shared {
    struct Channel {
        ChannelPtr ch;
        bool announced = false;  // ChannelOpen queued for this channel
    };
    // One attempt at a connection. A Failed or Closed link stays in the map, so state() can still
    // report how it ended, until close, connect, a bye or a new offer takes it out.
    struct Link {
        uint64_t conversation = 0;
        uint32_t link_id = 0;
        bool offerer = false;
        uint32_t state = Connecting;
        bool via_relay = false;
        PcPtr pc;
        std::unordered_map<std::string, Channel> channels;
        // Grows in deliver and returns to zero in take_events, so it measures what the owner has
        // not collected yet. Messages handed to a sink are not counted.
        size_t queued_bytes = 0;  // message bytes of this link in `events`
        // Channels of ours that reported open before they were stored.
        std::unordered_set<uintptr_t> opened_early;
    };

    // A friend's offers that start links, as a token bucket: `ready_at` moves on one interval
    // per link, and an offer is taken while it is at most kOfferBurst - 1 intervals ahead.
    struct OfferGate {
        int64_t ready_at = 0;
        bool dropping = false;  // the drop of this burst is logged
    };

    explicit Shared(uint32_t id) : self_id(id) {}

    const uint32_t self_id;
    mutable std::mutex mutex;
    std::unordered_map<uint32_t, Link> links;
    std::vector<OutSignal> signals;
    std::vector<Event> events;
    // Shared pointers, so that deliver can copy one under the lock and run it unlocked while
    // set_packet_sink replaces it.
    std::unordered_map<std::string, std::shared_ptr<PacketSink>> sinks;
    size_t queue_cap = kMaxQueuedBytesPerLink;
    // Kept apart from the links so that closing a link does not give its user a fresh burst.
    std::unordered_map<uint32_t, OfferGate> offer_gates;
    std::function<int64_t()> clock = steady_ms;

    // Under the mutex: whether an offer from `user` may start a link now. `first_drop` tells
    // the first offer dropped in a burst, which alone is logged.
    bool admit_offer(uint32_t user, bool& first_drop) {
        // With a burst of 3 and an interval of 1000 ms, say, offers at time 0 find `ready` at 0,
        // 1000 and 2000 and are taken, each moving it on by 1000. A fourth finds 3000, which is
        // over 2000, and is dropped. At time 1000 the lead is back to 2000 and one more is taken.
        OfferGate& g = offer_gates[user];
        const int64_t now = clock();
        // Taking the later of the two stops idle time from adding up: after a long pause a user
        // gets one full burst, not more.
        const int64_t ready = std::max(g.ready_at, now);
        if (ready - now > (kOfferBurst - 1) * kNewLinkIntervalMs) {
            first_drop = !g.dropping;
            // A drop leaves ready_at alone, so repeated offers do not lengthen the wait.
            g.dropping = true;
            return false;
        }
        g.ready_at = ready + kNewLinkIntervalMs;
        g.dropping = false;
        return true;
    }

    // Under the mutex: the user's link when it is still the attempt `link_id`.
    Link* current(uint32_t user, uint32_t link_id) {
        // Callbacks of an earlier attempt can arrive after a new one has started. The link id is
        // all that tells them apart, so connect needs an id that differs from the user's previous
        // one.
        auto it = links.find(user);
        return it != links.end() && it->second.link_id == link_id ? &it->second : nullptr;
    }
    const Link* find(uint32_t user) const {
        auto it = links.find(user);
        return it != links.end() ? &it->second : nullptr;
    }

    // Under the mutex: takes the link out, queueing a bye when the peer may still hold it.
    bool take_link(uint32_t user, Link& out) {
        auto it = links.find(user);
        if (it == links.end()) return false;
        // After this no callback finds the link, so closing it on this side queues no Closed or
        // ChannelClosed event. The caller must still pass `out` to shut, outside the lock.
        out = std::move(it->second);
        links.erase(it);
        if (out.state == Connecting || out.state == Connected)
            signals.push_back(OutSignal{user, out.conversation, out.link_id, {uint8_t(Bye)}});
        return true;
    }
};

// Closing may call back: never with the mutex held.
static void shut(P2pLinks::Shared::Link& link) {
    // Each close has its own try, so one that throws does not keep the remaining channels or the
    // connection from being closed.
    for (auto& [label, c] : link.channels) {
        try {
            if (c.ch) c.ch->close();
        } catch (...) {
        }
    }
    try {
        if (link.pc) link.pc->close();
    } catch (...) {
    }
    link.channels.clear();
    link.pc.reset();
}

// Under the mutex: stores a channel this side created. One that opened before its open
// callback was installed is announced here, once.
static void store_own_channel(P2pLinks::Shared& s, P2pLinks::Shared::Link& link, uint32_t user,
                              const std::string& label, ChannelPtr ch, ChannelPtr& replaced) {
    // The open callback may have run between wire_channel and here. It found no stored channel,
    // left the id in opened_early and queued ChannelOpen itself, so erasing that id means the
    // event is already out. Otherwise an open channel is announced here, and `announced` makes a
    // later callback return without a second event.
    auto& slot = link.channels[label];
    // Handed back to the caller, which declares `replaced` before its lock guard, so that the old
    // channel is released after the mutex is unlocked.
    replaced = std::move(slot.ch);
    slot.announced = link.opened_early.erase(identity(ch)) > 0;
    if (!slot.announced && ch->isOpen()) {
        slot.announced = true;
        s.events.push_back(make_event(P2pLinks::Event::ChannelOpen, user, label));
    }
    slot.ch = std::move(ch);
}

// The static helpers take Shared explicitly, not the Impl, because callbacks that outlive the
// P2pLinks object use them.
struct P2pLinks::Impl {
    std::shared_ptr<Shared> shared;

    static void wire_channel(const std::weak_ptr<Shared>& weak, uint32_t user, uint32_t link_id,
                             const ChannelPtr& channel);
    static PcPtr make_pc(const std::shared_ptr<Shared>& shared, uint32_t user, uint64_t conversation, uint32_t link_id,
                         const std::vector<std::string>& ice_servers);
    static void deliver(const std::weak_ptr<Shared>& weak, uint32_t user, uint32_t link_id, const std::string& label,
                        const uint8_t* data, size_t size, bool binary);

    // Copied under the lock, used after it.
    ChannelPtr channel(uint32_t user, const std::string& label) const {
        // The returned pointer keeps the channel object alive even if the link is taken out before
        // the caller uses it.
        std::lock_guard lock(shared->mutex);
        const Shared::Link* link = shared->find(user);
        if (!link) return nullptr;
        auto it = link->channels.find(label);
        return it != link->channels.end() ? it->second.ch : nullptr;
    }
};

// Runs inside the library's message callback. It first looks for a sink, and failing that queues
// an event. The two steps lock separately, so the link is checked again before queueing.
void P2pLinks::Impl::deliver(const std::weak_ptr<Shared>& weak, uint32_t user, uint32_t link_id,
                             const std::string& label, const uint8_t* data, size_t size, bool binary) {
    auto s = weak.lock();
    if (!s) return;
    std::shared_ptr<PacketSink> sink;
    {
        std::lock_guard lock(s->mutex);
        if (!s->current(user, link_id)) return;
        auto it = s->sinks.find(label);
        if (it != s->sinks.end()) sink = it->second;
    }
    // The sink runs without the mutex, so it may call back into P2pLinks. Text sent on a label
    // that has a sink is dropped, never queued.
    if (sink) {
        if (binary && *sink) (*sink)(user, data, size);
        return;
    }
    // The bytes are copied before the second lock is taken, so a large message does not hold up
    // other threads.
    Event e = make_event(Event::Message, user, label);
    e.data.assign(data, data + size);
    e.binary = binary;
    Shared::Link cut;
    bool cut_off = false;
    {
        std::lock_guard lock(s->mutex);
        Shared::Link* link = s->current(user, link_id);
        if (!link) return;
        // A message that exactly fills the cap still fits: with a cap of 100 and 90 bytes waiting,
        // 10 more are queued, while 20 more end the link. Events queued earlier stay readable,
        // followed by the Failed event.
        if (link->queued_bytes + size > s->queue_cap) {
            // Taking the link queues a bye for the peer and makes further messages of this link
            // fail the check above, so the cut is reported once.
            cut_off = s->take_link(user, cut);
            Event failed = make_event(Event::Failed, user);
            failed.text = "The peer sent more than could be held";
            s->events.push_back(std::move(failed));
        } else {
            link->queued_bytes += size;
            s->events.push_back(std::move(e));
        }
    }
    if (cut_off) {
        std::fprintf(stderr, "[P2P] Link to user %u cut off: more than %zu bytes waiting unread\n", user, s->queue_cap);
        shut(cut);
    }
}

// Must be called before the channel is stored, and without the mutex held. The callbacks capture
// the label and an id, not the channel, because a channel owning a callback that owns the channel
// would never be freed.
void P2pLinks::Impl::wire_channel(const std::weak_ptr<Shared>& weak, uint32_t user, uint32_t link_id,
                                  const ChannelPtr& channel) {
    const std::string label = channel->label();
    const uintptr_t id = identity(channel);
    channel->onOpen([weak, user, link_id, label, id] {
        auto s = weak.lock();
        if (!s) return;
        std::lock_guard lock(s->mutex);
        Shared::Link* link = s->current(user, link_id);
        if (!link) return;
        auto it = link->channels.find(label);
        if (it != link->channels.end() && identity(it->second.ch) == id) {
            if (it->second.announced) return;
            it->second.announced = true;
        } else {
            // Not stored yet: the mark tells store_own_channel that the event below has already
            // been queued.
            link->opened_early.insert(id);
        }
        s->events.push_back(make_event(Event::ChannelOpen, user, label));
    });
    channel->onClosed([weak, user, link_id, label, id] {
        auto s = weak.lock();
        if (!s) return;
        ChannelPtr gone;  // released after unlocking
        std::lock_guard lock(s->mutex);
        Shared::Link* link = s->current(user, link_id);
        if (!link) return;
        auto it = link->channels.find(label);
        if (it != link->channels.end()) {
            // A newer channel of that label (one replacing a channel that never opened) stays.
            if (identity(it->second.ch) != id) return;
            gone = std::move(it->second.ch);
            link->channels.erase(it);
        }
        s->events.push_back(make_event(Event::ChannelClosed, user, label));
    });
    channel->onMessage(
        [weak, user, link_id, label](rtc::binary b) {
            deliver(weak, user, link_id, label, reinterpret_cast<const uint8_t*>(b.data()), b.size(), true);
        },
        [weak, user, link_id, label](std::string t) {
            deliver(weak, user, link_id, label, reinterpret_cast<const uint8_t*>(t.data()), t.size(), false);
        });
}

// Builds a connection whose callbacks turn descriptions, candidates and state changes into queued
// signals and events. The link must already be in the map under `link_id`, or whatever the
// callbacks produce is discarded.
PcPtr P2pLinks::Impl::make_pc(const std::shared_ptr<Shared>& shared, uint32_t user, uint64_t conversation,
                              uint32_t link_id, const std::vector<std::string>& ice_servers) {
    rtc::Configuration config;
    config.portRangeBegin = 1024;
    config.portRangeEnd = 65535;
    for (const auto& url : ice_servers) {
        try {
            config.iceServers.emplace_back(url);
        } catch (...) {
            // A server the library cannot use is skipped; the others may still work.
        }
    }
    const P2pTestSettings& test = p2p_test_settings();
    config.bindAddress = test.bind_address;
    // Only a side with a relay of its own is held to it: the answering side has none, and its
    // host candidates are what the offerer's relay reaches.
    const bool has_turn = std::any_of(config.iceServers.begin(), config.iceServers.end(),
                                      [](const rtc::IceServer& s) { return s.type == rtc::IceServer::Type::Turn; });
    if (test.relay_only && has_turn) config.iceTransportPolicy = rtc::TransportPolicy::Relay;

    auto pc = std::make_shared<rtc::PeerConnection>(config);
    std::weak_ptr<Shared> weak = shared;
    // Weak, because the connection owns the callback that uses it.
    std::weak_ptr<rtc::PeerConnection> weak_pc = pc;

    auto queue_signal = [weak, user, conversation, link_id](std::vector<uint8_t> payload) {
        auto s = weak.lock();
        if (!s) return;
        std::lock_guard lock(s->mutex);
        if (s->current(user, link_id)) s->signals.push_back(OutSignal{user, conversation, link_id, std::move(payload)});
    };
    pc->onLocalDescription([queue_signal](rtc::Description d) {
        // Kind byte, then two strings: type and SDP here, candidate and mid below. on_signal reads
        // them back in this order, so both ends must change together.
        BinaryWriter w;
        w.write_u8(Sdp);
        w.write_string(d.typeString());
        w.write_string(std::string(d));
        queue_signal(std::move(w.buffer));
    });
    pc->onLocalCandidate([queue_signal](rtc::Candidate c) {
        BinaryWriter w;
        w.write_u8(IceCandidate);
        w.write_string(std::string(c));
        w.write_string(c.mid());
        queue_signal(std::move(w.buffer));
    });
    pc->onStateChange([weak, weak_pc, user, link_id](rtc::PeerConnection::State st) {
        // The pair is looked up before the mutex is taken, so the library call does not run under
        // it.
        bool relay = false;
        if (st == rtc::PeerConnection::State::Connected) {
            if (auto p = weak_pc.lock()) relay = pair_relayed(*p);
        }
        auto s = weak.lock();
        if (!s) return;
        std::lock_guard lock(s->mutex);
        Shared::Link* link = s->current(user, link_id);
        if (!link) return;
        switch (st) {
        case rtc::PeerConnection::State::Connected: {
            link->state = Connected;
            link->via_relay = relay;
            Event e = make_event(Event::Connected, user);
            e.text = relay ? "relay" : "direct";
            s->events.push_back(std::move(e));
            break;
        }
        case rtc::PeerConnection::State::Failed:
            link->state = Failed;
            s->events.push_back(make_event(Event::Failed, user));
            break;
        case rtc::PeerConnection::State::Closed:
            // A failed connection also closes later. Keeping Failed preserves the cause and
            // reports the end once.
            if (link->state == Failed) break;
            link->state = Closed;
            s->events.push_back(make_event(Event::Closed, user));
            break;
        default:
            break;
        }
    });
    pc->onDataChannel([weak, user, link_id](ChannelPtr ch) {
        wire_channel(weak, user, link_id, ch);
        auto s = weak.lock();
        if (!s) return;
        ChannelPtr replaced;
        std::lock_guard lock(s->mutex);
        Shared::Link* link = s->current(user, link_id);
        if (!link) return;
        auto& slot = link->channels[ch->label()];
        replaced = std::move(slot.ch);
        slot.ch = ch;
        slot.announced = ch->isOpen();
        if (slot.announced) s->events.push_back(make_event(Event::ChannelOpen, user, ch->label()));
    });
    return pc;
}

const P2pTestSettings& p2p_test_settings() {
    setup_once();
    return g_test_settings;
}

bool P2pLinks::available() { return true; }

P2pLinks::P2pLinks(uint32_t self_id) : impl_(std::make_unique<Impl>()) {
    setup_once();
    impl_->shared = std::make_shared<Shared>(self_id);
}

// Byes queued here vanish with the object. To let peers know, the owner calls close_all and sends
// what take_signals returns before destroying it.
P2pLinks::~P2pLinks() { close_all(); }

// Does nothing while a link to the user is connecting or connected, whatever its id. Otherwise it
// clears the old link, stores a fresh one and opens "ctl", the offerer's first channel. Failure is
// reported as a Failed event carrying the library's text, not to the caller.
void P2pLinks::connect(uint32_t user, uint64_t conversation, uint32_t link_id,
                       const std::vector<std::string>& ice_servers) {
    auto& s = impl_->shared;
    {
        std::lock_guard lock(s->mutex);
        const Shared::Link* link = s->find(user);
        if (link && (link->state == Connecting || link->state == Connected)) return;
    }
    close(user);
    {
        std::lock_guard lock(s->mutex);
        Shared::Link fresh;
        fresh.conversation = conversation;
        fresh.link_id = link_id;
        fresh.offerer = true;
        // Stored before the connection exists, so that its first callbacks already find a current
        // link.
        s->links[user] = std::move(fresh);
    }
    try {
        PcPtr pc = Impl::make_pc(s, user, conversation, link_id, ice_servers);
        {
            std::lock_guard lock(s->mutex);
            Shared::Link* link = s->current(user, link_id);
            if (!link) return;  // replaced meanwhile; `pc` closes as it goes
            // Stored before the channel is created, so that a close from here on finds the
            // connection to shut.
            link->pc = pc;
        }
        ChannelPtr ctl = pc->createDataChannel("ctl");
        Impl::wire_channel(s, user, link_id, ctl);
        ChannelPtr replaced;
        std::lock_guard lock(s->mutex);
        if (Shared::Link* link = s->current(user, link_id)) store_own_channel(*s, *link, user, "ctl", ctl, replaced);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[P2P] Could not start a link: %s\n", e.what());
        std::lock_guard lock(s->mutex);
        if (Shared::Link* link = s->current(user, link_id)) {
            link->state = Failed;
            Event ev = make_event(Event::Failed, user);
            ev.text = e.what();
            s->events.push_back(std::move(ev));
        }
    }
}

// Handles one payload from a peer's take_signals. An empty, truncated or unknown payload is
// ignored, and a library exception is logged here and goes no further.
void P2pLinks::on_signal(uint32_t from, uint64_t conversation, uint32_t link_id, const std::vector<uint8_t>& payload,
                         const std::vector<std::string>& ice_servers) {
    if (payload.empty()) return;
    auto& s = impl_->shared;
    BinaryReader r(payload);
    const uint8_t kind = r.read_u8();
    std::string first, second;
    if (kind == Sdp || kind == IceCandidate) {
        first = r.read_string();
        second = r.read_string();
        if (r.failed) return;
    }
    try {
        if (kind == Sdp && first == "offer") {
            bool reuse = false;
            bool dropped = false, first_drop = false;
            {
                std::lock_guard lock(s->mutex);
                // Three cases. The same link id means a further offer for this link, which reuses
                // the connection. In a glare with self 7 and sender 5, 7 ignores the offer, while
                // 5, seeing an offer from 7, drops its own link and answers. Anything else would
                // start a new link and has to pass the gate; only these offers use up its burst.
                const Shared::Link* link = s->find(from);
                if (link && link->link_id == link_id) {
                    reuse = true;
                } else if (link && link->offerer && link->state == Connecting && from < s->self_id) {
                    return;  // glare: the higher id's offer wins, and that is ours
                } else {
                    dropped = !s->admit_offer(from, first_drop);
                }
            }
            if (dropped) {
                if (first_drop)
                    std::fprintf(stderr,
                                 "[P2P] Offers from user %u come faster than one link every %lld ms: dropping "
                                 "them for now\n",
                                 from, static_cast<long long>(kNewLinkIntervalMs));
                return;
            }
            if (!reuse) {
                // Queues a bye for the old link if it was still live; the bye carries the old link
                // id, so it cannot touch the new link.
                close(from);
                std::lock_guard lock(s->mutex);
                Shared::Link fresh;
                fresh.conversation = conversation;
                fresh.link_id = link_id;
                fresh.offerer = false;
                s->links[from] = std::move(fresh);
            }
            PcPtr pc;
            {
                std::lock_guard lock(s->mutex);
                if (Shared::Link* link = s->current(from, link_id)) pc = link->pc;
            }
            // Null for a link just stored. A further offer for a live link finds the connection
            // there and keeps its channels.
            if (!pc) {
                pc = Impl::make_pc(s, from, conversation, link_id, ice_servers);
                std::lock_guard lock(s->mutex);
                if (Shared::Link* link = s->current(from, link_id)) link->pc = pc;
            }
            // Given an offer, the library prepares the answer itself, and onLocalDescription
            // queues it.
            pc->setRemoteDescription(rtc::Description(second, first));
        } else if (kind == Sdp || kind == IceCandidate) {
            PcPtr pc;
            {
                // An answer or candidate counts only for the current attempt; one for an earlier
                // link id is dropped.
                std::lock_guard lock(s->mutex);
                Shared::Link* link = s->current(from, link_id);
                if (!link || !link->pc) return;
                pc = link->pc;
            }
            if (kind == Sdp)
                pc->setRemoteDescription(rtc::Description(second, first));
            else
                pc->addRemoteCandidate(rtc::Candidate(first, second));
        } else if (kind == Bye) {
            // Checked and taken under one lock: the connection's own close may report at the
            // same time, and the peer learns of the end once.
            Shared::Link link;
            {
                std::lock_guard lock(s->mutex);
                Shared::Link* current = s->current(from, link_id);
                if (!current) return;
                const bool reported = current->state == Closed;
                // This can queue a bye in return. The exchange ends there, as a bye whose link id
                // is no longer current is ignored.
                s->take_link(from, link);
                if (!reported) s->events.push_back(make_event(Event::Closed, from));
            }
            shut(link);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[P2P] Bad signal from user %u: %s\n", from, e.what());
    }
}

// Safe to repeat: without a link it returns at once. The caller gets no event for a link it closes
// itself.
void P2pLinks::close(uint32_t user) {
    Shared::Link link;
    {
        std::lock_guard lock(impl_->shared->mutex);
        if (!impl_->shared->take_link(user, link)) return;
    }
    shut(link);
}

void P2pLinks::close_all() {
    // The ids are copied first because close takes the mutex itself and erases from the map being
    // walked.
    std::vector<uint32_t> users;
    {
        std::lock_guard lock(impl_->shared->mutex);
        for (const auto& [user, link] : impl_->shared->links) users.push_back(user);
    }
    for (uint32_t user : users) close(user);
}

std::vector<P2pLinks::OutSignal> P2pLinks::take_signals() {
    std::vector<OutSignal> out;
    std::lock_guard lock(impl_->shared->mutex);
    out.swap(impl_->shared->signals);
    return out;
}

std::vector<P2pLinks::Event> P2pLinks::take_events() {
    std::vector<Event> out;
    std::lock_guard lock(impl_->shared->mutex);
    out.swap(impl_->shared->events);
    // The whole queue was just taken, so every link's count starts again from zero under the same
    // lock.
    for (auto& [user, link] : impl_->shared->links) link.queued_bytes = 0;
    return out;
}

uint32_t P2pLinks::state(uint32_t user) const {
    std::lock_guard lock(impl_->shared->mutex);
    const Shared::Link* link = impl_->shared->find(user);
    return link ? link->state : NoLink;
}

bool P2pLinks::via_relay(uint32_t user) const {
    PcPtr pc;
    {
        std::lock_guard lock(impl_->shared->mutex);
        const Shared::Link* link = impl_->shared->find(user);
        // An ended link answers with what was known when it connected; no link gives false.
        if (!link || link->state != Connected) return link && link->via_relay;
        if (link->via_relay) return true;
        pc = link->pc;
    }
    // The answering side may have met the peer's relay before its candidate was signalled;
    // the pair then learns its type later.
    return pc && pair_relayed(*pc);
}

uint32_t P2pLinks::link_id(uint32_t user) const {
    std::lock_guard lock(impl_->shared->mutex);
    const Shared::Link* link = impl_->shared->find(user);
    return link ? link->link_id : 0;
}

uint64_t P2pLinks::conversation(uint32_t user) const {
    std::lock_guard lock(impl_->shared->mutex);
    const Shared::Link* link = impl_->shared->find(user);
    return link ? link->conversation : 0;
}

// Zero stands for no link, no connection yet or a library error, so callers must check for it
// before dividing data into messages.
size_t P2pLinks::max_message_size(uint32_t user) const {
    PcPtr pc;
    {
        std::lock_guard lock(impl_->shared->mutex);
        const Shared::Link* link = impl_->shared->find(user);
        if (!link) return 0;
        pc = link->pc;
    }
    if (!pc) return 0;
    try {
        return pc->remoteMaxMessageSize();
    } catch (...) {
        return 0;
    }
}

bool P2pLinks::channel_open(uint32_t user, const std::string& label) const {
    std::lock_guard lock(impl_->shared->mutex);
    const Shared::Link* link = impl_->shared->find(user);
    if (!link) return false;
    auto it = link->channels.find(label);
    return it != link->channels.end() && it->second.ch && it->second.ch->isOpen();
}

// True means the channel was open or has now been created, not that it can already send:
// ChannelOpen tells that. It needs a Connected link. Calling again before the channel opens
// creates another one, which takes the stored place of the first.
bool P2pLinks::open_channel(uint32_t user, const std::string& label, bool reliable) {
    if (channel_open(user, label)) return true;
    auto& s = impl_->shared;
    PcPtr pc;
    uint32_t id = 0;
    {
        std::lock_guard lock(s->mutex);
        const Shared::Link* link = s->find(user);
        if (!link || link->state != Connected || !link->pc) return false;
        pc = link->pc;
        id = link->link_id;
    }
    rtc::DataChannelInit init;
    if (!reliable) {
        // Nothing is resent or held back for order, so a lost message is simply missing and later
        // ones are not delayed by it.
        init.reliability.unordered = true;
        init.reliability.maxRetransmits = 0;
    }
    try {
        ChannelPtr ch = pc->createDataChannel(label, init);
        Impl::wire_channel(s, user, id, ch);
        ChannelPtr replaced;
        std::lock_guard lock(s->mutex);
        if (Shared::Link* link = s->current(user, id)) store_own_channel(*s, *link, user, label, ch, replaced);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[P2P] Could not open channel %s: %s\n", label.c_str(), e.what());
        return false;
    }
}

// The map entry is left to the onClosed callback, which removes it and queues ChannelClosed.
void P2pLinks::close_channel(uint32_t user, const std::string& label) {
    ChannelPtr ch = impl_->channel(user, label);
    if (!ch) return;
    try {
        ch->close();
    } catch (...) {
    }
}

bool P2pLinks::send(uint32_t user, const std::string& label, const uint8_t* data, size_t size) {
    ChannelPtr ch = impl_->channel(user, label);
    if (!ch || !ch->isOpen()) return false;
    try {
        return ch->send(reinterpret_cast<const std::byte*>(data), size);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[P2P] Send on %s failed: %s\n", label.c_str(), e.what());
        return false;
    }
}

bool P2pLinks::send_text(uint32_t user, const std::string& label, const std::string& text) {
    ChannelPtr ch = impl_->channel(user, label);
    if (!ch || !ch->isOpen()) return false;
    try {
        return ch->send(text);
    } catch (...) {
        return false;
    }
}

// Zero also stands for a missing channel, so a sender waiting for the buffer to drain must check
// channel_open as well.
size_t P2pLinks::buffered(uint32_t user, const std::string& label) const {
    ChannelPtr ch = impl_->channel(user, label);
    if (!ch) return 0;
    try {
        return ch->bufferedAmount();
    } catch (...) {
        return 0;
    }
}

// An empty function removes the sink, and later messages on the label go to the event queue. A
// call already under way in deliver keeps its copy, so the old sink may still be running when this
// returns; what it uses must live longer.
void P2pLinks::set_packet_sink(const std::string& label, PacketSink sink) {
    std::lock_guard lock(impl_->shared->mutex);
    if (sink)
        impl_->shared->sinks[label] = std::make_shared<PacketSink>(std::move(sink));
    else
        impl_->shared->sinks.erase(label);
}

void P2pLinks::set_queue_cap_for_test(size_t bytes) {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->queue_cap = bytes;
}

// The clock is called with the mutex held, so it must not call back into P2pLinks, and it must not
// be empty.
void P2pLinks::set_clock_for_test(std::function<int64_t()> now_ms) {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->clock = std::move(now_ms);
}

}  // namespace quarn::client
