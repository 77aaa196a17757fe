// Two peers in one process, with their signalling wired straight to each other in the
// text form that travels between processes.
#pragma once

#include "rtc/rtc.h"
#include "rtc/test_hooks.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rtctest {

using namespace quarn::rtc;
using namespace std::chrono_literals;

// JEV_P2P_LOG=debug shows the library's own log while a test runs.
inline const bool log_level_set = [] {
    InitLogger(log_level_from_text(std::getenv("JEV_P2P_LOG")));
    return true;
}();

// The bound stretches on a loaded machine; the wait ends as soon as `done` holds.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(static_cast<int>(limit.count())));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// What a peer's callbacks record lives apart from the Peer, so that a callback still
// running while the Peer goes away writes to live memory.
struct PeerLog {
    std::mutex mutex;
    std::vector<PeerConnection::State> states;
    std::vector<std::shared_ptr<DataChannel>> incoming;
};

struct Peer {
    explicit Peer(const Configuration& config = {}) : pc(std::make_shared<PeerConnection>(config)) {
        pc->onStateChange([log = log](PeerConnection::State s) {
            std::lock_guard lock(log->mutex);
            log->states.push_back(s);
        });
        pc->onDataChannel([log = log](std::shared_ptr<DataChannel> ch) {
            std::lock_guard lock(log->mutex);
            log->incoming.push_back(ch);
        });
    }
    ~Peer() {
        pc->onStateChange(nullptr);
        pc->onDataChannel(nullptr);
        pc->onLocalDescription(nullptr);
        pc->onLocalCandidate(nullptr);
    }

    std::shared_ptr<DataChannel> incoming_channel(const std::string& label, std::chrono::milliseconds limit = 30s) {
        std::shared_ptr<DataChannel> found;
        wait_until(
            [&] {
                std::lock_guard lock(log->mutex);
                for (auto& ch : log->incoming)
                    if (ch->label() == label) found = ch;
                return found != nullptr;
            },
            limit);
        return found;
    }
    bool saw(PeerConnection::State s) {
        std::lock_guard lock(log->mutex);
        for (auto x : log->states)
            if (x == s) return true;
        return false;
    }
    size_t incoming_count() {
        std::lock_guard lock(log->mutex);
        return log->incoming.size();
    }

    std::shared_ptr<PeerLog> log = std::make_shared<PeerLog>();
    std::shared_ptr<PeerConnection> pc;
};

// Descriptions and candidates go through their text form, as between two processes.
inline void wire(Peer& a, Peer& b) {
    auto connect = [](Peer& from, Peer& to) {
        std::weak_ptr<PeerConnection> target = to.pc;
        from.pc->onLocalDescription([target](Description d) {
            if (auto pc = target.lock()) pc->setRemoteDescription(Description(std::string(d), d.typeString()));
        });
        from.pc->onLocalCandidate([target](Candidate c) {
            if (auto pc = target.lock()) pc->addRemoteCandidate(Candidate(std::string(c), c.mid()));
        });
    };
    connect(a, b);
    connect(b, a);
}

// Collects everything a channel receives; the store outlives the Inbox for late callbacks.
struct Inbox {
    struct Store {
        std::mutex mutex;
        std::vector<message_variant> messages;
    };
    void attach(const std::shared_ptr<DataChannel>& ch) {
        ch->onMessage([store = store](message_variant m) {
            std::lock_guard lock(store->mutex);
            store->messages.push_back(std::move(m));
        });
    }
    size_t count() {
        std::lock_guard lock(store->mutex);
        return store->messages.size();
    }
    // Read once the expected messages are in.
    std::vector<message_variant>& messages() { return store->messages; }
    std::mutex& mutex() { return store->mutex; }
    std::shared_ptr<Store> store = std::make_shared<Store>();
};

inline binary pattern(size_t size, uint8_t seed) {
    binary b(size);
    for (size_t i = 0; i < size; ++i) b[i] = std::byte(static_cast<uint8_t>(i * 131 + seed));
    return b;
}

}  // namespace rtctest
