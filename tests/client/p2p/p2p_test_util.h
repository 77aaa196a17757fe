// Two link sets in one process, their signals carried straight across ("the carrier"), every
// packet kept on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/p2p/p2p_links.h"

namespace p2ptest {

using quarn::client::P2pLinks;
using namespace std::chrono_literals;

// Before the first P2pLinks reads the settings: rtc/ skips loopback unless told to bind there.
inline const bool loopback_only = [] {
    setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 0);
    return true;
}();

// Generous: on a loaded machine a link takes seconds to come up or to be declared lost.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct Side {
    uint32_t id;
    std::unique_ptr<P2pLinks> links;
    std::vector<P2pLinks::Event> events;    // everything taken so far
    std::vector<P2pLinks::OutSignal> sent;  // every signal this side produced
    explicit Side(uint32_t self) : id(self), links(std::make_unique<P2pLinks>(self)) {}

    size_t count(int32_t kind, const std::string& label = {}) const {
        size_t n = 0;
        for (const auto& e : events)
            if (e.kind == kind && (label.empty() || e.label == label)) ++n;
        return n;
    }
    const P2pLinks::Event* last_message(const std::string& label) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == P2pLinks::Event::Message && it->label == label) return &*it;
        return nullptr;
    }
};

// Moves signals both ways and drains events; `deliver` decides whether a signal crosses.
struct Carrier {
    Side& a;
    Side& b;
    std::function<bool(const Side& from, const P2pLinks::OutSignal&)> deliver = [](const Side&, const auto&) {
        return true;
    };

    Carrier(Side& x, Side& y) : a(x), b(y) {}

    void move(Side& from, Side& to) {
        if (!from.links) return;
        for (auto& s : from.links->take_signals()) {
            from.sent.push_back(s);
            if (s.user == to.id && to.links && deliver(from, s))
                to.links->on_signal(from.id, s.conversation, s.link_id, s.payload, {});
        }
        if (from.links) {
            auto ev = from.links->take_events();
            from.events.insert(from.events.end(), ev.begin(), ev.end());
        }
    }
    void pump() {
        move(a, b);
        move(b, a);
    }
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return wait_until(
            [&] {
                pump();
                return done();
            },
            limit);
    }
    bool both_ctl_open() {
        return a.links->channel_open(b.id, "ctl") && b.links->channel_open(a.id, "ctl") &&
               a.count(P2pLinks::Event::ChannelOpen, "ctl") > 0 && b.count(P2pLinks::Event::ChannelOpen, "ctl") > 0;
    }
    // a offers to b and both sides reach an open "ctl".
    bool link(uint32_t link_id = 77, uint64_t conversation = 4242) {
        a.links->connect(b.id, conversation, link_id, {});
        return pump_until([&] { return both_ctl_open(); });
    }
};

inline std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace p2ptest
